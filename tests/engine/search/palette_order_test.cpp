#include "engine/search/palette_order.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

// An 8-bit indexed image of 12x4 whose colours 1 and 4 touch along most of
// their edges, as do 2 and 3; entry 5, translucent, comes last in the
// palette and its tRNS, and entry 0 is unused.
trsf_representation striped() {
  trsf_representation image;
  image.width = 12;
  image.height = 4;
  image.bit_depth = 8;
  image.color_type = PNG_COLOR_TYPE_PALETTE;
  image.stride = 12;
  for (int i = 0; i < 6; ++i) image.palette.push_back({png_byte(40 * i), png_byte(255 - 30 * i), png_byte(7 * i)});
  image.trans_alpha = {255, 255, 255, 255, 255, 100};
  image.has_background = true;
  image.background.index = 3;
  const char* rows[] = {"141414232323", "414141323232", "141414232323", "555555555555"};
  for (const char* row : rows)
    for (int x = 0; x < 12; ++x) image.pixels.push_back(png_byte(row[x] - '0'));
  return image;
}

// Each pixel's colour and alpha, in order.
std::vector<unsigned> colours(const trsf_representation& image) {
  std::vector<unsigned> out;
  for (png_uint_32 y = 0; y < image.height; ++y)
    for (png_uint_32 x = 0; x < image.width; ++x) {
      const size_t i = image.row(y)[x];
      const png_color& c = image.palette.at(i);
      const unsigned alpha = i < image.trans_alpha.size() ? image.trans_alpha[i] : 255;
      out.push_back(unsigned(c.red) << 24 | unsigned(c.green) << 16 | unsigned(c.blue) << 8 | alpha);
    }
  return out;
}

size_t position_of(const trsf_representation& image, const png_color& colour) {
  for (size_t k = 0; k < image.palette.size(); ++k)
    if (image.palette[k].red == colour.red && image.palette[k].green == colour.green) return k;
  return image.palette.size();
}

TEST(PaletteOrder, NeighboursGetNeighbouringIndicesAndEveryPixelStays) {
  const trsf_representation before = striped();
  trsf_representation after = before;
  ASSERT_TRUE(trsf_order_palette(&after, TRSF_PALETTE_BY_NEIGHBOURS));
  EXPECT_EQ(colours(after), colours(before));
  // The translucent entry leads and the tRNS holds it alone.
  EXPECT_EQ(after.trans_alpha, (std::vector<png_byte>{100}));
  EXPECT_EQ(position_of(after, before.palette[5]), 0u);
  // Touching colours sit side by side; the unused entry comes last.
  auto distance = [&](size_t a, size_t b) {
    return std::abs(int(position_of(after, before.palette[a])) - int(position_of(after, before.palette[b])));
  };
  EXPECT_EQ(distance(1, 4), 1);
  EXPECT_EQ(distance(2, 3), 1);
  EXPECT_EQ(position_of(after, before.palette[0]), 5u);
  EXPECT_EQ(after.palette[after.background.index].red, before.palette[3].red);
  EXPECT_STREQ(trsf_palette_order_text(TRSF_PALETTE_BY_NEIGHBOURS), ", ordered by neighbours");

  trsf_representation grey = before;
  grey.color_type = PNG_COLOR_TYPE_GRAY;
  grey.palette.clear();
  EXPECT_FALSE(trsf_order_palette(&grey, TRSF_PALETTE_BY_NEIGHBOURS));
}

// An order that would leave a translucent entry past the tRNS, or that is
// not a permutation, is refused and changes nothing.
TEST(PaletteOrder, AnOrderThatWouldLoseAlphaIsRefused) {
  const trsf_representation before = striped();
  for (const std::vector<size_t>& order : {std::vector<size_t>{0, 1, 2, 3, 4, 5}, std::vector<size_t>{1, 5, 0, 2, 3, 4},
                                           std::vector<size_t>{5, 1, 1, 2, 3, 4}, std::vector<size_t>{5, 0, 1, 2, 3}}) {
    trsf_representation image = before;
    EXPECT_FALSE(trsf_reorder_palette(&image, order)) << order[0] << order[1] << order[2];
    EXPECT_TRUE(trsf_same_representation(image, before));
  }
  trsf_representation image = before;
  ASSERT_TRUE(trsf_reorder_palette(&image, {5, 0, 1, 2, 3, 4}));
  EXPECT_EQ(colours(image), colours(before));
  EXPECT_EQ(image.trans_alpha.size(), 1u);
}

}  // namespace
