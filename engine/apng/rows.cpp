/*
 * Presents caller-owned rows as an image record without copying pixels, and estimates a record's
 * compressed size by filtering its scanlines two ways and deflating each result.
 */
#include "engine/apng/rows.h"

#include <algorithm>

#include "engine/strong/deflate_size.h"
#include "engine/strong/row_filter.h"

trsf_image_record trsf_record_of_rows(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace,
                                      const png_byte* rows, size_t stride, std::vector<png_bytep>* pointers) {
  trsf_image_record image{};
  image.width = width;
  image.height = height;
  image.bit_depth = bit_depth;
  image.color_type = color_type;
  image.interlace_type = interlace;
  pointers->resize(height);
  for (uint32_t y = 0; y < height; ++y) (*pointers)[y] = const_cast<png_bytep>(rows) + size_t{y} * stride;
  // Points into the caller's vector, so the record holds only while that vector is neither resized
  // nor destroyed.
  image.row_pointers = pointers->data();
  return image;
}

uint64_t trsf_quick_rows_size(trsf_deflate_size& deflater, const trsf_image_record& image) {
  const trsf_scanlines lines = trsf_collect_scanlines(image);
  uint64_t best = UINT64_MAX;
  for (const int method : {TRSF_ROWS_NONE, TRSF_ROWS_MINSUM}) {
    const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, method);
    // Both filterings are deflated in full, so each call costs two compressions.
    best = std::min<uint64_t>(best, deflater.deflate_size(filtered.data(), filtered.size()));
  }
  return best;
}
