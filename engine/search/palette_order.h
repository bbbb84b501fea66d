// Palette orders that -smallest ranks besides the reductions' own: by
// luminance (reduce/representation.h), by neighbours (a tour that puts the
// colours that touch most often in the image at neighbouring indices, so
// that the row filters see small differences and deflate repeated
// pairs). Each keeps the translucent entries first, so the tRNS stays as short as it is,
// and moves pixels, tRNS, hIST and bKGD with the entries.
//
// Threading: plain functions on a representation, which is a value.
#pragma once

#include "reduce/representation.h"

enum trsf_palette_order : int {
  TRSF_PALETTE_KEPT = 0,  // the order the reductions left
  TRSF_PALETTE_BY_LUMINANCE,
  TRSF_PALETTE_BY_NEIGHBOURS,
};

// What a report adds to the representation's name: "" for the kept order,
// else ", ordered by luminance" or ", ordered by neighbours".
const char* trsf_palette_order_text(int order);

// Reorders the palette of an indexed image as `order` says. Returns false,
// changing nothing, when the image is not indexed or already in that
// order.
bool trsf_order_palette(trsf_representation* image, int order);
