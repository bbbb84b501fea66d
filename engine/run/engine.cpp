/*
 * Holds what files share and takes each file from its processing line to its final report.
 * trsf_start_file gives a file record the engine's settings, callbacks, pool and budget;
 * trsf_process_file then runs the steps inside the error trap, releases the file's data and closes
 * with trsf_end_file. A trapped failure travels as a trsf_file_outcome, from which the report and
 * the counts are derived. The counters sit behind a lock, so files may end on different threads
 * while the status report reads a snapshot.
 */
#include "engine/run/engine.h"

#include <cinttypes>
#include <new>

#include "engine/report.h"
#include "engine/trap.h"

trsf_engine::trsf_engine(const trsf_settings& given, const trsf_ui& callbacks)
    : settings(given), ui(callbacks), budget(given.memory_budget) {
  // Changes the engine's own copy, which trsf_start_file passes on. With no_idat_recoding set,
  // trsf_search_file skips its trials unless the status calls for new IDAT.
  if (settings.optimization_level == 0) {
    settings.no_bit_depth_reduction = 1;
    settings.no_color_type_reduction = 1;
    settings.no_palette_reduction = 1;
    settings.no_idat_recoding = 1;
  }
  // Zero or less means one thread per available processor: 0 where 8 are available gives 8. The
  // number stays even when the pool gets fewer workers.
  threads = settings.threads > 0 ? static_cast<unsigned>(settings.threads) : trsf_available_processors();
  if (threads > 1) own_pool = std::make_unique<trsf_pool>(threads);
  // Without a single worker thread (the system refused them all), everything
  // runs on the calling thread.
  if (own_pool != nullptr && own_pool->workers() == 0) own_pool.reset();
  pool = own_pool.get();
}

trsf_summary trsf_engine::summary() const {
  std::lock_guard<std::mutex> lock(summary_mutex_);
  return summary_;
}

// One lock covers all the additions, so a summary read on another thread holds a file's counts
// whole or not at all.
void trsf_engine::count(const trsf_summary& delta) {
  std::lock_guard<std::mutex> lock(summary_mutex_);
  summary_.files_processed += delta.files_processed;
  summary_.errors_encountered += delta.errors_encountered;
  summary_.files_fixed += delta.files_fixed;
  summary_.files_snipped += delta.files_snipped;
  summary_.bytes_in += delta.bytes_in;
  summary_.bytes_out += delta.bytes_out;
}

std::unique_ptr<trsf_engine> trsf_make_engine(const trsf_settings& settings, const trsf_ui& ui) {
  // Checked before anything is kept: an incomplete table is never called.
  if (!ui.complete()) return nullptr;
  return std::make_unique<trsf_engine>(settings, ui);
}

// Settings and callbacks are copies, but pool and budget are pointers into the engine, which must
// therefore outlive the file.
void trsf_start_file(trsf_engine& engine, trsf_file* file) {
  file->settings = engine.settings;
  file->ui = engine.ui;
  file->pool = engine.pool;
  file->budget = &engine.budget;
  file->image_memory.bind(&engine.budget, &file->leased);
}

// Leaves stats, output_name, settings and ui alone, because trsf_end_file still reads them after
// the release.
void trsf_release_file_data(trsf_file& file) {
  trsf_release_image(&file.image);
  file.kept = trsf_kept_idat{};
  file.zopfli = trsf_kept_idat{};
  file.filtered = trsf_kept_idat{};
  file.representation = trsf_representation_input{};
  // An animation's frames go; what the report says of them stays.
  file.animation.frames = std::vector<trsf_frame>{};
  file.animation.input_default_rows = std::vector<png_byte>{};
  file.image_memory.release();
  file.input_memory.release();
}

void trsf_begin_file(trsf_file& file, const char* shown_name) {
  file.ui.print_message("** Processing: %s\n", shown_name);
}

// Only these three types become outcomes; other exceptions pass through to the caller.
trsf_file_outcome trsf_run_file_steps(const std::function<void()>& steps) {
  try {
    steps();
    return {};
  } catch (const trsf_error& error) {
    return {trsf_file_outcome::failed, error.message};
  } catch (const std::bad_alloc&) {
    return {trsf_file_outcome::failed, "Out of memory"};
  } catch (const trsf_internal_error& error) {
    return {trsf_file_outcome::internal_error, error.message};
  }
}

