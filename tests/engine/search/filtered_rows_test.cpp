// Trials compressing rows filtered once against trials run through libpng's
// writer: every outcome, size, abandonment point, warning and kept byte must
// be the same.
#include "engine/search/filtered_rows.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/png_geometry.h"
#include "engine/read/read.h"
#include "engine/search/trial.h"
#include "engine/strong/row_filter.h"
#include "engine/trap.h"
#include "support/engine_capture.h"
#include "support/write_fixtures.h"

namespace {

// Reduces a stored exception to text, since two exception_ptr values from separate trials cannot
// be compared by content. A null pointer gives an empty string, and the prefix keeps a trsf_error
// and a trsf_internal_error with the same message apart. Other exception types all become "other",
// so two different ones compare equal.
std::string error_text(const std::exception_ptr& error) {
  if (!error) return "";
  try {
    std::rethrow_exception(error);
  } catch (const trsf_error& e) {
    return "error: " + e.message;
  } catch (const trsf_internal_error& e) {
    return "internal: " + e.message;
  } catch (...) {
    return "other";
  }
}

void expect_same_result(const trsf_trial_result& libpng, const trsf_trial_result& shared) {
  EXPECT_EQ(libpng.outcome, shared.outcome);
  EXPECT_EQ(libpng.idat_size, shared.idat_size);
  EXPECT_EQ(libpng.palette_bytes, shared.palette_bytes);
  EXPECT_EQ(libpng.data_kept, shared.data_kept);
  EXPECT_TRUE(libpng.idat_data == shared.idat_data) << "kept data differs";
  EXPECT_EQ(error_text(libpng.error), error_text(shared.error));
  // This check must be fatal: the loop below indexes both lists by the length of the first. It
  // ends only this helper, and the calling test goes on to the next trial.
  ASSERT_EQ(libpng.warnings.size(), shared.warnings.size());
  for (size_t i = 0; i < libpng.warnings.size(); ++i) {
    EXPECT_EQ(libpng.warnings[i].message, shared.warnings[i].message);
    EXPECT_EQ(libpng.warnings[i].idat_so_far, shared.warnings[i].idat_so_far);
    EXPECT_EQ(libpng.warnings[i].in_image_data, shared.warnings[i].in_image_data);
  }
}

// Every trial of `encodings` with every filter choice, through libpng and on
// the shared rows: completed, then abandoned half-way (at the same chunk
// header, with the same bytes counted), then with too little room to keep
// its data. Returns the number of trials compared.
int compare_paths(const trsf_image_record& image, const trsf_settings& settings,
                  const std::vector<trsf_encoding>& encodings, const std::vector<int>& filters, bool check_row_filter) {
  int compared = 0;
  for (const int f : filters) {
    SCOPED_TRACE("f = " + std::to_string(f));
    // With the largest chunk length as threshold these trials are not cut short by size, and the
    // keep limit comes from the image's own dimensions. The trial is thus free to finish and gives
    // the size from which the tighter thresholds are derived.
    const trsf_trial_setup unlimited = {
        &image, &settings, TRSF_MAX_CHUNK_LENGTH, nullptr, nullptr, trsf_keep_limit(image), nullptr};
    // Filtered once for each filter and then reused by every encoding below, so a trial that
    // altered the shared rows would show up in the trials after it.
    trsf_filtered_rows rows;
    EXPECT_TRUE(trsf_make_filtered_rows(unlimited, f, &rows));
    EXPECT_EQ(rows.data.size(), trsf_filtered_size(image));
    if (check_row_filter) {
      // The strong pass's own filtering agrees with libpng's.
      EXPECT_TRUE(trsf_filter_scanlines(trsf_collect_scanlines(image), f) == rows.data) << "row_filter differs";
    }
    for (const trsf_encoding& base : encodings) {
      // The filter stored in the table entry is replaced by the one the rows were made with. {9,
      // 8, 1, 0} under f = 5 runs as {9, 8, 1, 5}; rows and encoding must name the same filter.
      const trsf_encoding e = {base.compression_level, base.memory_level, base.strategy, f};
      SCOPED_TRACE("zc " + std::to_string(e.compression_level) + " zm " + std::to_string(e.memory_level) + " zs " +
                   std::to_string(e.strategy));
      const trsf_trial_result full = trsf_run_trial(unlimited, e);
      expect_same_result(full, trsf_run_trial_on_rows(unlimited, e, rows));
      ++compared;
      // The thresholds below are fractions of a completed size, so a trial that failed is compared
      // once and then left.
      if (full.outcome != trsf_trial_outcome::completed) continue;
      // A size of 1000 gives thresholds of 500, 999 and 1000: half-way, one byte short and just
      // enough, which covers both sides of the abandonment limit.
      for (const uint64_t threshold : {full.idat_size / 2, full.idat_size - 1, full.idat_size}) {
        // The keep limit of 100 bytes makes a larger image complete without kept data at the last
        // threshold, so data_kept is compared in both states.
        const trsf_trial_setup tight = {&image, &settings, threshold, nullptr, nullptr, 100, nullptr};
        expect_same_result(trsf_run_trial(tight, e), trsf_run_trial_on_rows(tight, e, rows));
        ++compared;
      }
    }
  }
  return compared;
}

// Compression level, memory level and strategy; the fourth value is a placeholder that
// compare_paths overwrites.
const std::vector<trsf_encoding> ENCODINGS = {{9, 8, 0, 0}, {9, 8, 1, 0}, {1, 8, 2, 0}, {9, 8, 3, 0},
                                              {1, 1, 0, 0}, {5, 9, 1, 0}, {9, 9, 0, 0}, {3, 2, 1, 0}};
const std::vector<int> ALL_FILTERS = {0, 1, 2, 3, 4, 5};

// Works on its own copy, so the image passed in keeps its interlace setting.
test_image interlaced(test_image image) {
  image.interlace = PNG_INTERLACE_ADAM7;
  return image;
}

}  // namespace

