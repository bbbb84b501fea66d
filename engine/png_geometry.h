// The geometry of PNG image data: PNG's integer limit (which bounds chunk
// lengths and image dimensions), the Adam7 passes, the bytes of a packed
// row and the length of the filtered image data that IDAT compresses.
//
// Threading: constants and pure functions without state; any thread may
// use them at any time.
#pragma once

#include <cstdint>

// The largest value of a PNG four-byte unsigned integer (2^31 - 1): the
// bound on a chunk's length and on an image's width and height.
constexpr uint32_t TRSF_PNG_UINT_MAX = 0x7FFFFFFF;
// The largest length a PNG chunk may have.
constexpr uint64_t TRSF_MAX_CHUNK_LENGTH = TRSF_PNG_UINT_MAX;

// One Adam7 pass: the column and row of its first pixel, and the distance
// between its pixels across and down.
struct trsf_adam7_pass {
  uint32_t x0, y0, dx, dy;
};
constexpr int TRSF_ADAM7_PASSES = 7;
inline constexpr trsf_adam7_pass TRSF_ADAM7[TRSF_ADAM7_PASSES] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};

// Bits of one pixel: the bit depth times the samples of the colour type (0
// for a value that is no colour type).
unsigned trsf_pixel_bits(int bit_depth, int color_type);

// Bytes of a row of `pixels` pixels of `pixel_bits` bits each, packed as
// PNG packs them (the last byte padded), without the filter byte. Exact for
// any row of a PNG image: its width is below 2^32 and a pixel at most 64
// bits.
uint64_t trsf_row_bytes(uint64_t pixels, unsigned pixel_bits);

// Columns and rows of Adam7 pass `pass` (0-6) of an image `width` pixels
// wide and `height` high; 0 when the pass holds no pixel in that direction.
uint32_t trsf_adam7_pass_width(uint32_t width, int pass);
uint32_t trsf_adam7_pass_height(uint32_t height, int pass);

// The length of the filtered image data: every row of the image, or of
// every non-empty Adam7 pass when `interlaced`, each with its filter byte.
uint64_t trsf_filtered_size(uint32_t width, uint32_t height, unsigned pixel_bits, bool interlaced);
