// Engine start, per-file entry and stop.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/file.h"
#include "engine/trsf.h"
#include "support/engine_capture.h"
#include "support/png_builder.h"
#include "support/scratch.h"

namespace {

// Four callbacks that do nothing, one for each slot of trsf_ui. Their signatures and their order
// in the initializer below have to match the struct.
void ignore_message(const char*, ...) {}
void ignore_control(int) {}
void ignore_progress(uint32_t, uint32_t) {}
void ignore_panic(const char*) {}

TEST(EngineEntry, RefusesToStartWithoutEveryCallback) {
  const trsf_settings settings = default_settings();
  const trsf_ui complete = {ignore_message, ignore_control, ignore_progress, ignore_panic};
  // Each turn starts from a complete copy and clears one slot, so a refusal can only come from
  // that slot.
  for (int missing = 0; missing < 4; ++missing) {
    trsf_ui ui = complete;
    if (missing == 0) ui.print_message = nullptr;
    if (missing == 1) ui.print_control = nullptr;
    if (missing == 2) ui.report_progress = nullptr;
    if (missing == 3) ui.panic = nullptr;
    EXPECT_EQ(trsf_initialize(&settings, &ui), -1) << missing;
  }
}

// Level 0 turns on the four switches against reductions and recoding in the engine's settings,
// while the caller's struct must keep its bytes.
TEST(EngineEntry, LevelZeroSwitchesOnlyTheEnginesCopy) {
  trsf_settings settings = default_settings();
  settings.optimization_level = 0;
  const trsf_settings before = settings;
  engine_capture capture(settings);
  EXPECT_EQ(std::memcmp(&settings, &before, sizeof settings), 0);
  const trsf_settings& copy = engine_capture::file().settings;
  EXPECT_TRUE(copy.no_bit_depth_reduction && copy.no_color_type_reduction && copy.no_palette_reduction &&
              copy.no_idat_recoding);
}

TEST(EngineEntry, CountsFailuresAndReportsOnlyWhenThereIsSomethingToSay) {
  scratch_dir dir;
  const std::string good = dir.file("good.png");
  write_file(good, make_png(2, 2, 8, 0, {std::string(2, '\x40'), std::string(2, '\x80')}));
  {
    engine_capture capture;
    EXPECT_EQ(trsf_optimize_file(good.c_str()), 0);
    // Drops the per-file text. The report is printed when the capture is destroyed at the closing
    // brace, so only the report can be left for the check that follows.
    engine_capture::output().clear();
  }
  EXPECT_EQ(engine_capture::output(), "");  // no errors, not verbose: no report

  {
    engine_capture capture;
    // The failed file counts as processed as well as an error, giving 2 and 1 in the report, and
    // the engine goes on to the next file.
    EXPECT_EQ(trsf_optimize_file(dir.file("missing.png").c_str()), -1);
    EXPECT_EQ(trsf_optimize_file(good.c_str()), 0);
    engine_capture::output().clear();
  }
  EXPECT_EQ(engine_capture::output(),
            "** Status report\n"
            "2 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n");

  trsf_settings verbose = default_settings();
  verbose.verbose = 1;
  {
    engine_capture capture(verbose);
    engine_capture::output().clear();
  }
  // Verbose mode reports even with no files, and the error line is left out when the count is 0.
  EXPECT_EQ(engine_capture::output(), "** Status report\n0 file(s) have been processed.\n");
}

TEST(EngineEntry, PerFileTextIsFramedAndFailuresStartOnAFreshLine) {
  engine_capture capture;
  trsf_optimize_file("/nonexistent/x.png");
  // The error gets its own line below the heading, and an empty line closes the file's text.
  EXPECT_EQ(engine_capture::output(), "** Processing: /nonexistent/x.png\n<11>Error: Can't open the input file\n\n");
}

TEST(EngineEntry, AFileAfterTheStopIsAnInternalError) {
  { engine_capture capture; }
  // The panic arrives as a test_panic exception. A plain return, even with an error code, would be
  // a failure here.
  try {
    trsf_optimize_file("x.png");
    ADD_FAILURE() << "no panic";
  } catch (const test_panic& panic) {
    EXPECT_EQ(panic.message, "The Tersify engine is not running");
  }
}

}  // namespace
