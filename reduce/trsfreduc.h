// Lossless reductions of the decoded image held in libpng's read structures.
#pragma once

#include <png.h>

typedef unsigned trsf_reduction_set;

enum : trsf_reduction_set {
  TRSF_REDUCE_SAMPLE_DEPTH = 0x001,
  TRSF_REDUCE_INDEX_DEPTH = 0x002,
  TRSF_REDUCE_COLOR_TO_GRAY = 0x004,
  TRSF_REDUCE_OPAQUE_ALPHA = 0x008,
  TRSF_REDUCE_COLOR_TO_INDEXED = 0x010,
  TRSF_REDUCE_SPARE_COLOR = 0x020,
  TRSF_REDUCE_GRAY_TO_INDEXED = 0x040,
  TRSF_REDUCE_INDEXED_TO_GRAY = 0x080,
  TRSF_REDUCE_SPARE_PALETTE = 0x100,
  TRSF_REDUCE_PALETTE_ENTRIES = 0x200,

  TRSF_REDUCE_GROUP_BIT_DEPTH = 0x003,
  TRSF_REDUCE_GROUP_COLOR_TYPE = 0x0FC,
  TRSF_REDUCE_GROUP_PALETTE = 0x300,
  TRSF_REDUCE_ALL = 0x3FF,
};

// True when the header is known, an indexed image has its PLTE, and the
// rows have been given to the info (PNG_INFO_IDAT).
bool trsf_image_usable(png_structp png_ptr, png_infop info_ptr);

// Applies the allowed reductions; returns the set made (0: nothing changed).
// An incomplete image draws the warning "Image reduction requires the
// presence of all critical information" and is left alone.
trsf_reduction_set trsf_apply_reductions(png_structp png_ptr, png_infop info_ptr,
                                         trsf_reduction_set allowed);
