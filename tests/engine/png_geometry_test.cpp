#include "engine/png_geometry.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdint>
#include <set>

namespace {

// The Adam7 pass (1-7) of each pixel of an 8x8 tile, as PNG draws it.
constexpr int ADAM7_TILE[8][8] = {
    {1, 6, 4, 6, 2, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
    {3, 6, 4, 6, 3, 6, 4, 6}, {7, 7, 7, 7, 7, 7, 7, 7}, {5, 6, 5, 6, 5, 6, 5, 6}, {7, 7, 7, 7, 7, 7, 7, 7},
};

struct counted_pass {
  uint32_t columns = 0, rows = 0;
};

// Visits every pixel and collects the columns and rows that hold pixels of
// pass `pass` (0-6).
counted_pass count_pass(uint32_t width, uint32_t height, int pass) {
  std::set<uint32_t> columns, rows;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      if (ADAM7_TILE[y % 8][x % 8] == pass + 1) columns.insert(x), rows.insert(y);
  return {static_cast<uint32_t>(columns.size()), static_cast<uint32_t>(rows.size())};
}

// Bytes a row of `pixels` pixels occupies, found from the byte holding the
// last bit of each pixel.
uint64_t count_row_bytes(uint32_t pixels, unsigned pixel_bits) {
  uint64_t bytes = 0;
  for (uint64_t x = 0; x < pixels; ++x) bytes = (x * pixel_bits + pixel_bits - 1) / 8 + 1;
  return bytes;
}

constexpr unsigned PIXEL_BITS[] = {1, 2, 4, 8, 16, 24, 32, 48, 64};

TEST(PngGeometry, PassSizesAndFilteredSizeMatchAPixelCount) {
  for (uint32_t width = 1; width <= 17; ++width) {
    for (uint32_t height = 1; height <= 17; ++height) {
      counted_pass counted[TRSF_ADAM7_PASSES];
      for (int pass = 0; pass < TRSF_ADAM7_PASSES; ++pass) {
        counted[pass] = count_pass(width, height, pass);
        SCOPED_TRACE(testing::Message() << width << "x" << height << " pass " << pass + 1);
        // A pass with no pixel has no rows and no columns in the count;
        // the functions measure each direction on its own.
        if (counted[pass].columns > 0) {
          EXPECT_EQ(trsf_adam7_pass_width(width, pass), counted[pass].columns);
        }
        if (counted[pass].rows > 0) {
          EXPECT_EQ(trsf_adam7_pass_height(height, pass), counted[pass].rows);
        }
        if (counted[pass].columns == 0 || counted[pass].rows == 0) {
          EXPECT_TRUE(trsf_adam7_pass_width(width, pass) == 0 || trsf_adam7_pass_height(height, pass) == 0);
        }
      }
      for (unsigned bits : PIXEL_BITS) {
        SCOPED_TRACE(testing::Message() << width << "x" << height << " at " << bits << " bits");
        uint64_t interlaced = 0;
        for (const counted_pass& pass : counted)
          if (pass.columns > 0) interlaced += (count_row_bytes(pass.columns, bits) + 1) * pass.rows;
        EXPECT_EQ(trsf_filtered_size(width, height, bits, true), interlaced);
        EXPECT_EQ(trsf_filtered_size(width, height, bits, false), (count_row_bytes(width, bits) + 1) * height);
      }
    }
  }
}

TEST(PngGeometry, SinglePixelLinesAndTheTables) {
  // 1x1: only the first pass; one row, one column, or a lone pixel at 1 bit.
  EXPECT_EQ(trsf_filtered_size(1, 1, 24, true), 4u);
  EXPECT_EQ(trsf_filtered_size(1, 1, 1, true), 2u);
  for (int pass = 1; pass < TRSF_ADAM7_PASSES; ++pass)
    EXPECT_TRUE(trsf_adam7_pass_width(1, pass) == 0 || trsf_adam7_pass_height(1, pass) == 0) << pass;
  // A 1-pixel-high row of 100 grey pixels at 8 bits falls in passes 1, 2, 4
  // and 6 (13 + 12 + 25 + 50 pixels), each one row with its filter byte.
  EXPECT_EQ(trsf_filtered_size(100, 1, 8, true), 13u + 12u + 25u + 50u + 4u);
  // A column 100 high: passes 1, 3, 5 and 7 (13 + 12 + 25 + 50 rows of 1 byte).
  EXPECT_EQ(trsf_filtered_size(1, 100, 8, true), 2u * (13 + 12 + 25 + 50));
  EXPECT_EQ(trsf_filtered_size(100, 1, 8, false), 101u);
  EXPECT_EQ(trsf_filtered_size(1, 100, 2, false), 200u);

  for (int pass = 0; pass < TRSF_ADAM7_PASSES; ++pass) {
    const trsf_adam7_pass& p = TRSF_ADAM7[pass];
    EXPECT_EQ(ADAM7_TILE[p.y0][p.x0], pass + 1) << pass;
  }
}

TEST(PngGeometry, LargeImagesDoNotWrap) {
  EXPECT_EQ(trsf_row_bytes(TRSF_PNG_UINT_MAX, 64), uint64_t{TRSF_PNG_UINT_MAX} * 8);
  EXPECT_EQ(trsf_row_bytes(TRSF_PNG_UINT_MAX, 1), (uint64_t{TRSF_PNG_UINT_MAX} + 7) / 8);
  EXPECT_EQ(trsf_adam7_pass_width(0xFFFFFFFFu, 0), 0x20000000u);
  EXPECT_EQ(trsf_adam7_pass_height(0xFFFFFFFFu, 6), 0x7FFFFFFFu);
  EXPECT_EQ(trsf_filtered_size(TRSF_PNG_UINT_MAX, 2, 64, false), (uint64_t{TRSF_PNG_UINT_MAX} * 8 + 1) * 2);
  EXPECT_EQ(TRSF_MAX_CHUNK_LENGTH, 2147483647u);
}

TEST(PngGeometry, PixelBitsOfEachColourType) {
  EXPECT_EQ(trsf_pixel_bits(1, PNG_COLOR_TYPE_GRAY), 1u);
  EXPECT_EQ(trsf_pixel_bits(4, PNG_COLOR_TYPE_PALETTE), 4u);
  EXPECT_EQ(trsf_pixel_bits(16, PNG_COLOR_TYPE_GRAY_ALPHA), 32u);
  EXPECT_EQ(trsf_pixel_bits(8, PNG_COLOR_TYPE_RGB), 24u);
  EXPECT_EQ(trsf_pixel_bits(16, PNG_COLOR_TYPE_RGB_ALPHA), 64u);
  EXPECT_EQ(trsf_pixel_bits(8, 5), 0u);  // no colour type
}

}  // namespace
