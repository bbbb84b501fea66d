// Animated PNG: the frames after the default image, recompressed like it.
//
// libpng reads acTL, fcTL and fdAT as raw chunks, which the held image
// carries in order. The read step hands them here: each frame's control is
// parsed and its data (the fdAT payloads after their sequence numbers,
// joined) decoded into rows of the header's format. After the read, the
// reductions run once over the default image and every frame together.
// After the default image's search, every frame runs through the same
// trial search on a record of its own; the winners are decoded again and
// every composited frame compared with the input's before the held image's
// raw chunks are replaced (one fdAT per frame, sequence numbers renumbered
// in order). A difference keeps the input's frames, or, when they no longer
// fit the default image (reduced, or interlaced anew), fails the file.
//
// An animation whose chunks do not form a sequence this code understands
// (a missing or second acTL, a frame outside the canvas, sequence numbers
// out of order, unknown operations) keeps its frames byte for byte, as a
// still image's unknown chunks are kept; their data follows the header, so
// the default image then keeps its interlace method, bit depth, colour type
// and palette, and only its image data is compressed anew. Under -fix the
// chunks are first made a valid animation (engine/apng/repair.h), and a
// damaged file whose frames cannot be read and checked is snipped to its
// default image rather than written with them as they are.
//
// Threading: part of one file's record (engine/file.h), used by the thread
// that runs the file. The trial search a frame runs uses the file's pool as
// the default image's does.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct trsf_file;

enum : uint8_t { TRSF_DISPOSE_NONE = 0, TRSF_DISPOSE_BACKGROUND = 1, TRSF_DISPOSE_PREVIOUS = 2 };
enum : uint8_t { TRSF_BLEND_SOURCE = 0, TRSF_BLEND_OVER = 1 };

// The fields of one fcTL chunk after its sequence number.
struct trsf_frame_control {
  uint32_t width, height, x_offset, y_offset;
  uint16_t delay_num, delay_den;
  uint8_t dispose_op, blend_op;
};

// The samples' layout shared by every frame: the header's, with its palette
// and transparency.
struct trsf_pixel_format {
  int bit_depth = 8;
  int color_type = 0;
  std::vector<png_color> palette;
  std::vector<png_byte> trans_alpha;  // palette images
  bool has_trans_color = false;
  png_color_16 trans_color{};
};

// Reads an fcTL chunk (its sequence number first) into `control`; false
// when it is not a valid control for a canvas of this size: the wrong
// length, a frame outside the canvas, unknown operations, or before the
// image data a frame that is not the first or not the whole canvas.
bool trsf_read_control(const png_unknown_chunk& chunk, uint32_t canvas_width, uint32_t canvas_height, bool first,
                       trsf_frame_control* control);

// The format of a held image.
struct trsf_image_record;
trsf_pixel_format trsf_format_of(const trsf_image_record& image);
bool trsf_same_format(const trsf_pixel_format& a, const trsf_pixel_format& b);

struct trsf_frame {
  trsf_frame_control control{};
  bool default_image = false;  // the IDAT image is this frame (no data here)
  bool damaged = false;        // its data did not decode cleanly
  std::vector<png_byte> data;  // the input's compressed rows, fdAT payloads joined
  uint64_t chunk_bytes = 0;    // its fdAT chunks' data lengths, sequence numbers included
  std::vector<png_byte> rows;  // decoded, row_bytes each, no filter bytes
  size_t row_bytes = 0;
  // After a reduction across the frames, the rows as the input held them.
  std::vector<png_byte> input_rows;
  size_t input_row_bytes = 0;
  bool recompressed = false;  // new_data replaces data
  std::vector<png_byte> new_data;
};

struct trsf_animation {
  bool frames_read = false;  // parsed and decoded: the frames may be rewritten
  bool rewritten = false;    // the held image's raw chunks carry the new frames
  uint32_t canvas_width = 0, canvas_height = 0;
  int input_interlace = 0;
  trsf_pixel_format format;  // the frames' rows and the held image's
  std::vector<trsf_frame> frames;
  // The reductions the read step would have made on a still image, made
  // across every frame instead (0: none allowed, or -smallest).
  unsigned allowed = 0;
  bool reduced = false;  // made: the input's format and default rows follow
  trsf_pixel_format input_format;
  std::vector<png_byte> input_default_rows;
  size_t input_default_row_bytes = 0;
  uint64_t in_fdat_bytes = 0, out_fdat_bytes = 0;  // fdAT chunk data, sequence numbers included
  // The frames were laid out anew and the hidden default image became the
  // first frame: its fcTL now precedes the image data.
  bool default_merged = false;
  // The frames are drawn over a transparent key that the held image got
  // (engine/apng/key.h) and the input lacks: its PLTE and tRNS are new.
  bool keyed = false;
  bool key_copied = false;              // the chunk copy wrote the new tRNS
  size_t copy_cursor = 0;               // the held raw chunk the chunk copy writes next
  bool default_control_copied = false;  // the chunk copy wrote the default image's new fcTL
};

// In the read step, after the held image is captured and before any
// reduction: reads the animation from the raw chunks of file.image, when
// the file is an animated PNG whose frames are to be kept. A frame whose
// data is damaged raises a warning on `reader` (the input is then damaged,
// and the frame's undecodable rows are 0, as the default image's are).
void trsf_read_animation(trsf_file& file, png_structp reader);

// Whether the file's frames are written as they were read (not parsed, or
// not held for want of memory): an animated PNG with fdAT data that is kept
// and was not read here. The default image must then keep the header,
// palette and interlace method that data was encoded for.
bool trsf_frames_kept_as_read(const trsf_file& file);

// After the read step: runs the reductions `animation.allowed` permits on
// the default image and every frame at once, and when any is made gives the
// result to the held image and the frames, printing "Reducing image to ...".
void trsf_reduce_animation(trsf_file& file);

// After the default image's search: runs every frame through the trial
// search, prints a line per frame under -v, checks the new frames and puts
// them into the held image's raw chunks when any frame got smaller or must
// be encoded anew. On a failed check the input's frames stay, with a warning.
void trsf_recompress_animation(trsf_file& file);

// "Input fdAT size = N bytes" (input) or "\nOutput fdAT size = N bytes
// (change)" (output), for an animation that was read; nothing otherwise.
void trsf_print_animation_size(const trsf_file& file, bool output);

// The chunk copy of a file with rewritten frames: called at each chunk of
// the input; for an fcTL or fdAT it writes the rewritten frame in its place
// (at an fcTL the new fcTL and its frame's fdAT, at an fdAT nothing) and
// returns true; false for any other chunk, which the copy writes as it is.
// When the default image became the first frame, its new fcTL is written
// before the first IDAT, and the input's last fcTL has nothing left to
// write. With a new transparent key, the held image's PLTE and tRNS take
// the place of the input's, and the tRNS comes before the first IDAT when
// the input has none.
bool trsf_copy_animation_chunk(trsf_file& file, png_structp writer, const png_byte* chunk_type);

// Decodes compressed frame data (a zlib stream of filtered rows) of
// `width` x `height` pixels in `format` with `interlace`, into rows of
// `*row_bytes` bytes each (undecodable rows are 0). Returns an empty
// string, or what was wrong with the data.
std::string trsf_decode_frame(const trsf_pixel_format& format, uint32_t width, uint32_t height, int interlace,
                              const std::vector<png_byte>& data, std::vector<png_byte>* rows, size_t* row_bytes);
