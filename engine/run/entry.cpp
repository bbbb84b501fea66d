// Engine start, per-file entry and stop.
#include <new>

#include "engine/memory/budget.h"
#include "engine/run/entry.h"
#include "engine/run/pipe.h"
#include "engine/run/pipeline.h"
#include "engine/run/state.h"
#include "engine/trap.h"

int trsf_initialize(const trsf_settings* settings, const trsf_ui* ui) {
  trsf_engine& engine = trsf_state();
  engine.ui = *ui;
  if (ui->print_message == nullptr || ui->print_control == nullptr ||
      ui->report_progress == nullptr || ui->panic == nullptr)
    return -1;
  engine.settings = *settings;
  if (engine.settings.optimization_level == 0) {
    engine.settings.no_bit_depth_reduction = 1;
    engine.settings.no_color_type_reduction = 1;
    engine.settings.no_palette_reduction = 1;
    engine.settings.no_idat_recoding = 1;
  }
  trsf_budget_set_limit(engine.settings.memory_budget);
  engine.summary = trsf_summary{};
  engine.trial_threads =
      engine.settings.threads > 0 ? static_cast<unsigned>(engine.settings.threads) : trsf_available_processors();
  engine.own_pool.reset();
  if (engine.trial_threads > 1) engine.own_pool = std::make_unique<trsf_pool>(engine.trial_threads);
  // Without a single worker thread (the system refused them all), everything
  // runs on the calling thread.
  if (engine.own_pool != nullptr && engine.own_pool->workers() == 0) engine.own_pool.reset();
  engine.pool = engine.own_pool.get();
  engine.running = 1;
  return 0;
}

namespace {

// Releases the held image however the file's processing ends.
struct image_release_guard {
  ~image_release_guard() {
    trsf_release_image(&trsf_state().image);
    trsf_state().kept = trsf_kept_idat{};
    trsf_state().zopfli = trsf_kept_idat{};
    trsf_state().representation = trsf_representation_input{};
    trsf_state().image_memory.release();
  }
};

}  // namespace

int trsf_process_file(const char* file_name, const std::function<void()>& pipeline) {
  trsf_engine& engine = trsf_state();
  trsf_summary& summary = trsf_run_state().summary;

  engine.ui.print_message("** Processing: %s\n", trsf_shown_name(file_name));
  ++summary.files_processed;

  int result;
  {
    image_release_guard release;
    try {
      pipeline();
      const uint32_t status = engine.stats.status;
      if (status & TRSF_STATUS_DAMAGED) {
        ++summary.errors_encountered;
        ++summary.files_fixed;
      }
      if ((status & TRSF_STATUS_MULTI_IMAGE) && engine.settings.snip) ++summary.files_snipped;
      result = 0;
    } catch (const trsf_error& error) {
      ++summary.errors_encountered;
      trsf_print_error(error.message.c_str());
      result = -1;
    } catch (const std::bad_alloc&) {
      ++summary.errors_encountered;
      trsf_print_error("Out of memory");
      result = -1;
    }
  }
  engine.ui.print_message("\n");
  return result;
}

int trsf_optimize_file(const char* file_name) {
  trsf_engine& engine = trsf_state();
  if (!engine.running) trsf_panic("The Tersify engine is not running");
  trsf_release_image(&engine.image);
  return trsf_process_file(file_name, [file_name] { trsf_run_pipeline(file_name); });
}

int trsf_finalize() {
  trsf_engine& engine = trsf_state();
  const trsf_summary& s = engine.summary;
  if (engine.settings.verbose || s.files_snipped > 0 || s.errors_encountered > 0) {
    const trsf_print_message_fn print = engine.ui.print_message;
    print("** Status report\n");
    print("%u file(s) have been processed.\n", s.files_processed);
    if (s.files_snipped > 0) print("%u multi-image file(s) have been snipped.\n", s.files_snipped);
    if (s.errors_encountered > 0) {
      print("%u error(s) have been encountered.\n", s.errors_encountered);
      if (s.files_fixed > 0) print("%u erroneous file(s) have been fixed.\n", s.files_fixed);
    }
  }
  engine.pool = nullptr;
  engine.own_pool.reset();
  engine.running = 0;
  return 0;
}
