/*
 * Computes packed row sizes and Adam7 pass dimensions, which trsf_filtered_size sums into the
 * length of the data before compression.
 */
#include "engine/png_geometry.h"

#include "reduce/channels.h"

unsigned trsf_pixel_bits(int bit_depth, int color_type) {
  return static_cast<unsigned>(bit_depth) * static_cast<unsigned>(trsf_channels_of(color_type));
}

uint64_t trsf_row_bytes(uint64_t pixels, unsigned pixel_bits) { return (pixels * pixel_bits + 7) / 8; }

uint32_t trsf_adam7_pass_width(uint32_t width, int pass) {
  const trsf_adam7_pass& p = TRSF_ADAM7[pass];
  // Without this guard the unsigned subtraction below would wrap.
  if (width <= p.x0) return 0;
  // Rounds up, in 64 bits so widths near 2^32 don't wrap: width 10 in pass 3 gives (10 - 2 + 3) /
  // 4 = 2, columns 2 and 6.
  return static_cast<uint32_t>((uint64_t{width} - p.x0 + p.dx - 1) / p.dx);
}

uint32_t trsf_adam7_pass_height(uint32_t height, int pass) {
  const trsf_adam7_pass& p = TRSF_ADAM7[pass];
  if (height <= p.y0) return 0;
  return static_cast<uint32_t>((uint64_t{height} - p.y0 + p.dy - 1) / p.dy);
}

uint64_t trsf_filtered_size(uint32_t width, uint32_t height, unsigned pixel_bits, bool interlaced) {
  if (!interlaced) return (trsf_row_bytes(width, pixel_bits) + 1) * height;
  uint64_t total = 0;
  for (int pass = 0; pass < TRSF_ADAM7_PASSES; ++pass) {
    const uint32_t columns = trsf_adam7_pass_width(width, pass);
    const uint32_t rows = trsf_adam7_pass_height(height, pass);
    // An empty pass has no filter bytes either: a 1x1 image has one row but no columns in pass 1.
    if (columns == 0 || rows == 0) continue;
    total += (trsf_row_bytes(columns, pixel_bits) + 1) * rows;
  }
  return total;
}
