// Cleaning the colour of fully transparent pixels: a pixel whose alpha is 0
// shows nothing whatever its colour values, so they may be set to whatever
// compresses best. This changes decoded values (only under alpha 0) and is
// therefore never one of the lossless reductions; the caller opts in.
// Functions on a representation value: different threads may clean
// different images at the same time.
#pragma once

#include "reduce/representation.h"

enum trsf_clean_mode : int {
  TRSF_CLEAN_BLACK = 0,  // colour values 0
  TRSF_CLEAN_LEFT = 1,   // the colour of the pixel to the left (the first pixel of a row: above, or black)
  TRSF_CLEAN_UP = 2,     // the colour of the pixel above (the first row: to the left, or black)
};
constexpr int TRSF_CLEAN_MODES = 3;

// Short name of a mode for reports ("black", "left", "up").
const char* trsf_clean_mode_name(int mode);

// Whether the image can hold a pixel of alpha 0 whose colour could change:
// grey or truecolour with an alpha channel, or indexed with a tRNS entry of
// 0 that a pixel uses. A tRNS colour key is not such an alpha: the colour
// is what makes the pixel transparent.
bool trsf_has_transparent_pixels(const trsf_representation& image);

// Sets the colour values of every pixel of alpha 0 by `mode`, the alpha
// staying 0. An indexed image is expanded to truecolour with alpha first
// (trsf_expand_palette), so that the reductions may index it again.
// Images without an alpha channel or transparent entry are left alone.
// Returns whether any value changed.
bool trsf_clean_transparent(trsf_representation* image, int mode);
