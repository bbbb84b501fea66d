// An independent GIF player for the animation checks: it decodes every
// image of a GIF (its own LZW decoder, apart from the program's) and
// composites the frames as browsers show them under the GIF89a rules: the
// canvas starts fully transparent (the background colour is not drawn);
// each image, clipped to the logical screen, is drawn with its colour table
// in force, its transparent pixels leaving the canvas as it is; after it is
// shown its rectangle is left (disposal 0, 1, 5-7), cleared to transparent
// (2) or restored to what it was before (3 and 4). The graphic control
// extension read last before an image applies to it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pixels.h"

struct gif_shown {
  uint32_t width = 0, height = 0;
  std::vector<rgba_image> canvases;  // the canvas shown for each image, 8-bit samples scaled by 257
  std::vector<uint16_t> delays;      // hundredths of a second
  // As browsers play it: 1 without a NETSCAPE2.0 loop extension, 0
  // (forever) for a loop count of 0, else the loop count + 1.
  uint32_t plays = 1;
};

// Plays a well-formed GIF; false (with `error`) when it cannot be read.
bool play_gif(const std::string& file, gif_shown* out, std::string* error);
