// Reduction of few-colour grey and truecolour images to indexed colour.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include "reduce/trsfreduc.h"
#include "support/reduce_fixture.h"

namespace {

const unsigned ALL = TRSF_REDUCE_ALL;
// Expected results use this bit for grey images too, even when the grey bit was the one that
// allowed the indexing.
const unsigned INDEXED = TRSF_REDUCE_COLOR_TO_INDEXED;
const unsigned PACK = TRSF_REDUCE_INDEX_DEPTH;

// The mask keeps the text at two digits, which with the terminator fills the buffer: 300 becomes
// 0x2c and gives "2c".
std::string hex_byte(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

// Rows of a width x height image whose pixel (x, y) has the hex sample
// bytes `pixel(x, y)`.
std::vector<std::string> image_rows(uint32_t width, uint32_t height,
                                    const std::function<std::string(uint32_t, uint32_t)>& pixel) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) row += pixel(x, y);
    rows.push_back(row);
  }
  return rows;
}

// Joins the copies with the slash that separates rows in the expected texts: repeat("55", 2) is
// "55/55".
std::string repeat(const std::string& row, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += (i ? "/" : "") + row;
  return out;
}

// A case holds a name, the image, the allowed reductions, the expected result bits and the
// expected image as text, which starts with bit depth/colour type. In the first case the sorted
// palette gives the four pixels the indices 3, 0, 1, 2; packed at 2 bits each, that is 11 00 01
// 10, or c6.
TEST(IndexColors, CraftedImages) {
  // Even columns are 0x10 and odd ones 0x20. In colour order the indices run 0, 1, 0, 1, so a
  // packed row is 55. When 0x20 is the transparent level it moves to index 0, and the same row
  // becomes aa.
  const std::vector<std::string> two_greys_8x8 =
      image_rows(8, 8, [](uint32_t x, uint32_t) { return x % 2 ? "20" : "10"; });
  reduce_run_cases(
      {
          {"translucent entries first by alpha, then opaque ones by colour",
           reduce_spec(4, 1, 8, 6, {"ff0000ff 00000000 ffffff80 0000ffff"}), ALL, INDEXED | PACK,
           "2/3 PLTE=000000,ffffff,0000ff,ff0000 tRNS=0080 rows=c6"},
          {"without packing the indices stay bytes", reduce_spec(4, 1, 8, 6, {"ff0000ff 00000000 ffffff80 0000ffff"}),
           ALL & ~PACK, INDEXED, "8/3 PLTE=000000,ffffff,0000ff,ff0000 tRNS=0080 rows=03000102"},
          {"alpha 0 tuples by colour, then alpha 7, then opaque by colour",
           reduce_spec(6, 1, 8, 6, {"320000ff 09090900 01020300 00000007 141414ff 09090900"}), ALL, INDEXED | PACK,
           "4/3 PLTE=010203,090909,000000,141414,320000 tRNS=000007 rows=410231"},
          {"2x2 RGB with 4 colours fails the cost test by one",
           reduce_spec(2, 2, 8, 2, {"010203 040506", "070809 0a0b0c"}), ALL, 0, "8/2 rows=010203040506/0708090a0b0c"},
          {"2x3 RGB with 4 colours passes it",
           reduce_spec(2, 3, 8, 2, {"010203 040506", "070809 0a0b0c", "010203 040506"}), ALL, INDEXED | PACK,
           "2/3 PLTE=010203,040506,070809,0a0b0c rows=10/b0/10"},
          {"grey with 17 levels stays grey", reduce_spec(17, 1, 8, 0, {"000102030405060708090a0b0c0d0e0f10"}), ALL, 0,
           "8/0 rows=000102030405060708090a0b0c0d0e0f10"},
          {"2x2 grey with 4 levels fails the cost test", reduce_spec(2, 2, 8, 0, {"0102", "0304"}), ALL, 0,
           "8/0 rows=0102/0304"},
          {"grey with a tRNS level no pixel has: indexed, no tRNS",
           reduce_spec(8, 8, 8, 0, two_greys_8x8).trns_gray(0x40), ALL, INDEXED | PACK,
           "1/3 PLTE=101010,202020 rows=" + repeat("55", 8)},
          {"grey whose tRNS level occurs: one alpha 0 at index 0",
           reduce_spec(8, 8, 8, 0, two_greys_8x8).trns_gray(0x20), ALL, INDEXED | PACK,
           "1/3 PLTE=202020,101010 tRNS=00 rows=" + repeat("aa", 8)},
          {"RGB with a tRNS colour", reduce_spec(2, 2, 8, 2, {"010203 040506", "010203 040506"}).trns_rgb(4, 5, 6), ALL,
           INDEXED | PACK, "1/3 PLTE=040506,010203 tRNS=00 rows=80/80"},
          {"the background takes the translucent entry of its colour",
           reduce_spec(2, 1, 8, 6, {"05050500 070707ff"}).bkgd_rgb(5, 5, 5), ALL, INDEXED | PACK,
           "1/3 PLTE=050505,070707 tRNS=00 bKGD=index:0 rows=40"},
          {"the background prefers the opaque entry of its colour",
           reduce_spec(2, 1, 8, 6, {"05050500 050505ff"}).bkgd_rgb(5, 5, 5), ALL, INDEXED | PACK,
           "1/3 PLTE=050505,050505 tRNS=00 bKGD=index:1 rows=40"},
          {"a background no pixel has gets an opaque entry",
           reduce_spec(2, 2, 8, 2, {"010101 020202", "010101 020202"}).bkgd_rgb(9, 9, 9), ALL, INDEXED | PACK,
           "2/3 PLTE=010101,020202,090909 bKGD=index:2 rows=10/10"},
          {"a grey background is looked up by its grey level",
           reduce_spec(4, 4, 8, 0, {"01020102", "01020102", "01020102", "01020102"}).bkgd_gray(2), ALL, INDEXED | PACK,
           "1/3 PLTE=010101,020202 bKGD=index:1 rows=50/50/50/50"},
          {"grey with alpha", reduce_spec(2, 2, 8, 4, {"1000 20ff", "1000 20ff"}), ALL, INDEXED | PACK,
           "1/3 PLTE=101010,202020 tRNS=00 rows=40/40"},
          {"a suggested PLTE and its hIST are replaced; sBIT stays",
           reduce_spec(2, 2, 8, 2, {"010203 040506", "010203 040506"})
               .plte("ffffff")
               .hist_counts({5})
               .sbit(5, 6, 7, 0, 0),
           ALL, INDEXED | PACK, "1/3 PLTE=010203,040506 sBIT=5,6,7,0,0 rows=40/40"},
          {"16-bit images are not indexed", reduce_spec(2, 2, 16, 0, {"01020304", "01020304"}), ALL, 0,
           "16/0 rows=01020304/01020304"},
          {"indexed images are not indexed again", reduce_spec(2, 2, 8, 3, {"0001", "0001"}).plte("010203 040506"), ALL,
           0, "8/3 PLTE=010203,040506 rows=0001/0001"},
      },
      trsf_index_colors);
}

