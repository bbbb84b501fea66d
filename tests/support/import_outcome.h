// Runs a format reader over given bytes on a test read structure and
// collects everything it left behind: result or error, warnings, header,
// palette, transparency, significant bits, rows, stream position.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "import/imgport.h"

struct imported_image {
  int result = 0;
  std::string error;  // the message thrown, if any
  std::vector<std::string> warnings;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = -1, interlace = -1;
  bool has_palette = false;
  std::vector<png_color> palette;
  std::vector<png_byte> trans;  // tRNS alpha values of an indexed image
  bool has_sbit = false;
  png_color_8 sbit{};
  bool has_rows = false;          // PNG_INFO_IDAT: the image would be usable after an error
  std::vector<std::string> rows;  // png_get_rowbytes bytes each
  long stream_position = -1;      // where the reader left the stream
};

imported_image import_with(imgport_reader reader, const std::string& bytes);

// Every pixel as 0xRRGGBBAA (grey and palette expanded, tRNS applied).
std::vector<uint32_t> imported_rgba(const imported_image& image);

// The row bytes as a list of sample values of the image's bit depth.
std::vector<int> imported_samples(const imported_image& image, png_uint_32 row);

// Samples of one row as numbers: bytes at 8 bits, big-endian pairs at 16.
std::vector<unsigned> row_samples(const imported_image& image, size_t row);
