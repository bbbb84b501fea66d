/*
 * Drives the search through trsf_plan_trials, trsf_run_trials and trsf_select_params and checks
 * the sets, threshold, transcript and choice they leave behind. A typical test fills the settings,
 * constructs an engine_capture with them, puts an image in place with held_image and marks the
 * file as converted or as a PNG input, in that order, because the plan reads this state. The steps
 * communicate through the stats of engine_capture::file(). Transcripts are compared literally or
 * parsed back, and sizes are checked against encodings made outside the engine's writer. The
 * corpus tests repeat this on image files and decode what is written.
 */
#include "engine/search/trials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/trap.h"
#include "engine/output/write.h"
#include "support/engine_capture.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/scratch.h"
#include "support/write_fixtures.h"

namespace {

// One more than the largest chunk length, 2147483647, so it cannot be mistaken for the size of a
// completed trial. As a starting value for std::min it gives way to any real size.
constexpr uint64_t NO_TRIAL = 2147483648;

struct combination {
  int zc, zm, zs, f;
  bool operator==(const combination& o) const { return zc == o.zc && zm == o.zm && zs == o.zs && f == o.f; }
};

// Must match the engine's output byte for byte, as the tests compare whole transcripts with it. It
// carries no line end, because what follows depends on how the trial went: a size, a progress
// report or an abandonment mark.
std::string trial_line(const combination& c) {
  char text[64];
  std::snprintf(text, sizeof text, "  zc = %d  zm = %d  zs = %d  f = %d", c.zc, c.zm, c.zs, c.f);
  return text;
}

std::string size_text(uint64_t size) { return "\t\tIDAT size = " + std::to_string(size) + "\n"; }

// Returns a copy, so a choice can be carried over from one engine_capture to the next, as the
// tests that compare a full run with an abandoning one do.
combination chosen() {
  const trsf_file_stats& s = engine_capture::file().stats;
  return {s.best_zc, s.best_zm, s.best_zs, s.best_f};
}

// The default plan on an 8-bit truecolour image, in the order documented
// for the search.
const std::vector<combination> DEFAULT_ORDER = {{9, 8, 0, 0}, {9, 8, 1, 0}, {1, 8, 2, 0}, {9, 8, 3, 0},
                                                {9, 8, 0, 5}, {9, 8, 1, 5}, {1, 8, 2, 5}, {9, 8, 3, 5}};

// One trial as the transcript shows it: its combination and its size, or
// 2^31 when it was abandoned.
struct reported_trial {
  combination params;
  uint64_t size;
};

// Reads the trial lines back from the captured output (after "\nTrying:\n").
std::vector<reported_trial> parse_trials(const std::string& output) {
  std::vector<reported_trial> trials;
  size_t at = output.find("\nTrying:\n");
  if (at == std::string::npos) return trials;
  // Skips the 9 characters of the heading, both line ends included, to stand on the first trial
  // line.
  at += 9;
  for (;;) {
    reported_trial t{};
    // Filled by %n with the number of characters read. %n does not count as a conversion, so a
    // complete line returns 4 and not 5.
    int used = 0;
    // This is also how the loop ends normally: sscanf returns EOF at the end of the text and 0 at
    // other text, such as the "<-31>" that erases the last line.
    if (std::sscanf(output.c_str() + at, "  zc = %d  zm = %d  zs = %d  f = %d%n", &t.params.zc, &t.params.zm,
                    &t.params.zs, &t.params.f, &used) != 4)
      break;
    at += static_cast<size_t>(used);
    unsigned long long size;
    if (output.compare(at, 4, "<13>") == 0) {
      t.size = NO_TRIAL;
      at += 4;
    } else if (output.compare(at, 15, "\t\tIDAT too big\n") == 0) {
      t.size = NO_TRIAL;
      at += 15;
    } else if (std::sscanf(output.c_str() + at, "\t\tIDAT size = %llu\n%n", &size, &used) == 1) {
      t.size = size;
      // The line end in the format matches any run of white space, so it also takes the two blanks
      // that open the next trial line. That does no harm, because the blanks at the start of the
      // trial format match nothing just as well.
      at += static_cast<size_t>(used);
    } else {
      // A combination without a known ending is dropped and parsing stops. A progress report after
      // the combination would lead here too, so callers must leave record_progress off. They
      // compare the number of trials returned with the number planned, which exposes an early
      // stop.
      break;
    }
    trials.push_back(t);
  }
  return trials;
}

// Encodes the whole image again at each call, independently of the engine's stats, so it can be
// used before, during or after a search.
uint64_t reference_size(const test_image& image, const combination& c, int window_bits = 0) {
  return idat_size_of(reference_encoding(image, c.zc, c.zm, c.zs, c.f, window_bits));
}

// Starts a file whose image data must be encoded anyway (as for a converted
// input): no threshold from the input.
void start_converted_file() { engine_capture::file().stats.status |= TRSF_STATUS_NEW_IDAT; }

// Starts a PNG input whose own image data may stay.
void start_png_file(uint64_t in_idat_size, uint32_t in_palette_bytes) {
  trsf_file_stats& stats = engine_capture::file().stats;
  // TRSF_STATUS_NEW_IDAT stays clear, and that is what lets the plan take the input's sizes as the
  // threshold. The flags are added to those present, so a test may set TRSF_STATUS_NEW_IDAT as
  // well.
  stats.status |= TRSF_STATUS_PNG_FILE | TRSF_STATUS_PNG_STREAM | TRSF_STATUS_PNG_SIGNATURE;
  stats.in_idat_size = in_idat_size;
  stats.in_palette_bytes = in_palette_bytes;
}

// Stops short of trsf_select_params, so the captured output ends with the trials and the status
// still says what the test set. Errors from either step pass through to the caller.
void search() {
  trsf_plan_trials(engine_capture::file());
  trsf_run_trials(engine_capture::file());
}

}  // namespace