// A table of images: bit depths 1-16, every colour type, interlaced and not,
// one pixel, one row, one column, several IDAT chunks, a palette too short
// for its indexes (libpng fails after the image data), and the window sizes
// -zw may set, including the ones libpng narrows for small images.
TEST(FilteredRows, SameTrialsAsLibpngWriter) {
  struct image_case {
    const char* name;
    test_image image;
  };
  test_image short_palette = palette_image(30, 20, 8, 9);
  short_palette.palette.resize(12);
  std::vector<image_case> cases = {
      {"rgb8", noise_image(40, 30, 8, PNG_COLOR_TYPE_RGB, 1)},
      {"rgba16 interlaced", interlaced(noise_image(17, 9, 16, PNG_COLOR_TYPE_RGB_ALPHA, 2))},
      {"grey1 interlaced", interlaced(noise_image(33, 7, 1, PNG_COLOR_TYPE_GRAY, 3))},
      {"grey2", noise_image(13, 11, 2, PNG_COLOR_TYPE_GRAY, 4)},
      {"grey4 interlaced", interlaced(noise_image(9, 10, 4, PNG_COLOR_TYPE_GRAY, 5))},
      {"grey-alpha16", noise_image(12, 12, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 6)},
      {"palette1 one pixel", palette_image(1, 1, 1, 7)},
      {"palette8 interlaced 5x5", interlaced(palette_image(5, 5, 8, 8))},
      {"palette4 interlaced", interlaced(palette_image(21, 17, 4, 10))},
      {"palette2", palette_image(50, 3, 2, 11)},
      {"one column rgb", noise_image(1, 40, 8, PNG_COLOR_TYPE_RGB, 12)},
      {"one row grey", noise_image(40, 1, 8, PNG_COLOR_TYPE_GRAY, 13)},
      {"one pixel rgba interlaced", interlaced(noise_image(1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, 14))},
      {"two by three interlaced", interlaced(noise_image(2, 3, 16, PNG_COLOR_TYPE_RGB, 15))},
      {"several IDAT chunks", noise_image(120, 100, 8, PNG_COLOR_TYPE_RGB, 16)},
      {"compressible", zero_image(256, 256, 8, PNG_COLOR_TYPE_RGB_ALPHA)},
      {"palette too short", short_palette},
  };
  engine_capture engine;
  int compared = 0;
  bool failed_at_end = false;
  for (const image_case& c : cases) {
    SCOPED_TRACE(c.name);
    held_image held(c.image);
    const trsf_image_record& image = engine_capture::file().image;
    for (const int window_bits : {0, 8, 9, 12}) {
      SCOPED_TRACE("window bits " + std::to_string(window_bits));
      trsf_settings settings = default_settings();
      settings.window_bits = window_bits;
      // The window affects compression but not filtering, so the other window sizes need just one
      // encoding and no second check of the row filter.
      compared +=
          compare_paths(image, settings, window_bits == 0 ? ENCODINGS : std::vector<trsf_encoding>{{9, 8, 1, 0}},
                        ALL_FILTERS, window_bits == 0);
    }
    const trsf_trial_setup setup = {
        &image, &engine_capture::file().settings, TRSF_MAX_CHUNK_LENGTH, nullptr, nullptr, 1u << 20, nullptr};
    // One more trial for each image, to prove that the table really holds one that fails. Without
    // it the two paths could agree everywhere while the error after the image data went untested.
    failed_at_end |= trsf_run_trial(setup, {9, 8, 0, 0}).outcome == trsf_trial_outcome::failed;
  }
  EXPECT_TRUE(failed_at_end) << "no case reached the error after the image data";
  // An image whose trials complete gives 8 encodings x 6 filters x 4 comparisons = 192 at window 0
  // and 3 x 6 x 4 = 72 at the other windows, 264 together. A sum of 2000 or less means that many
  // trials did not complete.
  EXPECT_GT(compared, 2000);
}

