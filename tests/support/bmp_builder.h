// Builds BMP files byte by byte, so that each fixture shows exactly the
// case it tests.
#pragma once

#include <cstdint>
#include <string>

std::string le16(uint16_t value);
std::string le32(uint32_t value);

struct bmp_header_fields {
  int32_t width = 1;
  int32_t height = 1;
  uint16_t bit_count = 8;
  uint32_t compression = 0;
  uint32_t size = 40;  // 12 for the OS/2 form
  // Written at offsets 54, 58, 62, 66 when the header is long enough.
  uint32_t masks[4] = {0, 0, 0, 0};
};

// The info header (from file offset 14), `size` bytes long.
std::string bmp_info_header(const bmp_header_fields& fields);

// A whole file: file header, info header, `between` (palette and anything
// else before the pixels) and the pixel data, the data offset pointing
// right after `between`.
std::string bmp_file(const bmp_header_fields& fields, const std::string& between, const std::string& pixels);

// Palette entries in file order (blue, green, red[, 0]) from 0xRRGGBB.
std::string bmp_palette(std::initializer_list<uint32_t> colors, bool os2 = false);

// A size x size 8-bit BMP of the 256 greys, every pixel index `value`.
std::string bmp_grey_square(int32_t size, char value);
