// The trial search on several threads against one, and the output written
// from the winner's kept image data against the output encoded again.
#include "engine/search/trial.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/read/read.h"
#include "engine/file.h"
#include "engine/trap.h"
#include "engine/search/trials.h"
#include "engine/output/write.h"
#include "support/engine_capture.h"
#include "support/pixels.h"
#include "support/scratch.h"
#include "support/write_fixtures.h"

namespace {

void start_png_file(uint64_t in_idat_size) {
  trsf_file_stats& stats = engine_capture::file().stats;
  stats.status |= TRSF_STATUS_PNG_FILE | TRSF_STATUS_PNG_STREAM | TRSF_STATUS_PNG_SIGNATURE;
  stats.in_idat_size = in_idat_size;
}

// Raw chunks for the held image: one before PLTE, one empty one after IDAT
// (libpng warns about writing it).
void add_raw_chunks() {
  trsf_image_record& image = engine_capture::file().image;
  image.unknowns = static_cast<png_unknown_chunkp>(std::calloc(2, sizeof(png_unknown_chunk)));
  image.num_unknowns = 2;
  std::memcpy(image.unknowns[0].name, "teXt", 5);
  image.unknowns[0].data = static_cast<png_bytep>(std::malloc(5));
  std::memcpy(image.unknowns[0].data, "hello", 5);
  image.unknowns[0].size = 5;
  image.unknowns[0].location = PNG_HAVE_IHDR;
  std::memcpy(image.unknowns[1].name, "zeRo", 5);
  image.unknowns[1].location = PNG_AFTER_IDAT;
}

// Writes the held image to a file with `write` and returns the file's bytes
// and what was printed meanwhile.
struct written_file {
  std::string bytes, transcript;
  uint64_t out_idat_size, out_file_size;
};

template <typename Write>
written_file write_with(const scratch_dir& dir, const char* name, Write write) {
  const std::string path = dir.file(name);
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw std::runtime_error("cannot open " + path);
  const size_t printed = engine_capture::output().size();
  try {
    trsf_stream_sink sink(stream);
    write(engine_capture::file(), &sink);
  } catch (...) {
    std::fclose(stream);
    throw;
  }
  std::fclose(stream);
  const trsf_file_stats& stats = engine_capture::file().stats;
  return {read_file(path), engine_capture::output().substr(printed), stats.out_idat_size, stats.out_file_size};
}

void write_again(trsf_file& file, trsf_sink* sink) {
  const trsf_file_stats& s = file.stats;
  trsf_write_output(file, sink, s.best_zc, s.best_zm, s.best_zs, s.best_f);
}

// Everything the search shows and decides, and the file it leads to.
struct search_outcome {
  std::string transcript;  // with progress reports
  std::string error;       // a failure that ended the search
  uint32_t status;
  int zc, zm, zs, f;
  uint64_t best_idat_size;
  bool kept;
  written_file output;
};

struct search_case {
  const char* name;
  test_image image;
  int level;
  trsf_rangeset strategies, filters;
  int full, verbose;
  uint64_t png_idat_size;  // 0: a converted input, whose data must be encoded
  bool raw_chunks;
};

search_outcome run_search(const search_case& c, int threads, const scratch_dir& dir) {
  trsf_settings settings = default_settings();
  settings.optimization_level = c.level;
  settings.strategies = c.strategies;
  settings.filters = c.filters;
  settings.full = c.full;
  settings.verbose = c.verbose;
  settings.threads = threads;
  engine_capture engine(settings);
  engine_capture::record_progress() = true;
  held_image held(c.image);
  if (c.raw_chunks) add_raw_chunks();
  if (c.png_idat_size > 0) start_png_file(c.png_idat_size);
  else engine_capture::file().stats.status |= TRSF_STATUS_NEW_IDAT;

  search_outcome out{};
  try {
    trsf_plan_trials(engine_capture::file());
    trsf_run_trials(engine_capture::file());
    trsf_select_params(engine_capture::file());
  } catch (const trsf_error& error) {
    out.error = error.message;
  }
  const trsf_file_stats& s = engine_capture::file().stats;
  out.transcript = engine_capture::output();
  out.status = s.status;
  out.zc = s.best_zc, out.zm = s.best_zm, out.zs = s.best_zs, out.f = s.best_f;
  out.best_idat_size = s.best_idat_size;
  out.kept = engine_capture::file().kept.valid;
  if (out.error.empty() && (s.status & TRSF_STATUS_NEW_IDAT)) {
    out.output = write_with(dir, ("best" + std::to_string(threads) + ".png").c_str(), trsf_write_best);
    if (out.kept) {
      // The kept data gives the file that encoding again gives, with the
      // same warnings.
      const written_file again = write_with(dir, "again.png", write_again);
      EXPECT_EQ(out.output.bytes, again.bytes);
      EXPECT_EQ(out.output.transcript, again.transcript);
      EXPECT_EQ(out.output.out_idat_size, again.out_idat_size);
      EXPECT_EQ(out.output.out_file_size, again.out_file_size);
    }
    test_image decoded;
    EXPECT_TRUE(load_png_image(out.output.bytes, &decoded));
    EXPECT_EQ(decoded.rows, c.image.rows) << "pixels differ";
  }
  return out;
}

test_image broken_header_image() {
  test_image image = noise_image(16, 16, 8, PNG_COLOR_TYPE_RGB, 2);
  image.bit_depth = 3;  // libpng refuses the header of every trial
  return image;
}

}  // namespace

