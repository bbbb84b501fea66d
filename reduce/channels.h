// Samples per pixel of a PNG colour type: 1 for grey and for a palette
// index, 2 for grey with alpha, 3 for RGB, 4 for RGB with alpha; 0 for a
// value that is no colour type.
#pragma once

inline int trsf_channels_of(int color_type) {
  static const int channels[8] = {1, 0, 3, 1, 2, 0, 4, 0};
  return color_type >= 0 && color_type < 8 ? channels[color_type] : 0;
}