// A larger image run through the whole driver; returns the reader's state.
struct driven {
  test_png_reader reader;
  unsigned result = 0;
  int bit_depth = 0, color_type = 0, num_palette = 0;
  // Points into libpng's own data for the image in reader, so it is valid only as long as that
  // reader lives.
  png_colorp palette = nullptr;
};

// Runs the full set of reductions on one image and stores what the tests look at. Whatever
// reductions were made, the pixels must stay the same and libpng must not have warned, so each
// test that calls this checks losslessness as well.
void drive(driven& d, const reduce_spec& spec, unsigned allowed = ALL) {
  reduce_build(d.reader, spec);
  // The reductions change the image in place, so the reference copy has to be written first.
  const std::string before = reduce_write_png(d.reader.png_ptr, d.reader.info_ptr);
  d.result = trsf_apply_reductions(d.reader.png_ptr, d.reader.info_ptr, allowed);
  d.bit_depth = png_get_bit_depth(d.reader.png_ptr, d.reader.info_ptr);
  d.color_type = png_get_color_type(d.reader.png_ptr, d.reader.info_ptr);
  // An image without a palette gets a count of 0, so a test can check num_palette before it
  // follows the palette pointer.
  if (!png_get_PLTE(d.reader.png_ptr, d.reader.info_ptr, &d.palette, &d.num_palette)) d.num_palette = 0;
  EXPECT_TRUE(d.reader.warnings.empty());
  EXPECT_EQ("", reduce_pixel_difference(before, reduce_write_png(d.reader.png_ptr, d.reader.info_ptr)));
}