TEST(PlanTrials, SetsAndCountByLevelUserSetsAndImageKind) {
  // The pixels do not matter here, only the kind of image: at level 1 truecolour and 16-bit grey
  // get strategy 1 with filter 5, while palette and 2-bit grey get strategy 0 with filter 0.
  const test_image truecolour = zero_image(4, 4, 8, PNG_COLOR_TYPE_RGB);
  const test_image grey16 = zero_image(4, 4, 16, PNG_COLOR_TYPE_GRAY);
  const test_image palette = palette_image(4, 4, 8, 1);
  const test_image grey2 = zero_image(4, 4, 2, PNG_COLOR_TYPE_GRAY);
  struct plan_case {
    const char* name;
    int level;
    // Bit n stands for the value n, so 0x200 is level 9 and 0x21 is filters 0 and 5. A user set of
    // 0 means that the user chose nothing.
    trsf_rangeset zc, zm, zs, f;  // user sets
    const test_image* image;
    trsf_rangeset zc_set, zm_set, zs_set, f_set;
    // Strategies 2 and 3 count one compression level each, however many the set holds. For -o6
    // that is (9 + 9 + 1 + 1) x 1 memory level x 6 filters = 120, not 9 x 4 x 6 = 216. For -o3
    // -zc1 it is (2 + 2 + 1 + 1) x 2 x 2 = 24.
    int trials;
  };
  const std::vector<plan_case> cases = {
      {"default", -1, 0, 0, 0, 0, &truecolour, 0x200, 0x100, 0xF, 0x21, 8},
      {"default, palette", -1, 0, 0, 0, 0, &palette, 0x200, 0x100, 0xF, 0x21, 8},
      {"-o0", 0, 0, 0, 0, 0, &truecolour, 0x200, 0x100, 0x2, 0x20, 1},
      {"-o1 truecolour", 1, 0, 0, 0, 0, &truecolour, 0x200, 0x100, 0x2, 0x20, 1},
      {"-o1 16-bit grey", 1, 0, 0, 0, 0, &grey16, 0x200, 0x100, 0x2, 0x20, 1},
      {"-o1 palette", 1, 0, 0, 0, 0, &palette, 0x200, 0x100, 0x1, 0x01, 1},
      {"-o1 2-bit grey", 1, 0, 0, 0, 0, &grey2, 0x200, 0x100, 0x1, 0x01, 1},
      {"-o3", 3, 0, 0, 0, 0, &truecolour, 0x200, 0x300, 0xF, 0x21, 16},
      {"-o4", 4, 0, 0, 0, 0, &truecolour, 0x200, 0x100, 0xF, 0x3F, 24},
      {"-o5", 5, 0, 0, 0, 0, &truecolour, 0x200, 0x300, 0xF, 0x3F, 48},
      {"-o6", 6, 0, 0, 0, 0, &truecolour, 0x3FE, 0x100, 0xF, 0x3F, 120},
      {"-o7", 7, 0, 0, 0, 0, &truecolour, 0x3FE, 0x300, 0xF, 0x3F, 240},
      {"-o99 is -o7", 99, 0, 0, 0, 0, &truecolour, 0x3FE, 0x300, 0xF, 0x3F, 240},
      {"-o3 -zc1: union", 3, 0x2, 0, 0, 0, &truecolour, 0x202, 0x300, 0xF, 0x21, 24},
      {"-zc1 alone", -1, 0x2, 0, 0, 0, &truecolour, 0x002, 0x100, 0xF, 0x21, 8},
      // The filter set is still the default level's, so strategy 3 is tried twice.
      {"-zs3 -zc1", -1, 0x2, 0, 0x8, 0, &truecolour, 0x002, 0x100, 0x8, 0x21, 2},
      {"-zs3 -zc1 -f5", -1, 0x2, 0, 0x8, 0x20, &truecolour, 0x002, 0x100, 0x8, 0x20, 1},
      {"-zs2 -f0-5 alone", -1, 0, 0, 0x4, 0x3F, &truecolour, 0x200, 0x100, 0x4, 0x3F, 6},
      {"-o1 -zm1-9 -zs0,1", 1, 0, 0x3FE, 0x3, 0, &palette, 0x200, 0x3FE, 0x3, 0x01, 18},
      {"out-of-mask members dropped", -1, 0x3FF, 0x501, 0x1F, 0xFF, &truecolour, 0x3FE, 0x100, 0xF, 0x3F, 120},
  };
  for (const plan_case& c : cases) {
    SCOPED_TRACE(c.name);
    trsf_settings settings = default_settings();
    settings.optimization_level = c.level;
    settings.compression_levels = c.zc;
    settings.memory_levels = c.zm;
    settings.strategies = c.zs;
    settings.filters = c.f;
    engine_capture engine(settings);
    held_image held(*c.image);
    // The stats hold no input size here, and a PNG input without one ends the plan with "No IDAT
    // in input"; a converted file is planned all the same.
    start_converted_file();
    trsf_plan_trials(engine_capture::file());
    const trsf_file_stats& stats = engine_capture::file().stats;
    EXPECT_EQ(stats.zc_set, c.zc_set);
    EXPECT_EQ(stats.zm_set, c.zm_set);
    EXPECT_EQ(stats.zs_set, c.zs_set);
    EXPECT_EQ(stats.f_set, c.f_set);
    EXPECT_EQ(stats.trial_count, c.trials);
  }
}

