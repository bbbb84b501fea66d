/*
 * Checks the exact wording of two report printers by running tables of cases through them. One
 * table pairs an old and a new size with the expected difference, percentage or factor; the other
 * fills in an image record and expects its full and its brief description. Both go through the
 * file record and output text that engine_capture shares, so each case makes a capture of its own
 * and compares everything printed so far with the expected text.
 */
#include "engine/report.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/file.h"
#include "support/engine_capture.h"

namespace {

// The ratio is the difference divided by the initial size, and is left out when show_ratio is 0 or
// the initial size is 0.
struct size_change_case {
  uint64_t initial, final;
  int show_ratio;
  const char* text;
};

// A ratio under 99.995% prints as a percentage and anything from there on as a factor: 99994 of
// 100000 gives 99.99%, 99995 gives 1.00x. Factors carry two decimals until they reach about 100
// and are then whole: 99499 / 1000 prints as 99.50x, 302 / 3 as 101x. The rows sit on both sides
// of these borders and of the rounding halves.
TEST(SizeChange, PrintsDifferencePercentOrFactor) {
  const size_change_case cases[] = {
      {800, 800, 1, "no change"},
      {0, 0, 1, "no change"},
      {600, 500, 0, "100 bytes decrease"},
      {800, 690, 1, "110 bytes = 13.75% decrease"},
      {1000, 900, 1, "100 bytes = 10.00% decrease"},
      {1000, 999, 1, "1 byte = 0.10% decrease"},
      {999, 1000, 0, "1 byte increase"},
      {0, 1234, 1, "1234 bytes increase"},  // no size reported: no ratio
      {1000, 1, 1, "999 bytes = 99.90% decrease"},
      {100000, 4, 1, "99996 bytes = 1.00x decrease"},  // 99.996%: factor form
      {100000, 5, 1, "99995 bytes = 1.00x decrease"},  // exactly 99.995%
      {100000, 6, 1, "99994 bytes = 99.99% decrease"},
      {1000, 0, 1, "1000 bytes = 1.00x decrease"},
      {1000, 2500, 1, "1500 bytes = 1.50x increase"},
      {1000, 2000, 1, "1000 bytes = 1.00x increase"},
      {10, 2000, 1, "1990 bytes = 199x increase"},
      {1000, 100999, 1, "99999 bytes = 100x increase"},
      {1000, 100499, 1, "99499 bytes = 99.50x increase"},
      {1000, 100500, 1, "99500 bytes = 99.50x increase"},
      {100, 10049, 1, "9949 bytes = 99.49x increase"},
      {2, 201, 1, "199 bytes = 99.50x increase"},
      {2, 202, 1, "200 bytes = 100x increase"},
      {2, 203, 1, "201 bytes = 101x increase"},  // 100.5: halves round up
      {3, 302, 1, "299 bytes = 99.67x increase"},
      {3, 304, 1, "301 bytes = 100x increase"},      // m = 1 of 3 rounds down
      {3, 305, 1, "302 bytes = 101x increase"},      // m = 2 of 3 rounds up
      {20000, 19999, 1, "1 byte = 0.01% decrease"},  // 0.005% rounds half up
      {20001, 20000, 1, "1 byte = 0.00% decrease"},
      {3, 2, 1, "1 byte = 33.33% decrease"},
      {3, 1, 1, "2 bytes = 66.67% decrease"},
      // Sizes where double precision would no longer be exact.
      {UINT64_MAX, 0, 1, "18446744073709551615 bytes = 1.00x decrease"},
      {UINT64_MAX, UINT64_MAX / 2 + 1, 1, "9223372036854775807 bytes = 50.00% decrease"},
      {1, UINT64_MAX, 1, "18446744073709551614 bytes = 18446744073709551614x increase"},
  };
  for (const size_change_case& c : cases) {
    engine_capture capture;
    // The new capture gives this case an empty output, so the comparison covers the complete text,
    // including the absence of a line break.
    trsf_print_size_change(engine_capture::file().ui, c.initial, c.final, c.show_ratio);
    EXPECT_EQ(engine_capture::output(), c.text) << c.initial << " -> " << c.final;
  }
}

// The image fields to set and the two texts they must give. The brief text leaves out the pixel
// size and the interlacing.
struct summary_case {
  png_uint_32 width, height;
  int bit_depth, color_type, interlace_type;
  int num_palette, num_trans;
  bool trans_color;
  const char* full;
  const char* brief;
};

// Depth is printed per channel, with the channel count in front when there is more than one: RGB
// at 8 bits is 3x8. A palette image counts as one channel, and the singular is used for 1 bit and
// 1 color.
TEST(ImageSummary, DescribesSizeLayoutColourModelAndInterlacing) {
  const summary_case cases[] = {
      {640, 480, 8, PNG_COLOR_TYPE_RGB, 0, 0, 0, false, "640x480 pixels, 3x8 bits/pixel, RGB", "3x8 bits/pixel, RGB"},
      {32, 32, 8, PNG_COLOR_TYPE_RGBA, 1, 0, 0, false, "32x32 pixels, 4x8 bits/pixel, RGB+alpha, interlaced",
       "4x8 bits/pixel, RGB+alpha"},
      {100, 20, 8, PNG_COLOR_TYPE_PALETTE, 0, 256, 3, false,
       "100x20 pixels, 8 bits/pixel, 256 colors (3 transparent) in palette",
       "8 bits/pixel, 256 colors (3 transparent) in palette"},
      {16, 16, 1, PNG_COLOR_TYPE_GRAY, 0, 0, 0, false, "16x16 pixels, 1 bit/pixel, grayscale",
       "1 bit/pixel, grayscale"},
      {64, 64, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 0, 0, 0, false, "64x64 pixels, 2x16 bits/pixel, grayscale+alpha",
       "2x16 bits/pixel, grayscale+alpha"},
      {5, 7, 4, PNG_COLOR_TYPE_PALETTE, 0, 14, 0, false, "5x7 pixels, 4 bits/pixel, 14 colors in palette",
       "4 bits/pixel, 14 colors in palette"},
      {1, 1, 1, PNG_COLOR_TYPE_PALETTE, 1, 1, 0, false, "1x1 pixels, 1 bit/pixel, 1 color in palette, interlaced",
       "1 bit/pixel, 1 color in palette"},
      // A palette's tRNS is a transparent count, never "+transparency".
      {2, 2, 2, PNG_COLOR_TYPE_PALETTE, 0, 1, 1, true, "2x2 pixels, 2 bits/pixel, 1 color (1 transparent) in palette",
       "2 bits/pixel, 1 color (1 transparent) in palette"},
      {9, 9, 16, PNG_COLOR_TYPE_RGB, 0, 0, 0, true, "9x9 pixels, 3x16 bits/pixel, RGB+transparency",
       "3x16 bits/pixel, RGB+transparency"},
      {4294967295u, 1000000, 2, PNG_COLOR_TYPE_GRAY, 1, 0, 0, true,
       "4294967295x1000000 pixels, 2 bits/pixel, grayscale+transparency, interlaced",
       "2 bits/pixel, grayscale+transparency"},
  };
  for (const summary_case& c : cases) {
    engine_capture capture;
    trsf_image_record& image = engine_capture::file().image;
    // Starts from a blank record, so fields a case does not mention cannot carry over from an
    // earlier one.
    image = trsf_image_record{};
    image.width = c.width;
    image.height = c.height;
    image.bit_depth = c.bit_depth;
    image.color_type = c.color_type;
    image.interlace_type = c.interlace_type;
    image.num_palette = c.num_palette;
    image.num_trans = c.num_trans;
    image.has_trans_color = c.trans_color;
    // Both flags are switched together, on here and off below, so the cases cover the two extremes
    // and not each flag by itself.
    trsf_print_image_summary(engine_capture::file().ui, engine_capture::file().image, 1, 1);
    EXPECT_EQ(engine_capture::output(), c.full);
    // The capture is still the same one, so without this the brief text would be compared together
    // with the full one.
    engine_capture::output().clear();
    trsf_print_image_summary(engine_capture::file().ui, engine_capture::file().image, 0, 0);
    EXPECT_EQ(engine_capture::output(), c.brief);
    // The record is shared and describes an image that has no rows, so it is blanked before the
    // capture goes away.
    image = trsf_image_record{};
  }
}

}  // namespace