// A cancelled trial starts nothing on either path.
TEST(FilteredRows, CancelledTrialCountsNothing) {
  engine_capture engine;
  held_image held(noise_image(20, 20, 8, PNG_COLOR_TYPE_RGB, 3));
  const trsf_image_record& image = engine_capture::file().image;
  const trsf_settings settings = default_settings();
  const std::atomic<bool> cancelled{true};
  const trsf_trial_setup setup = {&image, &settings, TRSF_MAX_CHUNK_LENGTH, nullptr, &cancelled, 1u << 20, nullptr};
  trsf_filtered_rows rows;
  // The rows must be made although the setup is already cancelled; it is the trial that has to
  // honour the flag.
  ASSERT_TRUE(trsf_make_filtered_rows(setup, 5, &rows));
  const trsf_trial_result result = trsf_run_trial_on_rows(setup, {9, 8, 0, 5}, rows);
  EXPECT_EQ(result.outcome, trsf_trial_outcome::abandoned);
  // Both counts are unsigned, so a sum of zero means that each of them is zero.
  EXPECT_EQ(result.idat_size + result.palette_bytes, 0u);
  expect_same_result(trsf_run_trial(setup, {9, 8, 0, 5}), result);
}

namespace {

// Returns full paths, sorted because readdir gives no fixed order. A directory that cannot be
// opened gives an empty list, which lets the test skip. Names starting with x are left out, and
// the length check drops a file called just ".png".
std::vector<std::string> png_files(const std::string& dir, off_t max_size) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      struct stat st;
      const std::string path = dir + "/" + name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 && name[0] != 'x' &&
          stat(path.c_str(), &st) == 0 && st.st_size <= max_size)
        names.push_back(path);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// The corpus read as the pipeline reads it (reductions included): the
// PngSuite with every filter choice and strategy, the benchmark images of
// at most 40 KB with the default plan's.
TEST(FilteredRowsCorpus, PngSuiteAndBenchSameTrialsAsLibpngWriter) {
  const std::string corpus = TERSIFY_CORPUS;
  const std::vector<std::string> suite = png_files(corpus + "/pngsuite", 1 << 30);
  const std::vector<std::string> bench = png_files(corpus + "/bench", 40000);
  if (suite.empty() && bench.empty()) GTEST_SKIP() << "no corpus in " << corpus;
  int files = 0;
  for (const bool is_bench : {false, true}) {
    for (const std::string& path : is_bench ? bench : suite) {
      SCOPED_TRACE(path);
      trsf_settings settings = default_settings();
      settings.force = 1;
      // A new capture for each file, so that the status and counters of one image do not reach the
      // next.
      engine_capture engine(settings);
      std::FILE* input = std::fopen(path.c_str(), "rb");
      ASSERT_NE(input, nullptr);
      bool read = true;
      try {
        trsf_read_file(engine_capture::file(), input);
      } catch (const trsf_error&) {
        // A file the reader refuses is no failure of this test. The flag postpones the skip until
        // the input has been closed.
        read = false;
      }
      std::fclose(input);
      if (!read) continue;
      // Counts only files that were read, so the minimum at the end cannot be met by refused ones.
      ++files;
      const trsf_image_record& image = engine_capture::file().image;
      if (is_bench)
        compare_paths(image, engine_capture::file().settings, {{9, 8, 0, 0}, {9, 8, 1, 0}, {1, 8, 2, 0}, {9, 8, 3, 0}},
                      {0, 5}, false);
      else
        compare_paths(image, engine_capture::file().settings, {{9, 8, 0, 0}, {9, 8, 1, 0}, {1, 8, 2, 0}, {9, 8, 3, 0}},
                      ALL_FILTERS, true);
      // This image was filled by trsf_read_file and not by a held_image, so it is released by
      // hand, after the last use of the reference to it.
      trsf_release_image(&engine_capture::file().image);
    }
  }
  EXPECT_GT(files, 100);
}
