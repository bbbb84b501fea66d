// Independent decoding for losslessness checks: any PNG decodes to 16-bit
// RGBA samples (palette, tRNS and low depths expanded by libpng; 8-bit
// samples scaled by 257), so that two files can be compared pixel by pixel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct rgba_image {
  uint32_t width = 0, height = 0;
  std::vector<uint16_t> samples;  // width * height * 4
  bool operator==(const rgba_image& other) const {
    return width == other.width && height == other.height && samples == other.samples;
  }
};

// Decodes PNG bytes; returns false (with `error` set) when libpng fails.
bool decode_png(const std::string& bytes, rgba_image* image, std::string* error = nullptr);
