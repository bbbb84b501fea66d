// A transparent value for an animation whose format has none, so that a
// frame drawn with blend over can leave the pixels that do not change.
//
// Grey and RGB get a colour key (tRNS) that no pixel of the default image
// or of any frame holds, at the format's bit depth; a palette gets an
// unused entry made fully transparent, or one entry added after the last.
// Since no pixel holds the key, every image of the animation shows the same
// with it as without it.
//
// Threading: the functions keep no state.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/apng/animation.h"
#include "reduce/representation.h"

// True when `format` can write a fully transparent pixel as it is.
bool trsf_has_clear_value(const trsf_pixel_format& format);

// The format of `held` (the default image, in the frames' format) with a
// transparent value no pixel of it or of `frames` uses; false when there
// is none (every value of the bit depth used, or a full palette, or a
// palette with a histogram and no unused entry).
bool trsf_find_key(const trsf_representation& held, const std::vector<trsf_frame>& frames, trsf_pixel_format* keyed);

// The bytes the key of `keyed` adds to the file over `plain`: its tRNS
// chunk, or the palette entry and the longer tRNS.
uint64_t trsf_key_cost(const trsf_pixel_format& plain, const trsf_pixel_format& keyed);

// `held` given the palette and transparency of `keyed`.
void trsf_put_key(trsf_representation* held, const trsf_pixel_format& keyed);