// Colour c of a set of distinct opaque colours, in increasing order.
std::string colour(int c) { return hex_byte(c) + hex_byte(3 * c) + "40"; }

// Two rows run through all 200 colours. The green byte of colour() wraps from c = 86 on, but the
// red byte is c itself, which keeps the colours distinct and in order; so palette entry 199 must
// have red 199. More than 16 colours need 8-bit indices, hence no PACK in the result.
TEST(IndexColors, TwoHundredColoursOnALargeImage) {
  driven d;
  drive(d, reduce_spec(100, 100, 8, 2,
                       image_rows(100, 100, [](uint32_t x, uint32_t y) { return colour(int((x + 100 * y) % 200)); })));
  EXPECT_EQ(INDEXED, d.result);
  EXPECT_EQ(8, d.bit_depth);
  EXPECT_EQ(3, d.color_type);
  // This has to stop the test on a mismatch, because the next line reads entry 199.
  ASSERT_EQ(200, d.num_palette);
  EXPECT_EQ(199, d.palette[199].red);
}

// Stepping by 7 modulo 16 reaches all 16 levels within any 16 neighbouring pixels of a row.
// Sixteen palette entries just fit 4-bit indices, so packing is reported along with indexing.
TEST(IndexColors, SixteenGreyLevelsArePacked) {
  driven d;
  drive(d, reduce_spec(100, 100, 8, 0, image_rows(100, 100, [](uint32_t x, uint32_t y) {
                         return hex_byte(int((x * 7 + y) % 16) * 16);
                       })));
  EXPECT_EQ(INDEXED | PACK, d.result);
  EXPECT_EQ(4, d.bit_depth);
  EXPECT_EQ(16, d.num_palette);
}

// The first run still allows the truecolour bit, which shows that it does not cover an image that
// starts out grey. The second allows the grey bit without the truecolour one, and the result still
// reports INDEXED.
TEST(IndexColors, GreyIsIndexedOnlyUnderItsBit) {
  const reduce_spec grey(16, 16, 8, 0, image_rows(16, 16, [](uint32_t x, uint32_t) { return x % 2 ? "ff" : "00"; }));
  driven without;
  drive(without, grey, ALL & ~TRSF_REDUCE_GRAY_TO_INDEXED);
  EXPECT_EQ(0u, without.result);
  driven with;
  drive(with, grey, TRSF_REDUCE_GRAY_TO_INDEXED | PACK);
  EXPECT_EQ(INDEXED | PACK, with.result);
}

// An RGB image made grey by the bit reduction is still indexed under the
// truecolour bit, and only under it.
TEST(IndexColors, RgbTurnedGreyFollowsTheColourBit) {
  // Each sample has two equal bytes and each pixel three equal samples, so the image can go to 8
  // bits and then to grey before indexing is considered.
  const reduce_spec rgb(
      16, 16, 16, 2, image_rows(16, 16, [](uint32_t x, uint32_t) { return x % 2 ? "ffffffffffff" : "000000000000"; }));
  driven colour_bit;
  // Indexing goes ahead although the image is grey by then, so the bit is chosen by the colour
  // type the image came with. Two colours then pack to 1 bit.
  drive(colour_bit, rgb, ALL & ~TRSF_REDUCE_GRAY_TO_INDEXED);
  EXPECT_EQ(TRSF_REDUCE_SAMPLE_DEPTH | TRSF_REDUCE_COLOR_TO_GRAY | INDEXED | PACK, colour_bit.result);
  EXPECT_EQ(1, colour_bit.bit_depth);
  driven grey_bit;
  // The grey bit is still allowed here but does not apply to an image that came in as RGB, so the
  // result stays grey, colour type 0.
  drive(grey_bit, rgb, ALL & ~INDEXED);
  EXPECT_EQ(TRSF_REDUCE_SAMPLE_DEPTH | TRSF_REDUCE_COLOR_TO_GRAY, grey_bit.result);
  EXPECT_EQ(0, grey_bit.color_type);
}

