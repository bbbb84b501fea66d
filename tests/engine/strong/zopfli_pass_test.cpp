// zopfli's default iterations follow the density of the data: the
// predicted stream's share of the filtered bytes.
#include "engine/strong/zopfli_pass.h"

#include <gtest/gtest.h>

TEST(ZopfliIterations, FollowTheDensityOfTheData) {
  struct iteration_case {
    size_t filtered, predicted;
    int iterations;
  };
  const iteration_case cases[] = {
      {1000, 300, 5},          // a small dense icon
      {524288, 100000, 5},     // dense, up to 512 KiB
      {524289, 110000, 25},    // dense, longer
      {1 << 22, 2000000, 25},  // a large photograph
      {1 << 20, 209716, 25},   // exactly 20 %, longer
      {1 << 20, 209715, 5},    // just under 20 %: a screenshot
      {1 << 20, 52429, 5},     // exactly 5 %
      {1 << 20, 52428, 3},     // just under 5 %
      {1049088, 10000, 3},     // a mostly transparent 512x512 icon
      {2000, 20, 3},           // a small nearly empty image
      {0, 0, 5},               // no data: nothing to judge by
  };
  for (const iteration_case& c : cases)
    EXPECT_EQ(trsf_zopfli_default_iterations(c.filtered, c.predicted), c.iterations)
        << c.filtered << " " << c.predicted;
}

// zopfli is skipped on a prediction only by a margin that grows as the data
// gets sparser, where zopfli beats the predictor by more.
TEST(ZopfliSkipMargin, GrowsAsTheDataGetsSparser) {
  struct margin_case {
    size_t filtered, predicted;
    double margin;
  };
  const margin_case cases[] = {
      {1 << 20, 10000, 0.10},                             // a mostly transparent icon
      {1 << 20, 52429, 0.025},                            // 5 %
      {1 << 20, 200000, 0.025}, {1 << 20, 209716, 0.02},  // 20 %
      {1 << 20, 460000, 0.02},                            // a photograph
  };
  for (const margin_case& c : cases)
    EXPECT_DOUBLE_EQ(trsf_zopfli_skip_margin(c.filtered, c.predicted), c.margin) << c.predicted;
}

// zopfli is skipped only when the prediction, less its margin, is still not
// below the stream to beat: a prediction equal to that stream, or above it
// by less than the margin, runs zopfli, which beats the predictor by about
// that much. Small data always runs it.
TEST(ZopfliSkipMargin, DecidesWhenZopfliIsNotRun) {
  struct decision_case {
    size_t filtered, predicted;
    uint64_t bound;
    bool skipped;
  };
  // Dense data (30 %): a margin of 2 %. The predicted zlib stream is the
  // deflate stream and 6 bytes: 300006, less its margin 294005.88.
  const decision_case cases[] = {
      {1000000, 300000, 300006, false},  // predicted to tie: zopfli may still win
      {1000000, 300000, 296000, false},  // above the stream to beat by less than the margin
      {1000000, 300000, 294006, false},
      {1000000, 300000, 294005, true},  // above it by the margin
      {1000000, 300000, 200000, true},
      {1000000, 300000, 400000, false},  // predicted to win outright
      {1 << 20, 10000, 9000, true},      // sparse: a margin of 10 %
      {1 << 20, 10000, 9100, false},
      {TRSF_ZOPFLI_PREDICTED_FROM_BYTES - 1, 30000, 100, false},  // small data: always run
  };
  for (const decision_case& c : cases)
    EXPECT_EQ(trsf_zopfli_skipped(c.filtered, c.predicted, c.bound), c.skipped)
        << c.filtered << " " << c.predicted << " " << c.bound;
}
