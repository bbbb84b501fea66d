// The conversions between representations: every pixel keeps its colour and
// alpha, and the chunks follow the pixels.
#include "reduce/representation.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <vector>

namespace {

using rgba = std::array<int, 4>;

unsigned index_at(const trsf_representation& image, png_uint_32 x, png_uint_32 y) {
  const png_byte* row = image.row(y);
  const int depth = image.bit_depth;
  if (depth == 8) return row[x];
  const size_t bit = size_t(x) * static_cast<size_t>(depth);
  return (row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
}

// What a decoder shows for pixel (x, y) of an 8-bit or indexed image.
rgba colour_at(const trsf_representation& image, png_uint_32 x, png_uint_32 y) {
  const png_byte* p = image.row(y);
  switch (image.color_type) {
    case PNG_COLOR_TYPE_PALETTE: {
      const unsigned i = index_at(image, x, y);
      const png_color& c = image.palette.at(i);
      return {c.red, c.green, c.blue, i < image.trans_alpha.size() ? image.trans_alpha[i] : 255};
    }
    case PNG_COLOR_TYPE_GRAY: {
      const int v = p[x];
      return {v, v, v, image.has_trans_color && v == image.trans_color.gray ? 0 : 255};
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA: return {p[2 * x], p[2 * x], p[2 * x], p[2 * x + 1]};
    case PNG_COLOR_TYPE_RGB: return {p[3 * x], p[3 * x + 1], p[3 * x + 2], 255};
    default: return {p[4 * x], p[4 * x + 1], p[4 * x + 2], p[4 * x + 3]};
  }
}

std::vector<rgba> colours(const trsf_representation& image) {
  std::vector<rgba> all;
  for (png_uint_32 y = 0; y < image.height; ++y)
    for (png_uint_32 x = 0; x < image.width; ++x) all.push_back(colour_at(image, x, y));
  return all;
}

// A 5x3 image packed at 4 bits: six entries, two of them translucent but
// not first, a tRNS with a needless opaque value, bKGD, hIST and sBIT.
trsf_representation packed_palette() {
  trsf_representation image;
  image.width = 5;
  image.height = 3;
  image.bit_depth = 4;
  image.color_type = PNG_COLOR_TYPE_PALETTE;
  image.palette = {{200, 200, 200}, {10, 20, 30}, {90, 90, 90}, {255, 0, 0}, {0, 0, 255}, {40, 40, 40}};
  image.trans_alpha = {255, 128, 255, 0};
  image.has_background = true;
  image.background.index = 2;
  image.has_sig_bit = true;
  image.sig_bit = png_color_8{8, 8, 8, 0, 0};
  image.hist = {1, 2, 3, 4, 5, 6};
  image.stride = 3;
  const unsigned indices[3][5] = {{0, 1, 2, 3, 4}, {5, 4, 3, 2, 1}, {1, 1, 3, 3, 0}};
  image.pixels.assign(image.stride * image.height, 0);
  for (png_uint_32 y = 0; y < 3; ++y)
    for (png_uint_32 x = 0; x < 5; ++x) image.row(y)[x / 2] |= png_byte(indices[y][x] << (x % 2 == 0 ? 4 : 0));
  return image;
}

// A 12x2 image of grey entries with varied alpha, at 8 bits.
trsf_representation grey_palette() {
  trsf_representation image;
  image.width = 12;
  image.height = 2;
  image.bit_depth = 8;
  image.color_type = PNG_COLOR_TYPE_PALETTE;
  for (int i = 0; i < 6; ++i) image.palette.push_back(png_color{png_byte(i * 40), png_byte(i * 40), png_byte(i * 40)});
  image.trans_alpha = {0, 60, 120, 180, 240};
  image.stride = 12;
  for (int i = 0; i < 24; ++i) image.pixels.push_back(png_byte(i % 6));
  return image;
}

TEST(Representation, ConversionsKeepEveryPixel) {
  const struct {
    const char* what;
    trsf_representation image;
    std::function<void(trsf_representation*)> convert;
    int bit_depth, color_type;
  } cases[] = {
      {"unpack", packed_palette(), trsf_unpack_indices, 8, PNG_COLOR_TYPE_PALETTE},
      {"expand", packed_palette(), trsf_expand_palette, 8, PNG_COLOR_TYPE_RGB_ALPHA},
      {"reorder", packed_palette(), [](trsf_representation* i) { EXPECT_TRUE(trsf_order_palette_by_luminance(i)); }, 4,
       PNG_COLOR_TYPE_PALETTE},
      {"grey palette to grey with alpha", grey_palette(),
       [](trsf_representation* i) {
         trsf_expand_palette(i);
         trsf_reduce_representation(i, TRSF_REDUCE_ALL & ~trsf_reduction_set(TRSF_REDUCE_COLOR_TO_INDEXED));
       },
       8, PNG_COLOR_TYPE_GRAY_ALPHA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    trsf_representation image = c.image;
    c.convert(&image);
    EXPECT_EQ(image.bit_depth, c.bit_depth);
    EXPECT_EQ(image.color_type, c.color_type);
    EXPECT_EQ(colours(image), colours(c.image));
    EXPECT_FALSE(trsf_same_representation(image, c.image));
  }
}

TEST(Representation, ChunksFollowThePixels) {
  trsf_representation expanded = packed_palette();
  trsf_expand_palette(&expanded);
  EXPECT_TRUE(expanded.palette.empty() && expanded.trans_alpha.empty() && expanded.hist.empty());
  EXPECT_EQ(expanded.background.red, 90);
  EXPECT_EQ(expanded.background.blue, 90);
  EXPECT_EQ(expanded.sig_bit.alpha, 8);  // an RGBA sBIT needs an alpha depth

  const trsf_representation before = packed_palette();
  trsf_representation reordered = before;
  ASSERT_TRUE(trsf_order_palette_by_luminance(&reordered));
  // The two translucent entries lead, by alpha; the tRNS holds just them.
  ASSERT_EQ(reordered.trans_alpha, (std::vector<png_byte>{0, 128}));
  EXPECT_EQ(reordered.palette[0].red, 255);  // alpha 0
  EXPECT_EQ(reordered.palette[1].red, 10);   // alpha 128
  // Then the opaque ones, darkest first: blue, 40, 90, 200.
  const int opaque_red[] = {0, 40, 90, 200};
  for (size_t k = 0; k < 4; ++k) EXPECT_EQ(reordered.palette[2 + k].red, opaque_red[k]);
  // bKGD and hIST move with their entries.
  EXPECT_EQ(reordered.palette[reordered.background.index].red, 90);
  EXPECT_EQ(reordered.hist, (std::vector<png_uint_16>{4, 2, 5, 6, 3, 1}));
  // A second pass finds nothing to do.
  EXPECT_FALSE(trsf_order_palette_by_luminance(&reordered));
}

TEST(Representation, IndexingAtAnyCostGoesWhereTheCostTestRefuses) {
  // 2x2 pixels of 4 colours: the rules keep truecolour (the palette costs
  // more than the pixels save), indexing at any cost packs it at 2 bits.
  trsf_representation image;
  image.width = 2;
  image.height = 2;
  image.bit_depth = 8;
  image.color_type = PNG_COLOR_TYPE_RGB;
  image.stride = 6;
  image.pixels = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 9, 9};
  trsf_representation by_rules = image;
  EXPECT_EQ(trsf_reduce_representation(&by_rules, TRSF_REDUCE_ALL), 0u);
  EXPECT_TRUE(trsf_same_representation(by_rules, image));

  trsf_representation indexed = image;
  ASSERT_TRUE(trsf_index_representation(&indexed, TRSF_REDUCE_ALL));
  EXPECT_EQ(indexed.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(indexed.bit_depth, 2);
  EXPECT_EQ(indexed.palette.size(), 4u);
  EXPECT_EQ(colours(indexed), colours(image));

  trsf_representation unpacked = image;
  ASSERT_TRUE(trsf_index_representation(&unpacked, TRSF_REDUCE_ALL & ~trsf_reduction_set(TRSF_REDUCE_INDEX_DEPTH)));
  EXPECT_EQ(unpacked.bit_depth, 8);
  EXPECT_EQ(colours(unpacked), colours(image));
}

TEST(Representation, CopyOfAnInfoHoldsItsChunksAndRows) {
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  png_set_IHDR(png_ptr, info_ptr, 3, 1, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  png_color_16 trans{0, 0, 0, 0, 7};
  png_set_tRNS(png_ptr, info_ptr, nullptr, 1, &trans);
  png_byte row[3] = {7, 8, 9};
  png_bytep rows[1] = {row};
  png_set_rows(png_ptr, info_ptr, rows);
  const trsf_representation image = trsf_copy_representation(png_ptr, info_ptr);
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  EXPECT_TRUE(image.has_trans_color);
  EXPECT_EQ(image.trans_color.gray, 7);
  EXPECT_EQ(colours(image), (std::vector<rgba>{{7, 7, 7, 0}, {8, 8, 8, 255}, {9, 9, 9, 255}}));
}

}  // namespace