// At 8 threads the search prints, reports and chooses exactly what it does
// at 1, and the output file is the same; ties, abandonment, -full, -v, a
// file no trial beats, a single trial and a failing trial included.
TEST(ParallelSearch, SameTranscriptChoiceAndFileAsOneThread) {
  const std::vector<search_case> cases = {
      {"noise RGB -o4", noise_image(120, 90, 8, PNG_COLOR_TYPE_RGB, 7), 4, 0, 0, 0, 0, 0, true},
      {"4-bit palette, png", palette_image(200, 150, 4, 5), -1, 0, 0, 0, 0, 1000000, true},
      {"no trial beats the input", noise_image(60, 40, 8, PNG_COLOR_TYPE_RGB, 3), -1, 0, 0, 0, 0, 100, false},
      {"no trial beats the input -v", noise_image(60, 40, 8, PNG_COLOR_TYPE_RGB, 3), -1, 0, 0, 0, 1, 100, false},
      {"tie: strategy 0 then 1", zero_image(64, 64, 8, PNG_COLOR_TYPE_GRAY), -1, 0x3, 0x1, 0, 0, 1000000, false},
      {"tie: strategy 2 then 3", no_run_image(64, 64), -1, 0xC, 0x1, 0, 0, 1000000, false},
      {"-full", noise_image(90, 70, 8, PNG_COLOR_TYPE_RGB, 21), 4, 0, 0, 1, 0, 0, false},
      {"-v -o5 palette", palette_image(120, 100, 8, 9), 5, 0, 0, 0, 1, 0, false},
      {"single planned trial, converted", noise_image(30, 20, 8, PNG_COLOR_TYPE_RGB, 12), 1, 0, 0, 0, 0, 0, true},
      {"single planned trial, png", noise_image(30, 20, 8, PNG_COLOR_TYPE_RGB, 12), 1, 0, 0, 0, 0, 1000000, true},
      {"every trial fails", broken_header_image(), -1, 0, 0, 0, 0, 0, false},
  };
  for (const search_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_dir dir;
    const search_outcome one = run_search(c, 1, dir);
    const search_outcome eight = run_search(c, 8, dir);
    EXPECT_EQ(eight.transcript, one.transcript);
    EXPECT_EQ(eight.error, one.error);
    EXPECT_EQ(eight.status, one.status);
    EXPECT_EQ(std::vector<int>({eight.zc, eight.zm, eight.zs, eight.f}),
              std::vector<int>({one.zc, one.zm, one.zs, one.f}));
    EXPECT_EQ(eight.best_idat_size, one.best_idat_size);
    EXPECT_EQ(eight.kept, one.kept);
    EXPECT_EQ(eight.output.bytes, one.output.bytes);
    EXPECT_EQ(eight.output.transcript, one.output.transcript);
    if (one.transcript.find("Trying:") != std::string::npos)
      EXPECT_NE(one.transcript.find("<progress 0/"), std::string::npos);
  }
}

// The fixtures above reach the paths they are meant for.
TEST(ParallelSearch, FixturesReachTheirPaths) {
  scratch_dir dir;
  const search_case noise = {"noise", noise_image(120, 90, 8, PNG_COLOR_TYPE_RGB, 7), 4, 0, 0, 0, 0, 0, true};
  const search_outcome kept = run_search(noise, 8, dir);
  EXPECT_TRUE(kept.kept);
  EXPECT_NE(kept.output.transcript.find("Warning: Writing zero-length unknown chunk\n"), std::string::npos);

  const search_case failing = {"fails", broken_header_image(), -1, 0, 0, 0, 0, 0, false};
  const search_outcome failed = run_search(failing, 8, dir);
  EXPECT_EQ(failed.error, "Invalid IHDR data");
  // The first trial's line, its warnings, and nothing after it.
  EXPECT_EQ(failed.transcript.rfind("  zc = "), failed.transcript.find("  zc = "));
  EXPECT_NE(failed.transcript.find("Warning: "), std::string::npos);
}

