// Frame rows seen as a held image, and a quick measure of how they
// compress, for the frames' search, layout and representations.
//
// Threading: the functions keep no state.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/records.h"

class trsf_deflate_size;

// A held-image record of `width` x `height` pixels whose rows start at
// `rows`, `stride` bytes apart (`pointers` holds the row pointers). It owns
// nothing: neither the rows nor a palette it may be given.
trsf_image_record trsf_record_of_rows(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace,
                                      const png_byte* rows, size_t stride, std::vector<png_bytep>* pointers);

// The smaller of the unfiltered and the least-sum filtering of the image's
// rows deflated by `deflater` (raw deflate bytes).
uint64_t trsf_quick_rows_size(trsf_deflate_size& deflater, const trsf_image_record& image);
