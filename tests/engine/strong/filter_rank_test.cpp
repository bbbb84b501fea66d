/*
 * Checks how row filterings are chosen for deflate and ranked by predicted size. One test pins the
 * candidate list for a given zlib winner and mask of tried filters. The others load an image
 * through held_image, collect its scan lines from the captured file and rank the filterings,
 * comparing the result with sizes computed here candidate by candidate, or checking that equal
 * outputs are merged.
 */
#include "engine/strong/filter_rank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/run/pool.h"
#include "engine/strong/deflate_size.h"
#include "engine/file.h"
#include "support/engine_capture.h"
#include "support/write_fixtures.h"

namespace {

TEST(FilterRank, CandidatesAreTheZlibWinnerTheTriedFixedFiltersAndTheHeuristics) {
  const struct {
    int zlib_filter;
    unsigned tried;
    // Expected order: the winner, then the set bits 0 to 4 of the mask ascending, then 6 and 7.
    // Bit 5 alone adds nothing: winner 0 with 0x21 gives 0, 6, 7.
    std::vector<int> methods;
  } cases[] = {
      {5, 0x3F, {5, 0, 1, 2, 3, 4, 6, 7}},
      {2, 0x3F, {2, 0, 1, 3, 4, 6, 7}},
      {0, 0x1F, {0, 1, 2, 3, 4, 6, 7}},
      {5, 0x21, {5, 0, 6, 7}},  // the default level's filters 0 and 5
      {0, 0x21, {0, 6, 7}},
      {4, 0x10, {4, 6, 7}},
      {5, 0x20, {5, 6, 7}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(trsf_candidate_methods(c.zlib_filter, c.tried), c.methods) << c.zlib_filter << " " << c.tried;
}

// Rows that favour different filters, so that the candidates differ.
test_image varied_image() {
  test_image image = noise_image(48, 24, 8, PNG_COLOR_TYPE_RGB, 4);
  // Top-down order matters: rows 2, 6, 10 and so on add 3 to the ramp just written above them, so
  // Up leaves a constant 3.
  for (uint32_t y = 0; y < 24; ++y)
    if (y % 4 != 0)
      for (size_t x = 0; x < image.rows[y].size(); ++x)
        image.rows[y][x] = static_cast<char>(y % 2 ? x * 2 + y : static_cast<size_t>(image.rows[y - 1][x] + 3));
  return image;
}

TEST(FilterRank, KeepsTheSmallestUnderThePredictor) {
  held_image held(varied_image());
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  std::vector<size_t> sizes;
  trsf_deflate_size predictor(TRSF_PREDICTOR_LEVEL);
  for (int method : trsf_candidate_methods(5, 0x3F)) {
    const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, method);
    sizes.push_back(predictor.deflate_size(filtered.data(), filtered.size()));
  }
  // Duplicates stay in this list but not in the ranking, so only the first size is compared
  // exactly.
  std::sort(sizes.begin(), sizes.end());

  trsf_pool pool(3);
  for (trsf_pool* workers : {static_cast<trsf_pool*>(nullptr), &pool}) {
    const std::vector<trsf_filtering> best = trsf_rank_filterings(lines, 5, 0x3F, 2, workers, &lines);
    ASSERT_EQ(best.size(), 2u);
    EXPECT_EQ(best[0].predicted_size, sizes[0]);
    EXPECT_LE(best[0].predicted_size, best[1].predicted_size);
    for (const trsf_filtering& f : best) {
      std::vector<uint8_t> data;
      ASSERT_TRUE(trsf_unfilter_scanlines(lines, f.filtered, &data)) << trsf_row_filter_name(f.method);
      EXPECT_EQ(data, lines.data) << trsf_row_filter_name(f.method);
      EXPECT_EQ(f.filtered, trsf_filter_scanlines(lines, f.method));
    }
  }
}

TEST(FilterRank, AnIdenticalFilteringIsKeptOnce) {
  // On a blank image the least-sum choice is filter 0 on every row: the
  // same bytes as the fixed filter 0, which must not take the second place.
  held_image held(zero_image(32, 16, 8, PNG_COLOR_TYPE_GRAY));
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  const std::vector<trsf_filtering> best = trsf_rank_filterings(lines, 5, 0x3F, 2, nullptr, nullptr);
  ASSERT_EQ(best.size(), 2u);
  EXPECT_EQ(best[0].method, TRSF_ROWS_MINSUM) << "the zlib winner comes first among equals";
  // Filters 1 to 4 also leave zeros here, but their differing type bytes make them distinct.
  EXPECT_NE(best[1].filtered, best[0].filtered);
}

}  // namespace
