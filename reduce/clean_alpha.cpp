/*
 * Finds pixels whose alpha is 0 and rewrites their colour bytes in place. Both public calls start
 * with the same two tests: whether a pixel uses a palette entry of alpha 0, and whether the image
 * has an alpha channel of 8 or 16 bits. The query stops at the first hit. The cleaner expands such
 * a palette image, then walks the rows top down and left to right, so a colour taken from a
 * neighbour may itself have been set a step earlier.
 */
#include "reduce/clean_alpha.h"

#include <cstdint>
#include <cstring>

#include "reduce/channels.h"

const char* trsf_clean_mode_name(int mode) {
  switch (mode) {
    case TRSF_CLEAN_BLACK: return "black";
    case TRSF_CLEAN_LEFT: return "left";
    case TRSF_CLEAN_UP: return "up";
    default: return "?";
  }
}

namespace {

bool with_alpha(const trsf_representation& image) {
  return (image.color_type == PNG_COLOR_TYPE_GRAY_ALPHA || image.color_type == PNG_COLOR_TYPE_RGB_ALPHA) &&
         (image.bit_depth == 8 || image.bit_depth == 16);
}

// Bytes of one pixel and of its colour samples (the alpha follows them).
struct layout {
  size_t pixel, colour;
};

// Needs an image that passed with_alpha: below 8 bits the sample size would be 0. 16-bit RGBA
// gives a pixel of 8 bytes, 6 of them colour.
layout layout_of(const trsf_representation& image) {
  const size_t sample = static_cast<size_t>(image.bit_depth / 8);
  const size_t channels = static_cast<size_t>(trsf_channels_of(image.color_type));
  return {sample * channels, sample * (channels - 1)};
}

// At 16 bits both alpha bytes must be 0; an alpha of 0x0001 still shows a little.
bool transparent(png_const_bytep pixel, const layout& l) {
  for (size_t i = l.colour; i < l.pixel; ++i)
    if (pixel[i] != 0) return false;
  return true;
}

bool used_transparent_entry(const trsf_representation& image) {
  if (image.color_type != PNG_COLOR_TYPE_PALETTE || image.trans_alpha.empty()) return false;
  bool zero[256] = {};
  bool any = false;
  // trans_alpha may be shorter than the palette. Entries past its end are opaque and stay false in
  // the table.
  for (size_t i = 0; i < image.trans_alpha.size() && i < 256; ++i)
    if (image.trans_alpha[i] == 0) zero[i] = any = true;
  if (!any) return false;
  for (png_uint_32 y = 0; y < image.height; ++y) {
    png_const_bytep row = image.row(y);
    for (png_uint_32 x = 0; x < image.width; ++x)
      if (zero[trsf_packed_sample(row, x, image.bit_depth)]) return true;
  }
  return false;
}

}  // namespace

bool trsf_has_transparent_pixels(const trsf_representation& image) {
  if (used_transparent_entry(image)) return true;
  if (!with_alpha(image)) return false;
  const layout l = layout_of(image);
  for (png_uint_32 y = 0; y < image.height; ++y) {
    png_const_bytep row = image.row(y);
    for (png_uint_32 x = 0; x < image.width; ++x)
      if (transparent(row + x * l.pixel, l)) return true;
  }
  return false;
}

bool trsf_clean_transparent(trsf_representation* image, int mode) {
  // Comes before with_alpha and layout_of, which must see the format after the expansion.
  if (used_transparent_entry(*image)) trsf_expand_palette(image);
  if (!with_alpha(*image)) return false;
  const layout l = layout_of(*image);
  bool changed = false;
  for (png_uint_32 y = 0; y < image->height; ++y) {
    png_bytep row = image->row(y);
    png_const_bytep above = y > 0 ? image->row(y - 1) : nullptr;
    for (png_uint_32 x = 0; x < image->width; ++x) {
      png_bytep pixel = row + x * l.pixel;
      if (!transparent(pixel, l)) continue;
      png_const_bytep left = x > 0 ? pixel - l.pixel : nullptr;
      png_const_bytep up = above != nullptr ? above + x * l.pixel : nullptr;
      png_const_bytep source = nullptr;
      // The left pixel is already cleaned, so a whole transparent run takes the colour of the
      // visible pixel before it.
      if (mode == TRSF_CLEAN_LEFT) source = left != nullptr ? left : up;
      else if (mode == TRSF_CLEAN_UP) source = up != nullptr ? up : left;
      // Room for the 6 colour bytes of 16-bit RGB; the zeros serve as black when there is no
      // source.
      uint8_t colour[8] = {};
      if (source != nullptr) std::memcpy(colour, source, l.colour);
      if (std::memcmp(pixel, colour, l.colour) != 0) {
        std::memcpy(pixel, colour, l.colour);
        changed = true;
      }
    }
  }
  return changed;
}
