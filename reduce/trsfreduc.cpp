/*
 * Runs the reductions on one libpng image in a fixed order: trsf_reduce_bits, then the palette
 * steps for an image that arrived indexed, then indexing for one that arrived grey or truecolour.
 * The steps share the image through png_ptr and info_ptr, and their flags are merged into one
 * result. An image without header, required palette or rows is left alone with a warning.
 */
#include "reduce/trsfreduc.h"

bool trsf_image_usable(png_structp png_ptr, png_infop info_ptr) {
  // A depth of 0 means that no header has been stored.
  if (png_get_bit_depth(png_ptr, info_ptr) == 0) return false;
  if ((png_get_color_type(png_ptr, info_ptr) & PNG_COLOR_MASK_PALETTE) &&
      !png_get_valid(png_ptr, info_ptr, PNG_INFO_PLTE))
    return false;
  // png_set_rows marks the IDAT as valid, so images built in memory pass as well.
  return png_get_valid(png_ptr, info_ptr, PNG_INFO_IDAT) != 0;
}

trsf_reduction_set trsf_apply_reductions(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  if (!trsf_image_usable(png_ptr, info_ptr)) {
    png_warning(png_ptr, "Image reduction requires the presence of all critical information");
    return 0;
  }
  // The colour type on entry chooses the later steps: an RGB image that
  // turned grey is still offered under COLOR_TO_INDEXED.
  const int entry_type = png_get_color_type(png_ptr, info_ptr);
  trsf_reduction_set result = trsf_reduce_bits(png_ptr, info_ptr, allowed);

  const trsf_reduction_set indexed_reductions =
      TRSF_REDUCE_INDEX_DEPTH | TRSF_REDUCE_INDEXED_TO_GRAY | TRSF_REDUCE_PALETTE_ENTRIES;
  if (entry_type == PNG_COLOR_TYPE_PALETTE && (allowed & indexed_reductions))
    result |= trsf_reduce_indexed(png_ptr, info_ptr, allowed);  // validates the indices first
  else trsf_check_palette_range(png_ptr, info_ptr);

  const bool gray = entry_type == PNG_COLOR_TYPE_GRAY || entry_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool color = entry_type == PNG_COLOR_TYPE_RGB || entry_type == PNG_COLOR_TYPE_RGB_ALPHA;
  // Both flags are false for an image that arrived indexed, so one just turned grey is not indexed
  // again.
  if ((gray && (allowed & TRSF_REDUCE_GRAY_TO_INDEXED)) || (color && (allowed & TRSF_REDUCE_COLOR_TO_INDEXED)))
    result |= trsf_index_colors(png_ptr, info_ptr, allowed);
  return result;
}