// Above the memory cap the winner's data is not kept and the output is
// encoded again; the file is the same either way.
TEST(TrialResult, DataKeptOnlyWithinTheCap) {
  engine_capture engine;
  held_image held(noise_image(50, 40, 8, PNG_COLOR_TYPE_RGB, 4));
  const trsf_image_record& image = engine_capture::file().image;
  EXPECT_EQ(trsf_keep_limit(image), 40u * 151 + 40u * 151 / 8);
  trsf_settings settings = default_settings();
  const trsf_encoding encoding = {9, 8, 1, 5};
  const uint64_t size = idat_size_of(reference_encoding(noise_image(50, 40, 8, PNG_COLOR_TYPE_RGB, 4), 9, 8, 1, 5));
  for (const size_t limit : {size_t(size), size_t(size - 1)}) {
    const trsf_trial_setup setup = {&image, &settings, 2147483647, nullptr, nullptr, limit};
    const trsf_trial_result result = trsf_run_trial(setup, encoding);
    EXPECT_EQ(result.outcome, trsf_trial_outcome::completed);
    EXPECT_EQ(result.idat_size, size);
    EXPECT_EQ(result.data_kept, limit == size);
    EXPECT_EQ(result.idat_data.size(), limit == size ? size : 0u);
  }
  // A threshold one byte short abandons it; a cancelled trial does not start.
  const trsf_trial_setup tight = {&image, &settings, size - 1, nullptr, nullptr, 1u << 20};
  EXPECT_EQ(trsf_run_trial(tight, encoding).outcome, trsf_trial_outcome::abandoned);
  const std::atomic<bool> cancelled{true};
  const trsf_trial_setup stopped = {&image, &settings, 2147483647, nullptr, &cancelled, 1u << 20};
  const trsf_trial_result none = trsf_run_trial(stopped, encoding);
  EXPECT_EQ(none.outcome, trsf_trial_outcome::abandoned);
  EXPECT_EQ(none.palette_bytes + none.idat_size, 0u);
}

namespace {

std::vector<std::string> png_files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0 && name[0] != 'x')
        names.push_back(dir + "/" + name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Reads the file as the pipeline does (reductions included), searches with
// -force at 4 threads, and writes the output both from the kept data and by
// encoding again. Returns whether the kept data was used.
bool kept_equals_encoded(const std::string& path, const scratch_dir& dir) {
  trsf_settings settings = default_settings();
  settings.force = 1;
  settings.threads = 4;
  engine_capture engine(settings);
  engine_capture::file().stats = trsf_file_stats{};
  engine_capture::file().stats.status |= TRSF_STATUS_NEW_IDAT;
  std::FILE* input = std::fopen(path.c_str(), "rb");
  if (input == nullptr) throw std::runtime_error("cannot open " + path);
  try {
    trsf_read_file(engine_capture::file(), input);
  } catch (const trsf_error&) {
    std::fclose(input);
    trsf_release_image(&engine_capture::file().image);
    return false;  // refused by the read step: nothing to write
  }
  std::fclose(input);
  bool kept = false;
  try {
    trsf_plan_trials(engine_capture::file());
    trsf_run_trials(engine_capture::file());
    trsf_select_params(engine_capture::file());
    kept = engine_capture::file().kept.valid;
    if (kept) {
      const written_file from_kept = write_with(dir, "kept.png", trsf_write_best);
      const written_file again = write_with(dir, "again.png", write_again);
      EXPECT_EQ(from_kept.bytes, again.bytes);
      EXPECT_EQ(from_kept.transcript, again.transcript);
      rgba_image in_pixels, out_pixels;
      EXPECT_TRUE(decode_png(read_file(path), &in_pixels));
      EXPECT_TRUE(decode_png(from_kept.bytes, &out_pixels));
      EXPECT_TRUE(in_pixels == out_pixels) << "pixels differ";
    }
  } catch (...) {
    trsf_release_image(&engine_capture::file().image);
    engine_capture::file().kept = trsf_kept_idat{};
    throw;
  }
  trsf_release_image(&engine_capture::file().image);
  engine_capture::file().kept = trsf_kept_idat{};
  return kept;
}

}  // namespace

TEST(KeptDataCorpus, PngSuiteAndBenchWriteWhatEncodingAgainWrites) {
  const std::string corpus = TERSIFY_CORPUS;
  std::vector<std::string> files = png_files(corpus + "/pngsuite");
  for (const std::string& file : png_files(corpus + "/bench")) files.push_back(file);
  if (files.empty()) GTEST_SKIP() << "no corpus in " << corpus;
  scratch_dir dir;
  int kept = 0;
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    if (kept_equals_encoded(file, dir)) ++kept;
  }
  EXPECT_GT(kept, static_cast<int>(files.size()) * 9 / 10);
}
