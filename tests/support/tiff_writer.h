// TIFF files written by libtiff itself, and libtiff's own decoding of a
// file, for checking the reader against an independent implementation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct tiff_spec {
  uint32_t width = 1, height = 1;
  uint16_t bits = 8, samples = 1, photometric = 1, compression = 1;
  uint16_t predictor = 1;
  uint16_t sample_format = 1;                // 1 unsigned, 2 signed, 3 floating point
  bool separate = false;                     // one plane per sample
  uint32_t tile_width = 0, tile_height = 0;  // 0: strips
  uint32_t rows_per_strip = 0;               // 0: libtiff's choice
  std::vector<uint16_t> extra_samples;       // ExtraSamples values, if any
  std::vector<uint16_t> map;                 // ColorMap: red, then green, then blue entries
  // Sample values, pixel by pixel and sample by sample in each pixel, row by
  // row; packed, byte-ordered and split into planes by the writer. Floating
  // point samples are written as the float of the value.
  std::vector<uint32_t> values;
  bool second_page = false;  // a copy of the image follows as a second directory
  bool big = false;          // BigTIFF
};

// The file's bytes; throws std::runtime_error when libtiff refuses.
std::string write_tiff(const tiff_spec& spec);

// libtiff's RGBA reading of the first image (TIFFReadRGBAImageOriented,
// top row first): 0xRRGGBBAA per pixel. Empty when libtiff cannot read it.
std::vector<uint32_t> libtiff_rgba(const std::string& bytes);

// libtiff's reading of the first image by lines or tiles, samples of up to
// 16 bits unpacked: per row, every sample of every pixel (planes joined), as
// stored (no inversion, no scaling); and the colour map, red, green then
// blue entries. No rows when libtiff cannot read it.
struct libtiff_scan {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0;
  std::vector<std::vector<uint32_t>> rows;
  std::vector<uint16_t> map;
};
libtiff_scan libtiff_scanlines(const std::string& bytes);

// Where strip `strip` of the first image starts, as libtiff reads it; 0 when
// it cannot.
uint64_t libtiff_strip_offset(const std::string& bytes, uint32_t strip);