// A user set with no member inside its mask ends the file, with or without
// an optimization level.
TEST(PlanTrials, UserSetOutOfRange) {
  // Each case spoils one set and leaves the others at 0. Filters 6 and 7, for example, are 0xC0,
  // and nothing of that is left under the mask 0x3F. Such an emptied set has to be told apart from
  // a set that was 0 from the start, which gets the defaults.
  struct range_case {
    const char* name;
    int level;
    trsf_rangeset zc, zm, zs, f;
  };
  for (const range_case& c : std::vector<range_case>{{"-zc10", -1, 1u << 10, 0, 0, 0},
                                                     {"-zc0", -1, 1u << 0, 0, 0, 0},
                                                     {"-o5 -zm10", 5, 0, 1u << 10, 0, 0},
                                                     {"-zs4", -1, 0, 0, 1u << 4, 0},
                                                     {"-o1 -f6-7", 1, 0, 0, 0, 0xC0}}) {
    SCOPED_TRACE(c.name);
    trsf_settings settings = default_settings();
    settings.optimization_level = c.level;
    settings.compression_levels = c.zc;
    settings.memory_levels = c.zm;
    settings.strategies = c.zs;
    settings.filters = c.f;
    engine_capture engine(settings);
    held_image held(zero_image(4, 4, 8, PNG_COLOR_TYPE_RGB));
    start_converted_file();
    try {
      trsf_plan_trials(engine_capture::file());
      // Without this a plan that returned normally would skip the catch block and pass unnoticed.
      ADD_FAILURE() << "accepted";
    } catch (const trsf_error& error) {
      EXPECT_EQ(error.message, "Iteration parameter(s) out of range");
    }
  }
}

// The abandonment threshold: the input's IDAT, PLTE and tRNS together when
// the input's data may stay, else the largest chunk length.
TEST(PlanTrials, Threshold) {
  struct threshold_case {
    const char* name;
    bool new_idat, full;
    uint64_t in_idat;
    uint32_t in_palette;
    uint64_t expected;
  };
  for (const threshold_case& c :
       std::vector<threshold_case>{{"png input", false, false, 1000, 0, 1000},
                                   {"png input with PLTE and tRNS", false, false, 1000, 792, 1792},
                                   {"must be encoded", true, false, 1000, 792, 2147483647},
                                   {"-full", false, true, 1000, 792, 2147483647},
                                   {"converted, no IDAT", true, false, 0, 0, 2147483647}}) {
    SCOPED_TRACE(c.name);
    trsf_settings settings = default_settings();
    settings.full = c.full;
    engine_capture engine(settings);
    held_image held(zero_image(4, 4, 8, PNG_COLOR_TYPE_RGB));
    start_png_file(c.in_idat, c.in_palette);
    // Added on top of the PNG input's state to show that the flag overrides the sizes: 1000 + 792
    // would give 1792, but the expected threshold is the largest chunk length.
    if (c.new_idat) engine_capture::file().stats.status |= TRSF_STATUS_NEW_IDAT;
    trsf_plan_trials(engine_capture::file());
    EXPECT_EQ(engine_capture::file().stats.max_idat_size, c.expected);
  }
}

