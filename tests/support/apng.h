// Animated PNG fixtures: a builder of acTL/fcTL/fdAT sequences, and an
// independent decoder that composites every frame as a viewer shows it
// (dispose none/background/previous, blend source/over, on a canvas that
// starts transparent black), each frame's pixels decoded by libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/pixels.h"

struct apng_frame {
  uint32_t width, height, x = 0, y = 0;
  uint16_t delay_num = 1, delay_den = 10;
  uint8_t dispose = 0, blend = 0;
  std::vector<std::string> rows;  // raw rows in the header's format (unused for the default image)
};

struct apng_spec {
  uint32_t width, height;
  int bit_depth = 8, color_type = 2;
  int interlace = 0;                      // 1: every frame's data in Adam7 passes
  std::string before_idat;                // PLTE, tRNS or other chunks, already built
  std::vector<std::string> default_rows;  // the IDAT image
  bool default_is_frame = true;           // frames[0] is the default image's control
  std::vector<apng_frame> frames;
  int level = 6;          // zlib level of every frame (filter byte 0 on every row)
  bool adaptive = false;  // filters chosen per row as libpng does (least sum; none for palettes)
  size_t fdat_split = 0;  // split each frame's data into fdATs of at most this many bytes
  uint32_t num_plays = 0;
};

std::string make_apng(const apng_spec& spec);

struct apng_control {
  uint32_t sequence, width, height, x, y;
  uint16_t delay_num, delay_den;
  uint8_t dispose, blend;
  bool operator==(const apng_control& o) const {
    return width == o.width && height == o.height && x == o.x && y == o.y && delay_num == o.delay_num &&
           delay_den == o.delay_den && dispose == o.dispose && blend == o.blend;
  }
};

struct apng_decoded {
  uint32_t num_frames = 0, num_plays = 0;
  std::vector<apng_control> controls;
  std::vector<rgba_image> canvases;  // the canvas as shown after each frame
  bool sequence_ok = false;          // fcTL and fdAT numbered 0, 1, 2... in file order
};

// Decodes an animated PNG; false (with `error`) when it is not a valid one.
bool decode_apng(const std::string& file, apng_decoded* out, std::string* error);
