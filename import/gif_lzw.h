// The GIF decoding module: image descriptors, data sub-blocks and the LZW
// decoder. Its state (the decoder tables and the report hooks) is per
// thread: one GIF at a time on each thread, any number on different threads.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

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
// so does the error hook before it unwinds.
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

// The report hooks: the error hook must not return.
typedef void (*gif_report_hook)(const char* message);
extern thread_local gif_report_hook gif_error_hook;
extern thread_local gif_report_hook gif_warning_hook;
extern thread_local png_structp gif_png_ptr;              // the read structure of the current call
extern thread_local gif_extension* gif_current_extension;  // released by the error hook

// Reports a fatal problem through the error hook.
[[noreturn]] void gif_fail(const char* message);

// Reads one byte, or `length` bytes; the end of the file is fatal.
int gif_read_byte(std::FILE* stream);
void gif_read_exact(png_bytep out, size_t length, std::FILE* stream);

// The colour table in force for an image and its entry count.
const png_color* gif_image_colors(const gif_image& image, uint32_t* count);

void gif_read_image(gif_image* image, std::FILE* stream);

// With `init`, prepares the decoder for an image and returns 0; otherwise
// returns the next pixel value, -1 when the data ran out or -2 at the
// end-of-information code.
int LZWReadByte(bool init, int min_code_size, std::FILE* stream);
int gif_get_code(int code_width, std::FILE* stream);
int gif_get_data_block(png_bytep buffer, std::FILE* stream);
