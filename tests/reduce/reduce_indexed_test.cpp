// Palette reduction: used entries, PLTE repair, tRNS and PLTE trimming,
// index packing and grey palettes turned grey.
#include <gtest/gtest.h>

#include <cstdio>

#include "reduce/trsfreduc.h"
#include "support/reduce_fixture.h"

namespace {

// Cases write the allowed set as ALL with bits masked out, and the expected result as an OR of the
// single bits, so one wrong or extra reduction fails the comparison.
const unsigned ALL = TRSF_REDUCE_ALL;
const unsigned ENTRIES = TRSF_REDUCE_PALETTE_ENTRIES;
const unsigned PACK = TRSF_REDUCE_INDEX_DEPTH;
const unsigned TO_GRAY = TRSF_REDUCE_INDEXED_TO_GRAY;

// Masking to one byte keeps the output at two digits, which with the terminator fill `text`
// exactly. So 256 gives "00", where an unmasked "100" would be cut to "10".
std::string hex_byte(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02x", value & 0xFF);
  return text;
}

// `count` distinct colours, none grey, as a hex palette; `sep` joins them.
std::string colour_palette(int count, const char* sep = " ") {
  // Entry i is (i, 255 - i, 7), so entry 9 is 09f607. Red differs for every i below 256, and red
  // plus green is 255, an odd number, so the two are never equal and no entry is grey. Cases use
  // blanks for the palette they build and commas for the expected text.
  std::string hex;
  for (int i = 0; i < count; ++i) hex += (i ? sep : "") + hex_byte(i) + hex_byte(255 - i) + "07";
  return hex;
}

// Grey entries of the given levels.
std::string grey_palette(const std::vector<int>& levels, const char* sep = " ") {
  // Level 17 becomes 111111. Levels have to stay within 0 to 255, because hex_byte wraps larger
  // ones.
  std::string hex;
  for (size_t i = 0; i < levels.size(); ++i)
    hex += (i ? sep : "") + hex_byte(levels[i]) + hex_byte(levels[i]) + hex_byte(levels[i]);
  return hex;
}

// Pixel x holds index x at 8 bits, so index_row(10) is 00010203040506070809 and uses the first
// `count` entries once each. The same text serves as the expected row when nothing is packed.
std::string index_row(int count) {
  std::string hex;
  for (int i = 0; i < count; ++i) hex += hex_byte(i);
  return hex;
}

// levels(20, 20, 10) runs from 20 to 210.
std::vector<int> levels(int count, int start, int step) {
  std::vector<int> out;
  for (int i = 0; i < count; ++i) out.push_back(start + i * step);
  return out;
}

TEST(ReduceIndexed, CraftedImages) {
  // Twenty entries are too many for 4-bit indices, which stop at 16. That leaves turning grey as
  // the available gain; the case with 10 greys packs at 4 bits and stays indexed instead.
  const std::vector<int> twenty_greys = levels(20, 20, 10);
  // The levels become 17, 40, 50 and so on up to 220. The others are multiples of 10, so 17
  // belongs to entry 0 alone.
  std::vector<int> greys_with_17 = levels(20, 30, 10);
  greys_with_17[0] = 17;
  // Entry 5 was 80. With a tRNS of one value it is opaque, and since a grey tRNS names a level and
  // not an entry, naming 17 would make its pixels transparent too.
  std::vector<int> opaque_17_too = greys_with_17;
  opaque_17_too[5] = 17;
  // Entry 1 was 40. With "00 00" as tRNS both 17s are transparent, so one grey tRNS level
  // describes them both.
  std::vector<int> two_transparent_17 = greys_with_17;
  two_transparent_17[1] = 17;

  // Expected text starts with bit depth and colour type, and rows are the packed bytes. Indices 0
  // and 1 at 2 bits are 00 01 plus padding, hence 10; indices 0 to 3 are 00 01 10 11, hence 1b.
  // The padding case reads 13 as 00 01 00 11: three pixels use 0, 1, 0 and the last 3 is padding,
  // so two entries and 1 bit suffice. A palette repaired to 8 entries needs 4 bits, as PNG has no
  // 3-bit depth. In the grey case bKGD index 2 becomes level 40, and the grey sBIT is 7, the
  // largest of 5, 7 and 6.
  reduce_run_cases(
      {
          {"200 entries, indices 0 to 9: 10 entries at 4 bits",
           reduce_spec(10, 1, 8, 3, {index_row(10)}).plte(colour_palette(200)), ALL, ENTRIES | PACK,
           "4/3 PLTE=" + colour_palette(10, ",") + " rows=0123456789"},
          {"without entry trimming the 200 entries and 8 bits stay",
           reduce_spec(10, 1, 8, 3, {index_row(10)}).plte(colour_palette(200)), ALL & ~ENTRIES, 0,
           "8/3 PLTE=" + colour_palette(200, ",") + " rows=" + index_row(10)},
          {"a tRNS whose used entries are opaque goes even without trimming",
           reduce_spec(2, 1, 8, 3, {"0001"}).plte(colour_palette(3)).trns("ff ff 00"), ALL & ~ENTRIES, ENTRIES | PACK,
           "2/3 PLTE=" + colour_palette(3, ",") + " rows=10"},
          {"tRNS of 5 values with only entry 1 translucent is cut to 2",
           reduce_spec(4, 1, 8, 3, {"00010203"}).plte(colour_palette(6)).trns("ff 80 ff ff 00"), ALL, ENTRIES | PACK,
           "2/3 PLTE=" + colour_palette(4, ",") + " tRNS=ff80 rows=1b"},
          {"an unused bKGD index keeps its entry",
           reduce_spec(2, 1, 8, 3, {"0001"}).plte(colour_palette(5)).bkgd_index(3), ALL, ENTRIES | PACK,
           "2/3 PLTE=" + colour_palette(4, ",") + " bKGD=index:3 rows=10"},
          {"index 7 in a 4-entry PLTE: repaired with black, not reported",
           reduce_spec(2, 1, 8, 3, {"0007"}).plte(colour_palette(4)).hist_counts({1, 2, 3, 4}),
           ALL & ~PACK,
           0,
           "8/3 PLTE=" + colour_palette(4, ",") + ",000000,000000,000000,000000 hIST=1,2,3,4,0,0,0,0 rows=0007",
           {"Too few colors in PLTE"}},
          {"the repaired PLTE is then packed",
           reduce_spec(2, 1, 8, 3, {"0007"}).plte(colour_palette(4)),
           ALL,
           PACK,
           "4/3 PLTE=" + colour_palette(4, ",") + ",000000,000000,000000,000000 rows=07",
           {"Too few colors in PLTE"}},
          {"a tRNS longer than the PLTE is warned about and trimmed",
           reduce_spec(2, 1, 8, 3, {"0001"}).plte(colour_palette(2)).trns("80 ff 00"),
           ALL,
           ENTRIES | PACK,
           "1/3 PLTE=" + colour_palette(2, ",") + " tRNS=80 rows=40",
           {"Too many alpha values in tRNS"},
           false},
          {"padding bits of a 2-bit row are not counted as indices",
           reduce_spec(3, 1, 2, 3, {"13"}).plte(colour_palette(4)), ALL, ENTRIES | PACK,
           "1/3 PLTE=" + colour_palette(2, ",") + " rows=40"},
          {"packing to 1 bit zeroes the low bits of the last byte",
           reduce_spec(10, 1, 8, 3, {"01000100010001000101"}).plte(colour_palette(2)), ALL, PACK,
           "1/3 PLTE=" + colour_palette(2, ",") + " rows=aac0"},
          {"20 grey entries in use: the image becomes grey",
           reduce_spec(20, 1, 8, 3, {index_row(20)})
               .plte(grey_palette(twenty_greys))
               .hist_counts(std::vector<png_uint_16>(20, 3))
               .bkgd_index(2)
               .sbit(5, 7, 6, 0, 0),
           ALL, TO_GRAY, "8/0 bKGD=gray:40 sBIT=5,7,6,7,0 rows=141e28323c46505a646e78828c96a0aab4bec8d2"},
          {"grey conversion not allowed: stays indexed",
           reduce_spec(20, 1, 8, 3, {index_row(20)}).plte(grey_palette(twenty_greys)), ALL & ~TO_GRAY, 0,
           "8/3 PLTE=" + grey_palette(twenty_greys, ",") + " rows=" + index_row(20)},
          {"10 grey entries: packed at 4 bits and stays indexed",
           reduce_spec(10, 1, 8, 3, {index_row(10)}).plte(grey_palette(levels(10, 0, 20))), ALL, PACK,
           "4/3 PLTE=" + grey_palette(levels(10, 0, 20), ",") + " rows=0123456789"},
          {"one transparent grey 17 and no opaque 17: grey with tRNS 17",
           reduce_spec(20, 1, 8, 3, {index_row(20)}).plte(grey_palette(greys_with_17)).trns("00"), ALL, TO_GRAY,
           "8/0 tRNS=gray:17 rows=1128323c46505a646e78828c96a0aab4bec8d2dc"},
          {"two transparent entries of grey 17: grey with tRNS 17",
           reduce_spec(20, 1, 8, 3, {index_row(20)}).plte(grey_palette(two_transparent_17)).trns("00 00"), ALL, TO_GRAY,
           "8/0 tRNS=gray:17 rows=1111323c46505a646e78828c96a0aab4bec8d2dc"},
          {"grey 17 at alpha 128 stays indexed",
           reduce_spec(20, 1, 8, 3, {index_row(20)}).plte(grey_palette(greys_with_17)).trns("80"), ALL, 0,
           "8/3 PLTE=" + grey_palette(greys_with_17, ",") + " tRNS=80 rows=" + index_row(20)},
          {"an opaque grey 17 beside the transparent one stays indexed",
           reduce_spec(20, 1, 8, 3, {index_row(20)}).plte(grey_palette(opaque_17_too)).trns("00"), ALL, 0,
           "8/3 PLTE=" + grey_palette(opaque_17_too, ",") + " tRNS=00 rows=" + index_row(20)},
          {"a non-grey used entry keeps the palette",
           reduce_spec(20, 1, 8, 3, {index_row(20)}).plte(colour_palette(20)), ALL, 0,
           "8/3 PLTE=" + colour_palette(20, ",") + " rows=" + index_row(20)},
      },
      trsf_reduce_indexed);
}

// libpng checks a PLTE against the depth already set, and refuses to write
// such a file, so the PLTE goes in first and nothing is decoded.
TEST(ReduceIndexed, ThreeEntriesAtOneBitKeepTheDepth) {
  test_png_reader reader;
  // These are the entries colour_palette(3) spells, so the expected text can be built from that
  // helper.
  const png_color palette[3] = {{0, 255, 7}, {1, 254, 7}, {2, 253, 7}};
  png_set_PLTE(reader.png_ptr, reader.info_ptr, palette, 3);
  // The byte 40 is 0100 0000: pixel 0 has index 0 and pixel 1 has index 1. Both fit in 1 bit
  // although three entries do not.
  reduce_set_image(reader, 2, 1, 1, 3, {from_hex("40")});
  // With ENTRIES masked out the unused third entry can't be dropped, so the palette stays too long
  // for the depth. The result has to be 0 with depth, palette and row unchanged.
  EXPECT_EQ(0u, trsf_reduce_indexed(reader.png_ptr, reader.info_ptr, ALL & ~ENTRIES));
  EXPECT_EQ("1/3 PLTE=" + colour_palette(3, ",") + " rows=40", reduce_describe(reader.png_ptr, reader.info_ptr));
}

// The three calls share one image and their order matters: the first must leave it at 8 bits for
// the second to pack, and the third relies on the depth the second has set.
TEST(ReduceIndexed, PackingNeedsItsBitAndAShortPalette) {
  test_png_reader reader;
  reduce_build(reader, reduce_spec(2, 1, 8, 3, {"0001"}).plte(colour_palette(2)));
  EXPECT_EQ(0u, trsf_pack_indices(reader.png_ptr, reader.info_ptr, ALL & ~PACK));
  // Two entries fit in 1 bit, so the row 00 01 becomes 0100 0000, the 40 in the description below.
  EXPECT_EQ(PACK, trsf_pack_indices(reader.png_ptr, reader.info_ptr, PACK));
  EXPECT_EQ(0u, trsf_pack_indices(reader.png_ptr, reader.info_ptr, PACK));  // already at 1 bit
  EXPECT_EQ("1/3 PLTE=" + colour_palette(2, ",") + " rows=40", reduce_describe(reader.png_ptr, reader.info_ptr));
}

// The single pixel uses index 0, which stays valid at each size tried here, so the row never
// changes and only the chunks are under test.
TEST(ReduceIndexed, ResizingKeepsLeadingEntries) {
  test_png_reader reader;
  reduce_build(reader, reduce_spec(1, 1, 8, 3, {"00"}).plte(colour_palette(3)).trns("10 20 30").hist_counts({7, 8, 9}));
  // Growing from 3 to 5 appends two black entries and, as hIST has one count per entry, two zero
  // counts.
  trsf_resize_palette(reader.png_ptr, reader.info_ptr, 5);
  // Cutting the tRNS to 2 values before the palette shrinks to 2 keeps it from being longer than
  // the PLTE in the last step.
  trsf_resize_transparency(reader.png_ptr, reader.info_ptr, 2);
  EXPECT_EQ("8/3 PLTE=" + colour_palette(3, ",") + ",000000,000000 tRNS=1020 hIST=7,8,9,0,0 rows=00",
            reduce_describe(reader.png_ptr, reader.info_ptr));
  // Shrinking drops the tail, including the padding added above: entries 0 and 1 and counts 7 and
  // 8 remain.
  trsf_resize_palette(reader.png_ptr, reader.info_ptr, 2);
  EXPECT_EQ("8/3 PLTE=" + colour_palette(2, ",") + " tRNS=1020 hIST=7,8 rows=00",
            reduce_describe(reader.png_ptr, reader.info_ptr));
}

}  // namespace
