// Reductions across an animation's frames: the reductions run once on an
// image that holds the default image's rows and every frame's, so that a
// colour type, bit depth or palette is chosen only when it holds every
// frame's pixels, and is then given to all of them alike.
#include <cstring>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/file.h"
#include "engine/report.h"
#include "engine/search/held_image.h"
#include "engine/trap.h"
#include "reduce/channels.h"
#include "reduce/representation.h"

namespace {

// A frame row of `width` pixels made `canvas_width` wide by repeating its
// last pixel: no value the frame lacks, so no reduction it would forbid is
// made possible, and none it permits is prevented.
void put_padded_row(png_byte* out, const png_byte* row, uint32_t width, uint32_t canvas_width, int bits_per_pixel) {
  if (bits_per_pixel >= 8) {
    const size_t bytes = bits_per_pixel / 8;
    std::memcpy(out, row, width * bytes);
    for (uint32_t x = width; x < canvas_width; ++x) std::memcpy(out + x * bytes, row + (width - 1) * bytes, bytes);
    return;
  }
  std::memcpy(out, row, (size_t{width} * bits_per_pixel + 7) / 8);
  const unsigned last = trsf_packed_sample(row, width - 1, bits_per_pixel);
  for (uint32_t x = width; x < canvas_width; ++x) trsf_put_packed_sample(out, x, bits_per_pixel, last);
}

// The first `width` pixels of a row, the bits past them 0.
void take_row(png_byte* out, const png_byte* row, uint32_t width, int bits_per_pixel) {
  const size_t bits = size_t{width} * bits_per_pixel;
  std::memcpy(out, row, (bits + 7) / 8);
  if (bits % 8 != 0) out[bits / 8] &= static_cast<png_byte>(0xFF << (8 - bits % 8));
}

}  // namespace

void trsf_reduce_animation(trsf_file& file) {
  trsf_animation& animation = file.animation;
  if (!animation.frames_read || animation.allowed == 0) return;
  const trsf_image_record& image = file.image;
  if (image.row_pointers == nullptr) return;
  const uint32_t width = image.width;
  const int bits = trsf_channels_of(image.color_type) * image.bit_depth;

  trsf_representation all = trsf_held_representation(image, false);
  uint64_t height = image.height;
  for (const trsf_frame& frame : animation.frames)
    if (!frame.default_image) height += frame.control.height;
  if (height > 0x7FFFFFFF) return;  // more rows than one image may have: left as it is
  all.height = static_cast<png_uint_32>(height);
  all.stride = all.row_bytes() > 0 ? all.row_bytes() : 1;
  all.pixels.resize(all.stride * all.height);
  for (png_uint_32 y = 0; y < image.height; ++y) std::memcpy(all.row(y), image.row_pointers[y], all.row_bytes());
  png_uint_32 at = image.height;
  for (const trsf_frame& frame : animation.frames) {
    if (frame.default_image) continue;
    for (uint32_t y = 0; y < frame.control.height; ++y)
      put_padded_row(all.row(at++), &frame.rows[size_t{y} * frame.row_bytes], frame.control.width, width, bits);
  }

  if (trsf_reduce_representation(&all, animation.allowed) == 0) return;

  // The input's rows and format stay for the check of the new frames.
  trsf_representation input_default = trsf_held_representation(image, true);
  animation.input_format = animation.format;
  animation.input_default_rows = std::move(input_default.pixels);
  animation.input_default_row_bytes = input_default.stride;
  const int new_bits = trsf_channels_of(all.color_type) * all.bit_depth;
  at = image.height;
  for (trsf_frame& frame : animation.frames) {
    if (frame.default_image) continue;
    frame.input_rows = std::move(frame.rows);
    frame.input_row_bytes = frame.row_bytes;
    frame.row_bytes = (size_t{frame.control.width} * new_bits + 7) / 8;
    frame.rows.assign(frame.row_bytes * frame.control.height, 0);
    for (uint32_t y = 0; y < frame.control.height; ++y)
      take_row(&frame.rows[size_t{y} * frame.row_bytes], all.row(at++), frame.control.width, new_bits);
  }
  trsf_representation reduced_default = all;
  reduced_default.height = image.height;
  reduced_default.pixels.resize(reduced_default.stride * image.height);
  trsf_adopt_representation(file.image, reduced_default);
  animation.format = trsf_format_of(file.image);
  animation.reduced = true;
  // The input's image data no longer matches the header: never copied.
  file.stats.status |= TRSF_STATUS_NEW_IDAT;

  const trsf_ui& ui = file.ui;
  ui.print_message("Reducing image to ");
  trsf_print_image_summary(ui, file.image, 0, 0);
  ui.print_message(" (all frames)\n");
}