// The background needs a palette entry of its own when no pixel has its colour. Here colour() sets
// blue to 0x40 throughout, so 1, 2, 3 is always an extra entry: 256 colours plus it make 257 and
// the image stays RGB, while 255 plus it make 256 and fit.
TEST(IndexColors, TheBackgroundCountsTowardsTheLimit) {
  auto colours = [](int count) {
    return image_rows(
        64, 64, [count](uint32_t x, uint32_t y) { return colour(int((x + 64 * y) % static_cast<uint32_t>(count))); });
  };
  driven full;
  drive(full, reduce_spec(64, 64, 8, 2, colours(256)));
  EXPECT_EQ(INDEXED, full.result);
  driven full_with_background;
  drive(full_with_background, reduce_spec(64, 64, 8, 2, colours(256)).bkgd_rgb(1, 2, 3));
  EXPECT_EQ(0u, full_with_background.result);
  EXPECT_EQ(2, full_with_background.color_type);

  driven room_for_background;
  drive(room_for_background, reduce_spec(64, 64, 8, 2, colours(255)).bkgd_rgb(1, 2, 3));
  EXPECT_EQ(INDEXED, room_for_background.result);
  ASSERT_EQ(256, room_for_background.num_palette);
  png_color_16p background = nullptr;
  ASSERT_TRUE(png_get_bKGD(room_for_background.reader.png_ptr, room_for_background.reader.info_ptr, &background));
  // Looking the entry up through the stored index checks that bKGD was rewritten for the palette,
  // without fixing where the entry is sorted.
  const png_color entry = room_for_background.palette[background->index];
  EXPECT_EQ(1, entry.red);
  EXPECT_EQ(2, entry.green);
  EXPECT_EQ(3, entry.blue);
}

// The translucent tuple is the very last pixel, so the limit is passed only at the end of the
// scan. The colour it displaces, colour(255), also occurs in earlier rows, so the total is 257.
TEST(IndexColors, MoreThan256TuplesLeaveTheImageAlone) {
  test_png_reader reader;
  // 256 colours plus one translucent tuple.
  reduce_build(reader, reduce_spec(64, 64, 8, 6, image_rows(64, 64, [](uint32_t x, uint32_t y) {
                                     return x == 63 && y == 63 ? "00000080" : colour(int(x + 64 * y) % 256) + "ff";
                                   })));
  const std::string before = reduce_describe(reader.png_ptr, reader.info_ptr);
  // Calling the indexing step directly keeps the other reductions out; giving up must return 0 and
  // leave the description as it was.
  EXPECT_EQ(0u, trsf_index_colors(reader.png_ptr, reader.info_ptr, ALL));
  EXPECT_EQ(before, reduce_describe(reader.png_ptr, reader.info_ptr));
}

