// Engine start, per-file entry and stop.
#include "engine/run/entry.h"

#include <new>

#include "engine/memory/budget.h"
#include "engine/run/pipe.h"
#include "engine/run/pipeline.h"
#include "engine/trap.h"

// Brackets a run: it fills the shared run record, takes files through it, and ends with a status
// report. Settings, callbacks, summary and worker pool all live in the record that trsf_the_run
// returns, so the counts added per file are what the stop prints. Initialization must succeed
// first, because trsf_optimize_file panics while the running flag is off.
int trsf_initialize(const trsf_settings* settings, const trsf_ui* ui) {
  trsf_run& run = trsf_the_run();
  run.ui = *ui;
  if (ui->print_message == nullptr || ui->print_control == nullptr || ui->report_progress == nullptr ||
      ui->panic == nullptr)
    return -1;
  run.settings = *settings;
  // Level 0 overrides whatever the caller chose for these four switches, in the run's copy only.
  if (run.settings.optimization_level == 0) {
    run.settings.no_bit_depth_reduction = 1;
    run.settings.no_color_type_reduction = 1;
    run.settings.no_palette_reduction = 1;
    run.settings.no_idat_recoding = 1;
  }
  trsf_budget_set_limit(run.settings.memory_budget);
  run.summary = trsf_summary{};
  run.threads = run.settings.threads > 0 ? static_cast<unsigned>(run.settings.threads) : trsf_available_processors();
  // Clearing the borrowed pointer before the owner keeps it from dangling when a pool from an
  // earlier start is dropped.
  run.pool = nullptr;
  run.own_pool.reset();
  if (run.threads > 1) run.own_pool = std::make_unique<trsf_pool>(run.threads);
  // Without a single worker thread (the system refused them all), everything
  // runs on the calling thread.
  if (run.own_pool != nullptr && run.own_pool->workers() == 0) run.own_pool.reset();
  run.pool = run.own_pool.get();
  run.running = true;
  return 0;
}

namespace {

// Releases what the file made however its processing ends.
struct file_release_guard {
  trsf_file& file;
  ~file_release_guard() { trsf_release_file_data(file); }
};

}  // namespace

int trsf_process_file(trsf_run& run, trsf_file& file, const char* file_name,
                      const std::function<void()>& pipeline) {
  trsf_summary& summary = run.summary;

  file.ui.print_message("** Processing: %s\n", trsf_shown_name(file, file_name));
  ++summary.files_processed;

  int result;
  {
    // Declared outside the try, so a handler still has the file's data while it prints; the
    // release follows.
    file_release_guard release{file};
    try {
      pipeline();
      const uint32_t status = file.stats.status;
      // Reached only when the pipeline returned, so a repaired file adds one error and one fix yet
      // gives 0. Damage without -fix throws instead and is counted once, in the handler below.
      if (status & TRSF_STATUS_DAMAGED) {
        ++summary.errors_encountered;
        ++summary.files_fixed;
      }
      // The status bit alone is not enough: a multi-image PNG also gets through without -snip,
      // with nothing snipped.
      if ((status & TRSF_STATUS_MULTI_IMAGE) && file.settings.snip) ++summary.files_snipped;
      result = 0;
    } catch (const trsf_error& error) {
      ++summary.errors_encountered;
      trsf_print_error(file.ui, error.message.c_str());
      result = -1;
    } catch (const std::bad_alloc&) {
      ++summary.errors_encountered;
      trsf_print_error(file.ui, "Out of memory");
      result = -1;
    } catch (const trsf_internal_error& error) {
      trsf_panic(file.ui, error.message.c_str());
    }
  }
  file.ui.print_message("\n");
  return result;
}

int trsf_optimize_file(const char* file_name) {
  trsf_run& run = trsf_the_run();
  if (!run.running) trsf_panic(run.ui, "The Tersify engine is not running");
  trsf_file file;
  trsf_start_file(run, &file);
  return trsf_process_file(run, file, file_name, [&file, file_name] { trsf_run_pipeline(file, file_name); });
}

int trsf_finalize() {
  trsf_run& run = trsf_the_run();
  const trsf_summary& s = run.summary;
  if (run.settings.verbose || s.files_snipped > 0 || s.errors_encountered > 0) {
    const trsf_print_message_fn print = run.ui.print_message;
    print("** Status report\n");
    print("%u file(s) have been processed.\n", s.files_processed);
    if (s.files_snipped > 0) print("%u multi-image file(s) have been snipped.\n", s.files_snipped);
    if (s.errors_encountered > 0) {
      print("%u error(s) have been encountered.\n", s.errors_encountered);
      // Nested under the errors because each fixed file was also counted as one.
      if (s.files_fixed > 0) print("%u erroneous file(s) have been fixed.\n", s.files_fixed);
    }
  }
  run.pool = nullptr;
  run.own_pool.reset();
  run.running = false;
  return 0;
}
