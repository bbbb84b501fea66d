// Pixel data of BMP files: reading stored rows (plain or run-length
// encoded) and widening 16-, 24- and 32-bit pixels to 8-bit samples.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

// BMP compression codes.
enum : uint32_t {
  BMP_RGB = 0,
  BMP_RLE8 = 1,
  BMP_RLE4 = 2,
  BMP_BITFIELDS = 3,
  BMP_JPEG = 4,
  BMP_PNG = 5,
};

// Shift and width of one colour mask. A mask of 0, one whose bits are not
// contiguous and one wider than 8 bits all have width 0.
struct bmp_mask {
  uint32_t shift = 0;
  uint32_t width = 0;
};

uint32_t bmp_mask_shift(uint32_t mask);
uint32_t bmp_mask_width(uint32_t mask);

// Reads the pixel data in file order into rows[first], rows[first + step],
// ... for `count` rows (step is +1 for top-down files, -1 for bottom-up
// ones), each `stride` bytes long in storage. The rows must be zero-filled
// and at least `stride` bytes long. Whatever the data does not cover stays
// zero. Returns the number of complete rows (all of them once an
// end-of-bitmap marker is met).
uint32_t bmp_read_rows(png_bytepp rows, uint32_t first, int step, uint32_t count, uint32_t stride, uint32_t compression,
                       std::FILE* stream);

// Turns stored 16-, 24- or 32-bit pixels (little-endian, blue first) into
// 8-bit RGB samples, or RGBA when `masks[3]` has a width, in place. Each row
// must hold the wider of the stored and the expanded form.
void bmp_expand_pixels(png_bytepp rows, uint32_t width, uint32_t height, int bit_count, const bmp_mask masks[4]);