// The return value is 1 for a new entry, 0 for one already there and -1 for a full table. The
// calls share one table and build on each other, so their order matters.
TEST(FindTuple, KeepsTheTableOrderAndStopsWhenFull) {
  png_color palette[256];
  png_byte alpha[256];
  int num_palette = 0, num_trans = 0, index = 0;
  auto find = [&](unsigned r, unsigned g, unsigned b, unsigned a, int max = 256) {
    return trsf_find_tuple(palette, &num_palette, alpha, &num_trans, max, r, g, b, a, &index);
  };
  // Each of these four entries sorts before those already present, so each lands at index 0 and
  // pushes the others up. The table ends as alpha 50, alpha 100, then opaque 3,0,0 and 9,0,0,
  // which is why 9,0,0 is found at 3 afterwards.
  EXPECT_EQ(1, find(9, 0, 0, 255));
  EXPECT_EQ(0, index);
  EXPECT_EQ(1, find(3, 0, 0, 255));
  EXPECT_EQ(0, index);
  EXPECT_EQ(1, find(7, 7, 7, 100));
  EXPECT_EQ(0, index);
  EXPECT_EQ(1, find(1, 1, 1, 50));
  EXPECT_EQ(0, index);
  EXPECT_EQ(0, find(9, 0, 0, 255));
  EXPECT_EQ(3, index);
  EXPECT_EQ(0, find(7, 7, 7, 100));
  EXPECT_EQ(1, index);
  ASSERT_EQ(4, num_palette);
  ASSERT_EQ(2, num_trans);
  EXPECT_EQ(50, alpha[0]);
  EXPECT_EQ(100, alpha[1]);

  // Any alpha: an opaque match first, else the first translucent one.
  EXPECT_EQ(0, find(3, 0, 0, TRSF_ANY_ALPHA));
  EXPECT_EQ(2, index);
  EXPECT_EQ(0, find(7, 7, 7, TRSF_ANY_ALPHA));
  EXPECT_EQ(1, index);
  // With no match under any alpha, the colour is added as opaque. It sorts between 3,0,0 at index
  // 2 and 9,0,0, so it takes index 3 and the translucent count stays 2.
  EXPECT_EQ(1, find(5, 5, 5, TRSF_ANY_ALPHA));
  EXPECT_EQ(3, index);
  EXPECT_EQ(2, num_trans);

  EXPECT_EQ(0, find(5, 5, 5, 255, 5));  // found even in a full table
  // The table holds five entries and the limit is 5, so a new tuple fails. Failure also sets both
  // counts to -1, so the table cannot be used further and this check comes last.
  EXPECT_EQ(-1, find(6, 6, 6, 255, 5));
  EXPECT_EQ(-1, index);
  EXPECT_EQ(-1, num_palette);
  EXPECT_EQ(-1, num_trans);
}

TEST(AlphaOfRow, FromTheAlphaSampleOrTheTransparentColour) {
  struct row_case {
    const char* name;
    int color_type, channels;
    std::string row;
    bool has_trans;
    png_color_16 trans;
    std::string alpha;
  };
  // The transparent colour lists index, red, green, blue, gray: {0, 1, 2, 3, 0} is the colour
  // 010203, and the last field is the one that matters for grey.
  const std::vector<row_case> cases = {
      {"grey and alpha", 4, 2, "10 80 20 ff", false, {}, "80ff"},
      {"RGBA", 6, 4, "01020300 040506fe", false, {}, "00fe"},
      {"RGBA ignores a tRNS colour", 6, 4, "01020300", true, {0, 1, 2, 3, 0}, "00"},
      {"grey with tRNS", 0, 1, "10 20 10", true, {0, 0, 0, 0, 0x10}, "00ff00"},
      {"RGB with tRNS", 2, 3, "010203 010204", true, {0, 1, 2, 3, 0}, "00ff"},
      {"the low byte of the tRNS sample counts", 0, 1, "05 06", true, {0, 0, 0, 0, 0x105}, "00ff"},
      {"no tRNS is opaque", 2, 3, "000000 ffffff", false, {}, "ffff"},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string row = from_hex(c.row);
    png_row_info info{};
    // The width follows from the bytes: "10 80 20 ff" is 4 bytes, and with 2 channels that makes 2
    // pixels.
    info.width = png_uint_32(row.size() / static_cast<size_t>(c.channels));
    info.color_type = png_byte(c.color_type);
    info.bit_depth = 8;
    info.channels = png_byte(c.channels);
    // The filler 0x5a occurs in none of the expected rows, so an alpha byte left unwritten fails
    // the comparison.
    std::string alpha(info.width, '\x5a');
    trsf_alpha_of_row(&info, reinterpret_cast<png_const_bytep>(row.data()), c.has_trans ? &c.trans : nullptr,
                      reinterpret_cast<png_bytep>(alpha.data()));
    EXPECT_EQ(from_hex(c.alpha), alpha);
  }
}

}  // namespace
