// The reduction driver: the completeness test, and which reducer runs for
// which entry colour type and allowed set.
#include <gtest/gtest.h>

#include "import/imgport.h"
#include "reduce/trsfreduc.h"
#include "support/reduce_fixture.h"

namespace {

// Compared as the whole list of warnings, so a changed wording or a second warning fails the test.
const char* const incomplete = "Image reduction requires the presence of all critical information";

// Three kinds of missing data are tried: no header, a header without rows, and an indexed image
// with rows but no PLTE.
TEST(ApplyReductions, IncompleteImagesAreLeftAloneWithAWarning) {
  // The empty set is included because completeness is checked even when no reduction is allowed. A
  // usable image with the same empty set gives no warning, as the first case of the next test
  // shows.
  const unsigned allowed_sets[] = {TRSF_REDUCE_ALL, 0};
  for (unsigned allowed : allowed_sets) {
    SCOPED_TRACE(allowed);
    // Each state gets its own reader, so its warning list starts empty and must end with exactly
    // one entry.
    test_png_reader no_header;
    EXPECT_EQ(0u, trsf_apply_reductions(no_header.png_ptr, no_header.info_ptr, allowed));
    EXPECT_EQ(std::vector<std::string>{incomplete}, no_header.warnings);

    test_png_reader no_rows;
    // The depth of 16 is read back below to show that the header was left alone.
    png_set_IHDR(no_rows.png_ptr, no_rows.info_ptr, 1, 1, 16, 0, 0, 0, 0);
    EXPECT_EQ(0u, trsf_apply_reductions(no_rows.png_ptr, no_rows.info_ptr, allowed));
    EXPECT_EQ(std::vector<std::string>{incomplete}, no_rows.warnings);
    EXPECT_EQ(16, png_get_bit_depth(no_rows.png_ptr, no_rows.info_ptr));

    test_png_reader no_palette;
    // Two pixels of index 0 at 8 bits. The string is built by count because a "\0" literal would
    // end at its first zero byte.
    reduce_set_image(no_palette, 2, 1, 8, 3, {std::string(2, '\0')});
    EXPECT_EQ(0u, trsf_apply_reductions(no_palette.png_ptr, no_palette.info_ptr, allowed));
    EXPECT_EQ(std::vector<std::string>{incomplete}, no_palette.warnings);
    EXPECT_EQ(8, png_get_bit_depth(no_palette.png_ptr, no_palette.info_ptr));
  }
}

TEST(ApplyReductions, ChoosesReducersByEntryTypeAndAllowedSet) {
  // Pixels use entries 0 and 1, both opaque. The transparent third entry is unused, so the tRNS
  // has no effect on the picture.
  const reduce_spec all_opaque_trns = reduce_spec(2, 1, 8, 3, {"0001"}).plte("ff0000 00ff00 0000ff").trns("ff ff 00");
  // Entry i is grey level i, so the row bytes are the same as indices and as grey samples. Twenty
  // entries also rule out packing at 4 bits.
  const reduce_spec grey_palette = reduce_spec(20, 1, 8, 3, {"000102030405060708090a0b0c0d0e0f10111213"})
                                       .plte(
                                           "000000 010101 020202 030303 040404 050505 060606 070707 080808 090909 "
                                           "0a0a0a 0b0b0b 0c0c0c 0d0d0d 0e0e0e 0f0f0f 101010 111111 121212 131313");
  // The first image has equal bytes in every 16-bit sample, so it could be halved and only the
  // empty set stops it. Under the grey bit alone the result reports PALETTE_ENTRIES, a bit outside
  // the allowed set, for the dropped tRNS, while the unused third PLTE entry stays.
  reduce_run_cases(
      {
          {"usable image, empty allowed set: nothing, no warning", reduce_spec(1, 1, 16, 2, {"4141 4141 4141"}), 0, 0,
           "16/2 rows=414141414141"},
          {"nothing applies: 0", reduce_spec(2, 1, 8, 2, {"010203 040506"}), TRSF_REDUCE_ALL, 0,
           "8/2 rows=010203040506"},
          {"indexed, none of the palette bits allowed: the tRNS stays", all_opaque_trns,
           TRSF_REDUCE_ALL & ~(TRSF_REDUCE_INDEX_DEPTH | TRSF_REDUCE_INDEXED_TO_GRAY | TRSF_REDUCE_PALETTE_ENTRIES), 0,
           "8/3 PLTE=ff0000,00ff00,0000ff tRNS=ffff00 rows=0001"},
          {"indexed under the grey bit alone: an opaque tRNS still goes", all_opaque_trns, TRSF_REDUCE_INDEXED_TO_GRAY,
           TRSF_REDUCE_PALETTE_ENTRIES, "8/3 PLTE=ff0000,00ff00,0000ff rows=0001"},
          {"grey palette under -nb (index depth not allowed)", grey_palette,
           TRSF_REDUCE_ALL & ~TRSF_REDUCE_GROUP_BIT_DEPTH, TRSF_REDUCE_INDEXED_TO_GRAY,
           "8/0 rows=000102030405060708090a0b0c0d0e0f10111213"},
          {"grey palette under -nc stays indexed", grey_palette, TRSF_REDUCE_ALL & ~TRSF_REDUCE_GROUP_COLOR_TYPE, 0,
           "8/3 PLTE=000000,010101,020202,030303,040404,050505,060606,070707,080808,090909,0a0a0a,0b0b0b,"
           "0c0c0c,0d0d0d,0e0e0e,0f0f0f,101010,111111,121212,131313 rows=000102030405060708090a0b0c0d0e0f10111213"},
      },
      trsf_apply_reductions);
}

}  // namespace
