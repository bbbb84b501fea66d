// Small edits of libpng's info structure shared by the reducers.
#pragma once

#include <png.h>

// Drops a chunk's data from the info. png_free_data only releases what the
// info owns, so the validity flag is cleared as well: either way the chunk
// is gone for every getter and for the writer.
inline void trsf_remove_chunk(png_structp png_ptr, png_infop info_ptr, png_uint_32 free_mask, png_uint_32 valid_flag) {
  png_free_data(png_ptr, info_ptr, free_mask, -1);
  png_set_invalid(png_ptr, info_ptr, static_cast<int>(valid_flag));  // a PNG_INFO_ bit
}

// Stores a header that keeps width, height and the three methods.
inline void trsf_set_format(png_structp png_ptr, png_infop info_ptr, int bit_depth, int color_type) {
  png_uint_32 width = 0, height = 0;
  int old_depth = 0, old_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png_ptr, info_ptr, &width, &height, &old_depth, &old_type, &interlace, &compression, &filter);
  png_set_IHDR(png_ptr, info_ptr, width, height, bit_depth, color_type, interlace, compression, filter);
}
