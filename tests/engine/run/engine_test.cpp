// The engine: made from settings and callbacks, the per-file entry that
// counts and frames each file, the status report, and engines that share
// nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "engine/file.h"
#include "engine/run/engine.h"
#include "engine/trap.h"
#include "engine/trsf.h"
#include "files/optimize.h"
#include "support/engine_capture.h"
#include "support/png_builder.h"
#include "support/scratch.h"

namespace {

void ignore_message(void*, const char*, va_list) {}
void ignore_control(void*, int) {}
void ignore_progress(void*, uint32_t, uint32_t) {}

// A complete set of callbacks that print nothing, for engines made directly instead of through
// engine_capture.
trsf_ui quiet_ui() {
  trsf_ui ui;
  ui.print = ignore_message;
  ui.control = ignore_control;
  ui.progress = ignore_progress;
  return ui;
}

// Runs one file through the current capture's engine with a new file layer. The tests below expect
// 0 for success and -1 for a file that failed; the counts add up in the engine, not in the layer.
int optimize(const char* name) {
  trsf_file_layer layer;
  layer.engine = engine_capture::engine().get();
  return trsf_optimize_file(layer, name).result();
}

// An incomplete table is refused before anything of it is kept or called.
TEST(EngineEntry, RefusesToStartWithoutEveryCallback) {
  const trsf_settings settings = default_settings();
  for (int missing = 0; missing < 3; ++missing) {
    // A new table each round, so exactly one callback is missing at a time.
    trsf_ui ui = quiet_ui();
    if (missing == 0) ui.print = nullptr;
    if (missing == 1) ui.control = nullptr;
    if (missing == 2) ui.progress = nullptr;
    EXPECT_EQ(trsf_make_engine(settings, ui), nullptr) << missing;
  }
  // The counterpart: with the same settings a complete table is accepted, so the refusals above
  // come from the missing callback.
  EXPECT_NE(trsf_make_engine(settings, quiet_ui()), nullptr);
}

// Level 0 turns on all four switches that forbid reductions and recoding, but in the engine's own
// settings; the caller's struct must stay identical byte for byte.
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
    EXPECT_EQ(optimize(good.c_str()), 0);
    // Discards the text printed while processing, so what remains is the report alone.
    engine_capture::output().clear();
    trsf_print_status_report(*engine_capture::engine());
  }
  // The output can still be read after the capture's scope has ended.
  EXPECT_EQ(engine_capture::output(), "");  // no errors, not verbose: no report

  {
    engine_capture capture;
    // The file that cannot be opened counts as processed and as an error, but adds nothing to the
    // byte totals.
    EXPECT_EQ(optimize(dir.file("missing.png").c_str()), -1);
    EXPECT_EQ(optimize(good.c_str()), 0);
    engine_capture::output().clear();
    trsf_print_status_report(*engine_capture::engine());
  }
  EXPECT_EQ(engine_capture::output(),
            "** Status report\n"
            "2 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n"
            "Total: 71 bytes in, 71 bytes out (no change)\n");  // the good file only

  trsf_settings verbose = default_settings();
  verbose.verbose = 1;
  {
    engine_capture capture(verbose);
    engine_capture::output().clear();
    trsf_print_status_report(*engine_capture::engine());
  }
  // Being verbose is enough to get a report, yet with no files and no errors the error and total
  // lines are left out.
  EXPECT_EQ(engine_capture::output(), "** Status report\n0 file(s) have been processed.\n");
}

TEST(EngineEntry, PerFileTextIsFramedAndFailuresStartOnAFreshLine) {
  engine_capture capture;
  optimize("/nonexistent/x.png");
  EXPECT_EQ(engine_capture::output(),
            "** Processing: /nonexistent/x.png\n<11>Error: Can't open the input file: No such file or directory\n\n");
}

// An internal error ends the file as a value: nothing more is printed for
// it, it is not counted as an ordinary error, and the engine goes on.
TEST(EngineEntry, AnInternalErrorComesBackAsAnOutcome) {
  engine_capture capture;
  trsf_file file;
  // Ties the file record to the engine before it is processed; the later call for y.png uses the
  // same record without starting it again.
  trsf_start_file(*engine_capture::engine(), &file);
  const trsf_file_outcome outcome =
      trsf_process_file(*engine_capture::engine(), file, "x.png", [] { trsf_panic("Inconsistent on purpose"); });
  EXPECT_EQ(outcome.kind, trsf_file_outcome::internal_error);
  EXPECT_EQ(outcome.message, "Inconsistent on purpose");
  EXPECT_EQ(engine_capture::output(), "** Processing: x.png\n");
  EXPECT_EQ(engine_capture::engine()->summary().errors_encountered, 0u);
  const trsf_file_outcome next = trsf_process_file(*engine_capture::engine(), file, "y.png", [] {});
  EXPECT_EQ(next.kind, trsf_file_outcome::done);
}

// Two engines on two threads: each counts its own files and its budget is
// its own.
TEST(EngineEntry, EnginesShareNothing) {
  trsf_settings small = default_settings();
  // Exactly one reservation of the size each file makes below, so this engine has no room for a
  // second one at the same time.
  small.memory_budget = 1000;
  small.threads = 1;
  trsf_settings large = small;
  large.memory_budget = 1 << 20;
  const auto one = trsf_make_engine(small, quiet_ui());
  const auto other = trsf_make_engine(large, quiet_ui());
  // Each file reserves 1000 bytes and gives them back when its record goes out of scope. If a
  // share were kept, the small engine's second file would find no room, throw, and be counted as
  // an error.
  auto run = [](trsf_engine& engine, int files) {
    for (int i = 0; i < files; ++i) {
      trsf_file file;
      trsf_start_file(engine, &file);
      trsf_process_file(engine, file, "x", [&file] {
        if (!file.image_memory.reserve(1000)) trsf_throw("no room");
      });
    }
  };
  std::thread a([&] { run(*one, 3); });
  std::thread b([&] { run(*other, 5); });
  // Both threads must have ended before the counters are read below.
  a.join();
  b.join();
  EXPECT_EQ(one->summary().files_processed, 3u);
  EXPECT_EQ(other->summary().files_processed, 5u);
  // No error means that all three reservations fitted into the 1000-byte budget one after another,
  // undisturbed by the other engine's reservations.
  EXPECT_EQ(one->summary().errors_encountered, 0u);
  EXPECT_EQ(one->budget.limit(), 1000u);
  EXPECT_EQ(other->budget.limit(), uint64_t{1} << 20);
  EXPECT_EQ(one->budget.reserved(), 0u);
}

}  // namespace