TEST(Trials, InternalErrors) {
  const test_image image = zero_image(8, 8, 8, PNG_COLOR_TYPE_RGB);
  // Runs one step on a fresh capture, so the state a case spoils does not reach the next. The step
  // is a plain function pointer, which only a lambda without captures converts to; that is why the
  // steps fetch the file through engine_capture::file(). A step that does not throw yields
  // "(none)" and fails the comparison.
  auto panic_of = [&](void (*step)(trsf_file_stats*)) -> std::string {
    engine_capture engine;
    held_image held(image);
    start_png_file(100, 0);
    try {
      step(&engine_capture::file().stats);
    } catch (const trsf_internal_error& panic) {
      return panic.message;
    }
    return "(none)";
  };
  EXPECT_EQ(panic_of([](trsf_file_stats* s) {
              s->in_idat_size = 0;
              trsf_plan_trials(engine_capture::file());
            }),
            "No IDAT in input");
  EXPECT_EQ(panic_of([](trsf_file_stats*) { trsf_run_trials(engine_capture::file()); }), "Iterations not initialized");
  // Lowering the count after planning leaves the sets as they were, so the combinations they give
  // no longer agree with the number planned.
  EXPECT_EQ(panic_of([](trsf_file_stats* s) {
              trsf_plan_trials(engine_capture::file());
              s->trial_count -= 1;
              trsf_run_trials(engine_capture::file());
            }),
            "Inconsistent iteration counter");
}

TEST(Trials, IdatLimit) {
  engine_capture engine;
  EXPECT_NO_THROW(trsf_check_idat_limit(0));
  EXPECT_NO_THROW(trsf_check_idat_limit(2147483647));
  try {
    // The smallest size refused, one more than the value accepted just above.
    trsf_check_idat_limit(2147483648u);
    ADD_FAILURE() << "2^31 accepted";
  } catch (const trsf_error& error) {
    EXPECT_EQ(error.message, "IDAT sizes larger than the maximum chunk size are currently unsupported");
  }
}

// Under -full the default plan runs its 8 combinations in the documented
// order with progress before each encoding, every line carries its size,
// and each size is the one libpng and zlib give for the same rows outside
// the engine's writer. The best is the smallest.
TEST(RunTrials, DefaultPlanOrderAndSizesUnderFull) {
  const test_image image = noise_image(90, 70, 8, PNG_COLOR_TYPE_RGB, 21);
  trsf_settings settings = default_settings();
  settings.full = 1;
  engine_capture engine(settings);
  engine_capture::record_progress() = true;
  held_image held(image);
  start_png_file(1, 0);  // under -full even a tiny input does not stop a trial
  search();

  std::string expected = "\nTrying:\n";
  uint64_t smallest = NO_TRIAL;
  for (size_t i = 0; i < DEFAULT_ORDER.size(); ++i) {
    const uint64_t size = reference_size(image, DEFAULT_ORDER[i]);
    smallest = std::min(smallest, size);
    expected += trial_line(DEFAULT_ORDER[i]) + "<progress " + std::to_string(i) + "/8>" + size_text(size);
  }
  // One more report follows the last trial, so 8 trials give 9 reports, from 0/8 to 8/8.
  expected += "<progress 8/8>";
  EXPECT_EQ(engine_capture::output(), expected);
  EXPECT_EQ(engine_capture::file().stats.best_idat_size, smallest);
  // Compares the size of the choice and not its combination, since two combinations may tie for
  // the smallest.
  EXPECT_EQ(reference_size(image, chosen()), smallest);
}

// Without -full, a trial is abandoned exactly when its size passes the best
// so far; the sizes shown are right, and the choice is the one -full makes.
TEST(RunTrials, AbandonmentKeepsTheResultOfFull) {
  for (const test_image& image : {noise_image(90, 70, 8, PNG_COLOR_TYPE_RGB, 22), palette_image(200, 150, 4, 5)}) {
    // Declared outside the inner loop because the second pass is checked against what the first
    // one stores. The full run must therefore come first.
    combination full_choice{};
    uint64_t full_best = 0;
    for (const int full : {1, 0}) {
      trsf_settings settings = default_settings();
      settings.full = full;
      settings.optimization_level = 4;  // 24 trials
      engine_capture engine(settings);
      held_image held(image);
      // A converted file sets no threshold of its own, so abandonment depends only on earlier
      // trials and the running best below can start at NO_TRIAL.
      start_converted_file();
      search();
      const std::vector<reported_trial> trials = parse_trials(engine_capture::output());
      ASSERT_EQ(trials.size(), 24u);
      uint64_t best = NO_TRIAL;
      int abandoned = 0;
      for (const reported_trial& t : trials) {
        SCOPED_TRACE(trial_line(t.params));
        const uint64_t size = reference_size(image, t.params);
        if (t.size == NO_TRIAL) {
          // Strictly greater, because an equal size may still win under the tie rule. With a best
          // of 1000, a trial of 1000 has to finish and one of 1001 may be cut off.
          EXPECT_GT(size, best) << "abandoned a trial that could still win";
          ++abandoned;
        } else {
          EXPECT_EQ(t.size, size);
          if (!full) {
            EXPECT_LE(size, best) << "completed a trial that had already lost";
          }
        }
        // Uses the reference size for abandoned trials too. They were just checked to be larger
        // than the best, so they leave it unchanged.
        best = std::min(best, size);
      }
      if (full) {
        EXPECT_EQ(abandoned, 0);
        full_choice = chosen();
        full_best = engine_capture::file().stats.best_idat_size;
      } else {
        // If no trial lost, the comparison with the full run would say nothing about abandonment.
        EXPECT_GT(abandoned, 0) << "the fixture should make some trials lose";
        EXPECT_TRUE(chosen() == full_choice);
        EXPECT_EQ(engine_capture::file().stats.best_idat_size, full_best);
      }
    }
  }
}

