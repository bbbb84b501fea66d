// Image representations held outside libpng: a copy of a decoded image on
// which the reductions can run again with another allowed set, and the
// conversions between lossless representations that the reductions do not
// make by themselves (unpacking indices, expanding a palette, reordering
// one). Every conversion keeps each decoded pixel's colour and alpha.
// A representation is a plain value: different threads may work on
// different representations concurrently.
#pragma once

#include <png.h>

#include <cstddef>
#include <vector>

#include "reduce/trsfreduc.h"

struct trsf_representation {
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0;
  size_t stride = 0;             // bytes from one row to the next in `pixels`
  std::vector<png_byte> pixels;  // `height` unfiltered rows, `stride` bytes apart
  std::vector<png_color> palette;
  std::vector<png_byte> trans_alpha;  // tRNS of an indexed image
  bool has_trans_color = false;       // tRNS of a grey or truecolour image
  png_color_16 trans_color{};
  bool has_background = false;
  png_color_16 background{};
  bool has_sig_bit = false;
  png_color_8 sig_bit{};
  std::vector<png_uint_16> hist;

  png_bytep row(png_uint_32 y) { return pixels.data() + size_t(y) * stride; }
  png_const_bytep row(png_uint_32 y) const { return pixels.data() + size_t(y) * stride; }
  // Bytes of one row that the current format uses.
  size_t row_bytes() const;
};

// Same format, chunks and pixels.
bool trsf_same_representation(const trsf_representation& a, const trsf_representation& b);

// A copy of the image in a libpng info: header, rows, PLTE, tRNS, bKGD,
// sBIT and hIST.
trsf_representation trsf_copy_representation(png_structp png_ptr, png_infop info_ptr);

// Runs the reduction driver (trsf_apply_reductions) on the image with
// `allowed` and returns what it made. Warnings about the image are not
// printed: the input's own reduction has reported them already. A failure
// is thrown as a trsf_error.
trsf_reduction_set trsf_reduce_representation(trsf_representation* image, trsf_reduction_set allowed);

// Turns an 8-bit grey or truecolour image into an indexed one whatever its
// palette costs, packed when INDEX_DEPTH is in `allowed`. Returns false,
// with the image untouched, when it holds more than 256 colour-and-alpha
// tuples or is not such an image.
bool trsf_index_representation(trsf_representation* image, trsf_reduction_set allowed);

// Repacks an indexed image of 1, 2 or 4 bits at 8 bits per index.
void trsf_unpack_indices(trsf_representation* image);

// Turns an indexed image into 8-bit truecolour with alpha: each pixel takes
// its entry's colour and tRNS alpha (255 past the tRNS), the bKGD its
// entry's colour, the sBIT an alpha of 8 bits; the hIST goes.
void trsf_expand_palette(trsf_representation* image);

// Reorders the palette of an indexed image: the translucent entries first
// by alpha (so the tRNS stays as short as it can be), then the opaque ones,
// each by luminance, so that neighbouring indices hold similar colours and
// the row filters find small differences. Ties keep their order. Pixels,
// tRNS, hIST and bKGD follow. Returns false, changing nothing, when the
// order is already so.
bool trsf_order_palette_by_luminance(trsf_representation* image);

// Puts old entry order[k] at position k of the palette (`order` must be a
// permutation of the entries, with the translucent ones first): pixels,
// tRNS (cut after the last translucent entry), hIST and bKGD follow.
// Returns false, changing nothing, when that changes nothing or `order`
// does not fit the image.
bool trsf_reorder_palette(trsf_representation* image, const std::vector<size_t>& order);
