#include "reduce/trsfreduc.h"

bool trsf_image_usable(png_structp png_ptr, png_infop info_ptr) {
  if (png_get_bit_depth(png_ptr, info_ptr) == 0) return false;
  if ((png_get_color_type(png_ptr, info_ptr) & PNG_COLOR_MASK_PALETTE) &&
      !png_get_valid(png_ptr, info_ptr, PNG_INFO_PLTE))
    return false;
  return png_get_valid(png_ptr, info_ptr, PNG_INFO_IDAT) != 0;
}

trsf_reduction_set trsf_apply_reductions(png_structp png_ptr, png_infop info_ptr,
                                         trsf_reduction_set) {
  if (!trsf_image_usable(png_ptr, info_ptr)) {
    png_warning(png_ptr, "Image reduction requires the presence of all critical information");
    return 0;
  }
  // The reducers are not built yet.
  return 0;
}