// A PNG input that no trial beats: each trial stops at its first IDAT chunk
// header, quietly overwritten by the next line (the last one erased), or
// kept on its own line under -v; nothing is selected.
TEST(RunTrials, EveryTrialAbandonedTranscript) {
  const test_image image = noise_image(40, 30, 8, PNG_COLOR_TYPE_RGB, 3);
  for (const int verbose : {0, 1}) {
    SCOPED_TRACE(verbose ? "verbose" : "quiet");
    trsf_settings settings = default_settings();
    settings.verbose = verbose;
    engine_capture engine(settings);
    held_image held(image);
    // Ten bytes become the threshold, far less than any encoding of this noise needs, so no trial
    // completes.
    start_png_file(10, 0);
    search();
    trsf_select_params(engine_capture::file());
    std::string expected = "\nTrying:\n";
    for (const combination& c : DEFAULT_ORDER) expected += trial_line(c) + (verbose ? "\t\tIDAT too big\n" : "<13>");
    // A trial line with one-digit values has 31 characters: three fields of 8 and one of 7. Only
    // the last line needs this, as the earlier ones are overwritten by their successors; under -v
    // the lines stay.
    if (!verbose) expected += "<-31>";
    EXPECT_EQ(engine_capture::output(), expected);
    // The best size keeps its starting value and the status is not changed, so the input's own
    // image data stays. The selection printed nothing either, or the transcript above would
    // differ.
    EXPECT_EQ(engine_capture::file().stats.best_idat_size, NO_TRIAL);
    EXPECT_FALSE(engine_capture::file().stats.status & TRSF_STATUS_NEW_IDAT);
  }
}

// Equal sizes: the later combination wins unless the best so far has
// strategy 2 or 3. A tie is never abandoned, so every line has its size.
TEST(RunTrials, TieRule) {
  const test_image zeros = zero_image(64, 64, 8, PNG_COLOR_TYPE_GRAY);
  // zlib's strategy 3 looks for runs only and strategy 2 codes literals only. In an image without
  // runs they come to the same data size, which gives a tie between these two.
  const test_image no_runs = no_run_image(64, 64);
  struct tie_case {
    const char* name;
    const test_image* image;
    trsf_rangeset strategies, filters;
    std::vector<combination> trials;  // in search order, all of one size
    combination expected;
  };
  // In the first case the best so far has strategy 0, so the equal second trial replaces it. In
  // the second case the best so far has strategy 2, so the equal trial with strategy 3 does not.
  // The last two cases show that the strategy decides this even when only the filter differs.
  const std::vector<tie_case> cases = {
      {"strategy 0 then 1: the later", &zeros, 0x3, 0x1, {{9, 8, 0, 0}, {9, 8, 1, 0}}, {9, 8, 1, 0}},
      {"strategy 2 then 3: the earlier", &no_runs, 0xC, 0x1, {{1, 8, 2, 0}, {9, 8, 3, 0}}, {1, 8, 2, 0}},
      {"strategy 1, filter 0 then 5: the later", &zeros, 0x2, 0x21, {{9, 8, 1, 0}, {9, 8, 1, 5}}, {9, 8, 1, 5}},
      {"strategy 3, filter 0 then 5: the earlier", &zeros, 0x8, 0x21, {{9, 8, 3, 0}, {9, 8, 3, 5}}, {9, 8, 3, 0}},
  };
  for (const tie_case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint64_t size = reference_size(*c.image, c.trials[0]);
    // Checks the fixture before the engine: if the sizes differed, the smaller would win and the
    // tie rule would not be tested.
    for (const combination& t : c.trials) ASSERT_EQ(reference_size(*c.image, t), size) << "fixture is no tie";
    trsf_settings settings = default_settings();
    settings.strategies = c.strategies;
    settings.filters = c.filters;
    engine_capture engine(settings);
    held_image held(*c.image);
    // An input this large leaves room for both trials, so the result depends on their tie alone.
    start_png_file(1000000, 0);
    search();
    std::string expected = "\nTrying:\n";
    for (const combination& t : c.trials) expected += trial_line(t) + size_text(size);
    EXPECT_EQ(engine_capture::output(), expected);
    EXPECT_TRUE(chosen() == c.expected) << trial_line(chosen());
    EXPECT_EQ(engine_capture::file().stats.best_idat_size, size);
  }
}

