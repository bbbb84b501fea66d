// The GIF decoding module: image descriptors, data sub-blocks and the LZW
// decoder. All decoding state lives in a gif_decoder that the reader passes
// to every call.
//
// Threading: a decoder is used by one thread at a time; different threads
// may decode different files with different decoders at once.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <memory>

struct gif_screen {
  uint32_t width = 0, height = 0;
  bool has_color_table = false;
  uint32_t color_table_size = 0;  // 2 to 256 when present
  uint32_t background = 0;
  png_color color_table[256] = {};
};

struct gif_image {
  const gif_screen* screen = nullptr;
  uint32_t left = 0, top = 0, width = 0, height = 0;
  bool has_local_table = false;
  bool interlaced = false;
  uint32_t local_table_size = 0;
  png_color color_table[256] = {};
  png_bytepp rows = nullptr;  // the canvas to decode into, or none to skip the data
};

// The extension being read. Its buffer only grows; the data of each
// extension is stored from its start. The owner releases the buffer, and
// so does gif_fail before it unwinds.
struct gif_extension;
void gif_release_extension(gif_extension* extension);

struct gif_extension {
  const gif_screen* screen = nullptr;
  int label = 0;
  png_bytep buffer = nullptr;
  size_t size = 0;
  gif_extension() = default;
  gif_extension(const gif_extension&) = delete;
  gif_extension& operator=(const gif_extension&) = delete;
  ~gif_extension() { gif_release_extension(this); }
};

constexpr int LZW_MAX_BITS = 12;
constexpr int LZW_TABLE_SIZE = 1 << LZW_MAX_BITS;
constexpr int LZW_STACK_SIZE = 2 * LZW_TABLE_SIZE;

// Code extraction: two bytes carried over from the previous sub-block, then
// the current one.
struct gif_bits {
  png_byte buffer[2 + 255];
  int bit_pos;
  int bit_end;
  bool data_ended;
  int byte_count;
};

struct gif_lzw {
  int min_code_size;
  int code_width;
  int clear_code;
  int eoi_code;
  int next_slot;
  int width_limit;
  int first_value;
  int prev_code;
  bool first_call;
  // Suffixes hold whatever value started the entry's string; in corrupt
  // data that can be a code above 255, which later shows as an
  // out-of-range pixel.
  uint16_t prefix[LZW_TABLE_SIZE];
  uint16_t suffix[LZW_TABLE_SIZE];
  uint16_t stack[LZW_STACK_SIZE];
  int stack_top;
};

// What gif_fail throws instead of raising png_error while an animation is
// read: the animation then ends before the damage (import/gif_frames.h).
struct gif_frame_failure {
  const char* message;
};

// One file's decoding: where it reads, where it reports, and the LZW state.
struct gif_decoder {
  png_structp png_ptr = nullptr;  // errors and warnings go to it
  std::FILE* stream = nullptr;
  gif_extension* current_extension = nullptr;  // released before an error unwinds
  bool throw_frame_failures = false;           // gif_fail throws gif_frame_failure
  gif_bits bits{};
  gif_lzw lzw{};
  int last_block_length = 0;
};

// Reports a fatal problem through libpng's error hook (or throws
// gif_frame_failure, see above), releasing the current extension first; or
// a warning.
[[noreturn]] void gif_fail(gif_decoder& decoder, const char* message);
void gif_warn(gif_decoder& decoder, const char* message);

// Reads one byte, or `length` bytes; the end of the file is fatal.
int gif_read_byte(gif_decoder& decoder);
void gif_read_exact(gif_decoder& decoder, png_bytep out, size_t length);

// The colour table in force for an image and its entry count.
const png_color* gif_image_colors(const gif_image& image, uint32_t* count);

// Reads the logical screen descriptor and the global table (the header's
// 6 bytes first); fails on a screen of no width or height, and makes an
// unusable background index 0.
void gif_read_screen(gif_decoder& decoder, gif_screen* screen);

// A file's decoding begun: a decoder reading `stream` and reporting to
// `png_ptr`, and the logical screen it read. Both live on the heap (the
// decoder's tables are large).
struct gif_opened {
  std::unique_ptr<gif_decoder> decoder;
  std::unique_ptr<gif_screen> screen;
};
gif_opened gif_open(png_structp png_ptr, std::FILE* stream);

// Gives `extension` its first buffer and makes it the decoder's current
// extension, for the extensions of `screen`'s file.
void gif_begin_extensions(gif_decoder& decoder, const gif_screen* screen, gif_extension* extension);

// Reads an extension's sub-blocks into its buffer; returns the data length.
size_t gif_read_extension_data(gif_decoder& decoder, gif_extension* extension);

// Reads an image descriptor and its local table (the introducer consumed).
void gif_read_descriptor(gif_decoder& decoder, gif_image* image);

// Reads one image: its descriptor, and its data decoded into `rows` (or
// skipped without them). Its rectangle must lie on the screen.
void gif_read_image(gif_decoder& decoder, gif_image* image);

// With `init`, prepares the decoder for an image and returns 0; otherwise
// returns the next pixel value, -1 when the data ran out or -2 at the
// end-of-information code.
int LZWReadByte(gif_decoder& decoder, bool init, int min_code_size);
int gif_get_code(gif_decoder& decoder, int code_width);
int gif_get_data_block(gif_decoder& decoder, png_bytep buffer);
