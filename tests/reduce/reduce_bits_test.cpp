// 16-bit samples to 8, truecolour to grey, opaque alpha removed.
#include <gtest/gtest.h>

#include "reduce/trsfreduc.h"
#include "support/reduce_fixture.h"

namespace {

const unsigned ALL = TRSF_REDUCE_ALL;
// A 16-bit sample can lose a byte without loss only if its two bytes are equal, as 0x1212 is 0x12
// times 257. One unequal sample keeps the whole image at 16 bits.
const unsigned DEPTH = TRSF_REDUCE_SAMPLE_DEPTH;
// Grey here means that red, green and blue are equal in full: 1234 1234 1235 differs in one low
// byte and stays RGB.
const unsigned GRAY = TRSF_REDUCE_COLOR_TO_GRAY;
// Opaque means the highest alpha in each pixel, ff or ffff; a single fe, or a 16-bit ff00, keeps
// the channel.
const unsigned ALPHA = TRSF_REDUCE_OPAQUE_ALPHA;

// A background that does not fit blocks a reduction, while a transparent colour that does not fit
// is dropped. With 16-bit grey pixels of equal bytes, no pixel can match a tRNS of 0x1234, so
// nothing is lost without it; a tRNS of 0x5656 may match and becomes 0x56, or 86.
TEST(ReduceBits, CraftedImages) {
  // The sBIT fields are red, green, blue, gray, alpha. In the opaque RGBA case 5, 7, 6, 0, 12
  // becomes 5, 7, 6, 7, 8: gray takes the largest colour value, and alpha is capped at the new
  // depth of 8.
  reduce_run_cases(
      {
          {"16-bit grey with equal bytes becomes 8-bit", reduce_spec(3, 1, 16, 0, {"1212 3434 5656"}), ALL, DEPTH,
           "8/0 rows=123456"},
          {"one unequal byte in the last row keeps 16 bits", reduce_spec(2, 2, 16, 0, {"1212 3434", "5656 7856"}), ALL,
           0, "16/0 rows=12123434/56567856"},
          {"a bKGD sample with unequal bytes keeps 16 bits", reduce_spec(1, 1, 16, 0, {"1212"}).bkgd_gray(0x1234), ALL,
           0, "16/0 bKGD=gray:4660 rows=1212"},
          {"tRNS grey 0x1234 goes with the cut to 8 bits", reduce_spec(2, 1, 16, 0, {"1212 5656"}).trns_gray(0x1234),
           ALL, DEPTH, "8/0 rows=1256"},
          {"tRNS grey 0x5656 becomes 0x56", reduce_spec(2, 1, 16, 0, {"1212 5656"}).trns_gray(0x5656), ALL, DEPTH,
           "8/0 tRNS=gray:86 rows=1256"},
          {"grey RGB pixels under a non-grey bKGD stay RGB",
           reduce_spec(2, 1, 8, 2, {"101010 202020"}).bkgd_rgb(10, 20, 30), ALL, 0,
           "8/2 bKGD=rgb:10,20,30 rows=101010202020"},
          {"grey RGB pixels lose a non-grey tRNS colour",
           reduce_spec(2, 1, 8, 2, {"101010 202020"}).trns_rgb(1, 2, 3).bkgd_rgb(5, 5, 5), ALL, GRAY,
           "8/0 bKGD=gray:5 rows=1020"},
          {"grey RGB pixels keep a grey tRNS colour as grey",
           reduce_spec(2, 1, 8, 2, {"070707 202020"}).trns_rgb(7, 7, 7), ALL, GRAY, "8/0 tRNS=gray:7 rows=0720"},
          {"16-bit grey RGB: tRNS and bKGD follow both reductions",
           reduce_spec(1, 1, 16, 2, {"4141 4141 4141"})
               .trns_rgb(0x4141, 0x4141, 0x4141)
               .bkgd_rgb(0x4141, 0x4141, 0x4141),
           ALL, DEPTH | GRAY, "8/0 tRNS=gray:65 bKGD=gray:65 rows=41"},
          {"16-bit RGB whose tRNS bytes differ keeps no tRNS",
           reduce_spec(1, 1, 16, 2, {"4141 4242 4343"}).trns_rgb(0x4141, 0x4142, 0x4343), ALL, DEPTH,
           "8/2 rows=414243"},
          {"a suggested PLTE and hIST are carried, untouched",
           reduce_spec(1, 1, 8, 2, {"101010"}).plte("ffffff").hist_counts({3}), ALL, GRAY,
           "8/0 PLTE=ffffff hIST=3 rows=10"},
          {"one alpha of 254 keeps the alpha channel", reduce_spec(2, 1, 8, 6, {"102030fe 405060ff"}), ALL, 0,
           "8/6 rows=102030fe405060ff"},
          {"16-bit alpha 0xff00 keeps alpha and 16 bits; grey moves alpha next to it",
           reduce_spec(1, 1, 16, 6, {"1212 1212 1212 ff00"}), ALL, GRAY, "16/4 rows=1212ff00"},
          {"16-bit grey, opaque, reducible RGBA becomes 8-bit grey; sBIT capped",
           reduce_spec(2, 1, 16, 6, {"2020 2020 2020 ffff  abab abab abab ffff"}).sbit(5, 7, 6, 0, 12), ALL,
           DEPTH | GRAY | ALPHA, "8/0 sBIT=5,7,6,7,8 rows=20ab"},
          {"sBIT above 8 becomes 8, gray the largest of red, green, blue",
           reduce_spec(1, 1, 16, 2, {"3333 3333 3333"}).sbit(16, 12, 9, 0, 0), ALL, DEPTH | GRAY,
           "8/0 sBIT=8,8,8,8,0 rows=33"},
          {"grey but translucent RGBA becomes grey with alpha", reduce_spec(2, 1, 8, 6, {"10101080 202020ff"}), ALL,
           GRAY, "8/4 rows=108020ff"},
          {"16-bit grey translucent RGBA keeps both alpha bytes", reduce_spec(1, 1, 16, 6, {"1234 1234 1234 abcd"}),
           ALL, GRAY, "16/4 rows=1234abcd"},
          {"opaque 16-bit grey with alpha drops its alpha", reduce_spec(1, 1, 16, 4, {"1234 ffff"}), ALL, ALPHA,
           "16/0 rows=1234"},
          {"RGB that is not grey stays RGB at 16 bits", reduce_spec(1, 1, 16, 2, {"1234 1234 1235"}), ALL, 0,
           "16/2 rows=123412341235"},
          {"8-bit RGB whose blue alone differs stays RGB", reduce_spec(2, 1, 8, 2, {"101010 202021"}), ALL, 0,
           "8/2 rows=101010202021"},
          {"16-bit RGB whose blue high byte alone differs stays RGB", reduce_spec(1, 1, 16, 2, {"1234 1234 1334"}), ALL,
           0, "16/2 rows=123412341334"},
          {"16-bit RGB with equal bytes whose blue alone differs only loses a byte",
           reduce_spec(1, 1, 16, 2, {"4141 4141 4242"}), ALL, DEPTH, "8/2 rows=414142"},
          {"only the allowed reductions are made", reduce_spec(1, 1, 16, 6, {"4141 4141 4141 ffff"}),
           TRSF_REDUCE_GROUP_BIT_DEPTH, DEPTH, "8/6 rows=414141ff"},
          {"an empty allowed set changes nothing", reduce_spec(1, 1, 16, 6, {"4141 4141 4141 ffff"}), 0, 0,
           "16/6 rows=414141414141ffff"},
          {"indexed images are not touched here", reduce_spec(2, 1, 8, 3, {"0000"}).plte("ffffff 000000"), ALL, 0,
           "8/3 PLTE=ffffff,000000 rows=0000"},
          {"images below 8 bits are left alone", reduce_spec(2, 1, 4, 0, {"35"}), ALL, 0, "4/0 rows=35"},
      },
      trsf_reduce_bits);
}

// The scan only reports which reductions are possible, so it can be run repeatedly on one image
// with different allowed sets.
TEST(ReduceBits, ScanChangesNothing) {
  test_png_reader reader;
  // Both pixels have equal bytes, equal colour samples and full alpha, so all three reductions
  // apply. The black background meets the same conditions; a coloured one would rule out grey.
  reduce_build(reader, reduce_spec(1, 2, 16, 6, {"4141 4141 4141 ffff", "0000 0000 0000 ffff"}).bkgd_rgb(0, 0, 0));
  const std::string before = reduce_describe(reader.png_ptr, reader.info_ptr);
  EXPECT_EQ(DEPTH | GRAY | ALPHA, trsf_scan_bit_reductions(reader.png_ptr, reader.info_ptr, ALL));
  // The answer is limited to the allowed set, so the depth and alpha reductions found above drop
  // out. The index depth bit is allowed but not returned, as this image is not indexed.
  EXPECT_EQ(GRAY, trsf_scan_bit_reductions(reader.png_ptr, reader.info_ptr, GRAY | TRSF_REDUCE_INDEX_DEPTH));
  // Comparing the descriptions after both scans shows that neither of them altered the image.
  EXPECT_EQ(before, reduce_describe(reader.png_ptr, reader.info_ptr));
}

}  // namespace