// One planned combination: when the image data must be encoded anyway no
// trial runs and each choice is the smallest of its set (the final encoding
// then measures itself); when the input's data may stay, the one trial runs,
// with level 9 under strategy 3 whatever the level set says.
TEST(RunTrials, SinglePlannedTrial) {
  const test_image truecolour = noise_image(30, 20, 8, PNG_COLOR_TYPE_RGB, 12);
  const test_image palette = palette_image(30, 20, 8, 13);
  struct single_case {
    const char* name;
    int level;
    trsf_rangeset zc, zs, f;
    const test_image* image;
    bool converted;
    combination expected;
  };
  for (const single_case& c : std::vector<single_case>{
           {"-o1 truecolour, converted", 1, 0, 0, 0, &truecolour, true, {9, 8, 1, 5}},
           {"-o1 palette, converted", 1, 0, 0, 0, &palette, true, {9, 8, 0, 0}},
           {"-zs3 -zc1 -f5, converted", -1, 0x2, 0x8, 0x20, &truecolour, true, {1, 8, 3, 5}},
           {"-o1 truecolour, png", 1, 0, 0, 0, &truecolour, false, {9, 8, 1, 5}},
           {"-o1 palette, png", 1, 0, 0, 0, &palette, false, {9, 8, 0, 0}},
           {"-zs3 -zc1 -f5, png", -1, 0x2, 0x8, 0x20, &truecolour, false, {9, 8, 3, 5}},
       }) {
    SCOPED_TRACE(c.name);
    trsf_settings settings = default_settings();
    settings.optimization_level = c.level;
    settings.compression_levels = c.zc;
    settings.strategies = c.zs;
    settings.filters = c.f;
    engine_capture engine(settings);
    held_image held(*c.image);
    if (c.converted) start_converted_file();
    else start_png_file(1000000, 0);
    search();
    // The behaviour tested here belongs to plans with one combination; a larger plan would run its
    // trials even for a converted file.
    ASSERT_EQ(engine_capture::file().stats.trial_count, 1);
    EXPECT_TRUE(chosen() == c.expected) << trial_line(chosen());
    // For a converted file not even the heading is printed, and the best size is 0 rather than
    // NO_TRIAL. trsf_select_params tells the two apart: with 0 it prints the parameters without a
    // size, with NO_TRIAL it prints asterisks.
    if (c.converted) {
      EXPECT_EQ(engine_capture::output(), "");
      EXPECT_EQ(engine_capture::file().stats.best_idat_size, 0u);
    } else {
      const uint64_t size = reference_size(*c.image, c.expected);
      EXPECT_EQ(engine_capture::output(), "\nTrying:\n" + trial_line(c.expected) + size_text(size));
      EXPECT_EQ(engine_capture::file().stats.best_idat_size, size);
    }
  }
}

// The image data is encoded anew only when the best encoding with its PLTE
// and tRNS chunks is strictly smaller than the input's; the selection is
// printed whenever it is.
TEST(SelectParams, DecisionAndReport) {
  // The sums decide, not the image data alone. 90 + 29 = 119 beats 100 + 20 = 120 and is encoded;
  // 90 + 30 = 120 is equal and the input stays; 90 + 40 = 130 loses although its image data is
  // smaller.
  struct select_case {
    const char* name;
    uint64_t best;
    uint32_t out_palette;
    uint64_t in_idat;
    uint32_t in_palette;
    bool new_idat_before, new_idat_after;
    std::string text;
  };
  const std::string selected = "\nSelecting parameters:\n  zc = 9  zm = 8  zs = 1  f = 5";
  for (const select_case& c : std::vector<select_case>{
           {"smaller", 100, 0, 101, 0, false, true, selected + "\t\tIDAT size = 100\n"},
           {"equal", 100, 0, 100, 0, false, false, ""},
           {"equal with palettes", 90, 30, 100, 20, false, false, ""},
           {"smaller idat, larger palette", 90, 40, 100, 20, false, false, ""},
           {"smaller with palettes", 90, 29, 100, 20, false, true, selected + "\t\tIDAT size = 90\n"},
           {"larger but must encode", 200, 0, 100, 0, true, true, selected + "\t\tIDAT size = 200\n"},
           {"single trial not run", 0, 0, 0, 0, true, true, selected + "\n"},
           {"no trial completed", NO_TRIAL, 0, 0, 0, true, true,
            "  zc = *  zm = *  zs = *  f = *\t\tIDAT size > 2GB\n"},
           {"no trial beat the input", NO_TRIAL, 0, 100, 0, false, false, ""},
       }) {
    SCOPED_TRACE(c.name);
    engine_capture engine;
    trsf_file_stats& stats = engine_capture::file().stats;
    // No plan or trial runs in this test, so the stats are cleared and then filled by hand with
    // just what the selection is to judge.
    stats = trsf_file_stats{};
    stats.best_idat_size = c.best;
    stats.out_palette_bytes = c.out_palette;
    stats.in_idat_size = c.in_idat;
    stats.in_palette_bytes = c.in_palette;
    // The same parameters in each case, matching the text in `selected`. They must not appear when
    // no trial completed, although they are set then as well.
    stats.best_zc = 9;
    stats.best_zm = 8;
    stats.best_zs = 1;
    stats.best_f = 5;
    if (c.new_idat_before) stats.status |= TRSF_STATUS_NEW_IDAT;
    trsf_select_params(engine_capture::file());
    EXPECT_EQ((stats.status & TRSF_STATUS_NEW_IDAT) != 0, c.new_idat_after);
    EXPECT_EQ(engine_capture::output(), c.text);
  }
}