namespace {

// The report borrows its strings from shown_name, the file and the outcome, so it is valid only
// while these live.
trsf_file_report report_of(const trsf_file& file, const char* shown_name, const trsf_file_outcome& outcome) {
  trsf_file_report report{};
  report.name = shown_name;
  report.format = file.format_name;
  report.input_size = file.format_name != nullptr ? file.stats.in_file_size : 0;
  using d = trsf_file::disposition_t;
  if (outcome.kind != trsf_file_outcome::done) {
    report.status = trsf_file_report::failed;
    report.error = outcome.message.c_str();
    return report;
  }
  // Without a file layer (the library) the output has no name.
  report.output_name = file.disposition != d::none ? file.output_name.c_str() : nullptr;
  report.status = file.disposition == d::kept        ? trsf_file_report::kept
                  : file.disposition == d::simulated ? trsf_file_report::simulated
                                                     : trsf_file_report::written;
  // A kept file gives its input size as output: 1000 bytes in adds 1000 to both totals, whatever
  // the search came to.
  report.output_size = file.disposition == d::kept ? file.stats.in_file_size : file.stats.out_file_size;
  return report;
}

}  // namespace

void trsf_end_file(trsf_engine& engine, trsf_file& file, const trsf_file_outcome& outcome, const char* shown_name) {
  trsf_summary counts{1, 0, 0, 0, 0, 0};
  const trsf_file_report report = report_of(file, shown_name, outcome);
  if (outcome.kind == trsf_file_outcome::done) {
    const uint32_t status = file.stats.status;
    // decide lets damage through only with fix set, so a damaged file that is done counts both as
    // an error and as fixed.
    if (status & TRSF_STATUS_DAMAGED) {
      ++counts.errors_encountered;
      ++counts.files_fixed;
    }
    if ((status & TRSF_STATUS_MULTI_IMAGE) && file.settings.snip) ++counts.files_snipped;
    if (report.status != trsf_file_report::failed) {
      counts.bytes_in = report.input_size;
      counts.bytes_out = report.output_size;
    }
  }
  if (outcome.kind == trsf_file_outcome::failed) {
    counts.errors_encountered = 1;
    trsf_print_error(file.ui, outcome.message.c_str());
  }
  // Comes before the early return, so an internal error still counts as a processed file, though
  // not among the errors.
  engine.count(counts);
  if (outcome.kind == trsf_file_outcome::internal_error) return;
  file.ui.print_message("\n");
  if (engine.ui.file_ended != nullptr) engine.ui.file_ended(engine.ui.user, report);
}

namespace {

// Releases what the file made however its steps end.
struct file_release_guard {
  trsf_file& file;
  ~file_release_guard() { trsf_release_file_data(file); }
};

}  // namespace

trsf_file_outcome trsf_process_file(trsf_engine& engine, trsf_file& file, const char* shown_name,
                                    const std::function<void()>& steps) {
  trsf_begin_file(file, shown_name);
  trsf_file_outcome outcome;
  {
    // The inner scope ends the guard before trsf_end_file runs, and the guard also releases the
    // data when an exception escapes the trap.
    file_release_guard release{file};
    outcome = trsf_run_file_steps(steps);
  }
  trsf_end_file(engine, file, outcome, shown_name);
  return outcome;
}

void trsf_print_status_report(const trsf_engine& engine) { trsf_print_status_report(engine, engine.ui, false); }

void trsf_print_status_report(const trsf_engine& engine, const trsf_ui& ui, bool always) {
  const trsf_summary s = engine.summary();
  if (!always && !engine.settings.verbose && s.files_snipped == 0 && s.errors_encountered == 0) return;
  ui.print_message("** Status report\n");
  ui.print_message("%u file(s) have been processed.\n", s.files_processed);
  if (s.files_snipped > 0) ui.print_message("%u multi-image file(s) have been snipped.\n", s.files_snipped);
  if (s.errors_encountered > 0) {
    ui.print_message("%u error(s) have been encountered.\n", s.errors_encountered);
    // Nested under the errors because trsf_end_file counts an error with each fixed file.
    if (s.files_fixed > 0) ui.print_message("%u erroneous file(s) have been fixed.\n", s.files_fixed);
  }
  if (s.files_processed > 1) {
    ui.print_message("Total: %" PRIu64 " bytes in, %" PRIu64 " bytes out (", s.bytes_in, s.bytes_out);
    trsf_print_size_change(ui, s.bytes_in, s.bytes_out, 1);
    ui.print_message(")\n");
  }
}