// -zw sets the window of strategies 0 and 1 only; 2 and 3 always use 9 bits.
TEST(RunTrials, WindowBitsSetting) {
  const test_image image = noise_image(120, 100, 8, PNG_COLOR_TYPE_GRAY, 30);
  trsf_settings settings = default_settings();
  // Keeps the trials from being abandoned, so that all four sizes appear and can be compared.
  settings.full = 1;
  settings.window_bits = 10;
  settings.filters = 0x1;
  engine_capture engine(settings);
  held_image held(image);
  start_converted_file();
  search();
  std::string expected = "\nTrying:\n";
  for (const combination& c : std::vector<combination>{{9, 8, 0, 0}, {9, 8, 1, 0}, {1, 8, 2, 0}, {9, 8, 3, 0}})
    expected += trial_line(c) + size_text(reference_size(image, c, 10));
  EXPECT_EQ(engine_capture::output(), expected);
  // Ten bits give a window of 1024 bytes, while the filtered image has 100 rows of 121 bytes,
  // 12100 in all. If the two windows gave the same size, the test could not tell whether the
  // setting had reached the encoder.
  EXPECT_NE(reference_size(image, {9, 8, 0, 0}, 10), reference_size(image, {9, 8, 0, 0}))
      << "the fixture should be sensitive to the window";
}

namespace {

// Reads a binary PGM or PPM (P5, P6; maxval 255 or 65535) into an image.
bool load_pnm_image(const std::string& file, test_image* image) {
  // Starts behind the two characters of the signature. They are checked further down, before the
  // first number is read.
  size_t at = 2;
  // Reads the next decimal number of the header, passing over white space and # comments in any
  // mixture. In "P5\n# a\n40 30\n255\n" the first call skips the comment line and gives 40. It
  // returns false at the end of the file or at a character that is no digit, and leaves the
  // position just behind the last digit.
  auto next_number = [&](unsigned long* value) {
    for (;;) {
      while (at < file.size() && std::isspace(static_cast<unsigned char>(file[at]))) ++at;
      if (at < file.size() && file[at] == '#') {
        while (at < file.size() && file[at] != '\n') ++at;
        continue;
      }
      break;
    }
    if (at >= file.size() || !std::isdigit(static_cast<unsigned char>(file[at]))) return false;
    *value = 0;
    while (at < file.size() && std::isdigit(static_cast<unsigned char>(file[at])))
      *value = *value * 10 + static_cast<unsigned long>(file[at++] - '0');
    return true;
  };
  if (file.size() < 3 || file[0] != 'P' || (file[1] != '5' && file[1] != '6')) return false;
  unsigned long width, height, maxval;
  if (!next_number(&width) || !next_number(&height) || !next_number(&maxval)) return false;
  // Only these two ranges fill 8 or 16 bits exactly; any other would need its samples scaled.
  if (maxval != 255 && maxval != 65535) return false;
  ++at;  // the single whitespace byte before the samples
  const size_t channels = file[1] == '6' ? 3 : 1;
  // A colour row of 10 pixels with maxval 65535 takes 10 x 3 x 2 = 60 bytes. Both formats store
  // 16-bit samples with the high byte first, so the rows can be copied as they are.
  const size_t row_size = width * channels * (maxval == 255 ? 1 : 2);
  // Refuses a file with too few samples before the image is touched; extra bytes at the end are
  // ignored.
  if (file.size() < at + row_size * height) return false;
  *image = test_image{};
  image->width = static_cast<uint32_t>(width);
  image->height = static_cast<uint32_t>(height);
  image->bit_depth = maxval == 255 ? 8 : 16;
  image->color_type = channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
  for (unsigned long y = 0; y < height; ++y) image->rows.push_back(file.substr(at + y * row_size, row_size));
  return true;
}

// Runs the default plan under -full on the image, checks every reported
// size against the independent encoding and the choice against the tie
// rule; runs it again with abandonment, which must choose the same; writes
// the file with the choice and checks its pixels against `reference_pixels`.
void check_search_and_output(const test_image& image, const rgba_image& reference_pixels) {
  combination full_choice{};
  uint64_t smallest = NO_TRIAL;
  // The full run comes first, since the abandoning run is checked against the choice and the
  // smallest size it leaves.
  for (const int full : {1, 0}) {
    SCOPED_TRACE(full ? "-full" : "abandoning");
    trsf_settings settings = default_settings();
    settings.full = full;
    engine_capture engine(settings);
    held_image held(image);
    start_converted_file();
    search();
    const std::vector<reported_trial> trials = parse_trials(engine_capture::output());
    // Also shows that the transcript was parsed to its end: a line the parser did not understand
    // would leave the count too low.
    ASSERT_EQ(static_cast<int>(trials.size()), engine_capture::file().stats.trial_count);
    if (!full) {
      for (const reported_trial& t : trials)
        if (t.size != NO_TRIAL) {
          // An abandoned trial shows no size, so only completed ones can be compared here.
          ASSERT_EQ(t.size, reference_size(image, t.params)) << trial_line(t.params);
        }
      EXPECT_TRUE(chosen() == full_choice) << trial_line(chosen()) << " instead of " << trial_line(full_choice);
      EXPECT_EQ(engine_capture::file().stats.best_idat_size, smallest);
      continue;
    }
    for (const reported_trial& t : trials) {
      ASSERT_EQ(t.size, reference_size(image, t.params)) << trial_line(t.params);
      smallest = std::min(smallest, t.size);
    }
    // Among equal sizes: the first with strategy 2 or 3, else the last.
    const reported_trial* expected = nullptr;
    for (const reported_trial& t : trials) {
      if (t.size != smallest) continue;
      // Follows the engine's rule in one pass. Each equal trial replaces the one before, until one
      // with strategy 2 or 3 holds its place. Equal sizes under strategies 0, 1, 2, 0 thus give
      // the third; under 0, 1 they give the second.
      expected = &t;
      if (t.params.zs >= 2) break;
    }
    ASSERT_NE(expected, nullptr);
    full_choice = expected->params;
    EXPECT_TRUE(chosen() == full_choice) << trial_line(chosen()) << " instead of " << trial_line(full_choice);
    EXPECT_EQ(engine_capture::file().stats.best_idat_size, smallest);
  }

  engine_capture engine;
  held_image held(image);
  // The captures of the two searches are gone, and this one has run none, so the best size is put
  // in by hand as a search would leave it.
  engine_capture::file().stats.best_idat_size = smallest;
  scratch_dir dir;
  const std::string path = dir.file("out.png");
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  try {
    trsf_write_output(engine_capture::file(), stream, full_choice.zc, full_choice.zm, full_choice.zs, full_choice.f);
  } catch (...) {
    std::fclose(stream);
    throw;
  }
  // Closed before the file is read back, because buffered bytes may not have reached it until
  // then.
  std::fclose(stream);
  const std::string written = read_file(path);
  // The final encoding must reproduce the size its trial reported, or the choice was made on a
  // wrong number.
  EXPECT_EQ(engine_capture::file().stats.out_idat_size, smallest);
  EXPECT_EQ(engine_capture::file().stats.out_file_size, written.size());
  rgba_image pixels;
  std::string error;
  ASSERT_TRUE(decode_png(written, &pixels, &error)) << error;
  EXPECT_TRUE(pixels == reference_pixels) << "pixels differ";
}

// Returns bare names, to which the callers add the directory, sorted because readdir promises no
// order. A directory that cannot be opened gives an empty list, and a file named exactly like the
// suffix is left out.
std::vector<std::string> files_in(const std::string& dir, const std::string& suffix) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
        names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// Every valid PngSuite image: sizes, choice and a lossless output.
TEST(TrialsCorpus, PngSuite) {
  const std::string dir = std::string(TERSIFY_CORPUS) + "/pngsuite";
  const std::vector<std::string> names = files_in(dir, ".png");
  if (names.empty()) GTEST_SKIP() << "no PngSuite in " << dir;
  int checked = 0;
  for (const std::string& name : names) {
    if (name[0] == 'x') continue;  // the deliberately broken files
    SCOPED_TRACE(name);
    const std::string file = read_file(dir + "/" + name);
    // The file is read in two ways: as stored rows, which feed the search, and as decoded pixels,
    // which the output must reproduce.
    test_image image;
    ASSERT_TRUE(load_png_image(file, &image));
    rgba_image pixels;
    ASSERT_TRUE(decode_png(file, &pixels));
    check_search_and_output(image, pixels);
    ++checked;
  }
  // Guards against a corpus that is present but mostly empty, where the loop would pass after
  // checking very little.
  EXPECT_GT(checked, 150);
}

// Larger photographs (8- and 16-bit, grey and colour) from the PNM set.
TEST(TrialsCorpus, LargerImages) {
  const std::string dir = std::string(TERSIFY_CORPUS) + "/pnm";
  std::vector<std::string> names = files_in(dir, ".ppm");
  // Appends the grey images to the colour ones; each group is sorted, so the order is the same on
  // every run.
  for (const std::string& name : files_in(dir, ".pgm")) names.push_back(name);
  if (names.empty()) GTEST_SKIP() << "no PNM images in " << dir;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    test_image image;
    ASSERT_TRUE(load_pnm_image(read_file(dir + "/" + name), &image));
    rgba_image pixels;
    // The reference pixels come from a plain PNG made of the same rows, so that both sides of the
    // comparison have passed through decode_png.
    ASSERT_TRUE(decode_png(plain_png(image), &pixels));
    check_search_and_output(image, pixels);
  }
}
