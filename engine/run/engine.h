// The engine: what outlives one file (a copy of the settings, the output
// callbacks, the counters, the memory budget and the worker pool), made
// and owned by whoever drives it (the file layer for the command line, the
// public C API for a program). Nothing of it is process-wide: engines in
// one process share nothing.
//
// The per-file entry runs a file's steps inside the error trap: a message a
// step throws ends the file as an error, and an internal error ends it as
// an internal error, handed back to the caller as a value (never an exit).
//
// Threading: an engine may run files on several threads at once. Its
// settings, callbacks, budget and pool are fixed when it is made; the
// counters are guarded by a lock. The callbacks a file prints through are
// called on the thread that runs the file's steps.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "engine/file.h"
#include "engine/memory/budget.h"
#include "engine/run/pool.h"
#include "engine/trsf.h"

struct trsf_engine {
  trsf_engine(const trsf_settings& settings, const trsf_ui& ui);
  trsf_engine(const trsf_engine&) = delete;
  trsf_engine& operator=(const trsf_engine&) = delete;

  trsf_settings settings;               // the caller's, with level 0 turning every reduction and recoding off
  trsf_ui ui;                           // where files in their turn print
  unsigned threads = 1;                 // -j
  trsf_budget budget;                   // shared by every file in flight
  std::unique_ptr<trsf_pool> own_pool;  // the workers; null with one thread or none granted
  trsf_pool* pool = nullptr;            // the workers trials use; null when they run on the calling thread

  trsf_summary summary() const;
  // Adds a finished file's counts.
  void count(const trsf_summary& delta);

 private:
  mutable std::mutex summary_mutex_;
  trsf_summary summary_{};
};

// Makes an engine from `settings` (copied whole) and `ui`. Null when a
// required callback of `ui` is missing.
std::unique_ptr<trsf_engine> trsf_make_engine(const trsf_settings& settings, const trsf_ui& ui);

// Fills a fresh file record with what the engine gives every file.
void trsf_start_file(trsf_engine& engine, trsf_file* file);

// How one file's processing ended.
struct trsf_file_outcome {
  enum kind_t { done, failed, internal_error } kind = done;
  std::string message;  // failed or internal_error: the message
  int result() const { return kind == done ? 0 : -1; }
};

// Prints the processing line with `shown_name`, counts the file, runs
// `steps` and turns a trsf_error or bad_alloc it throws into a counted
// error line, and a trsf_internal_error into an internal-error outcome
// (printing nothing more: the caller reports it). Everything the file made
// is released however it ends, except that the caller may take what it
// needs in `steps`. Runs on the thread that calls it.
trsf_file_outcome trsf_process_file(trsf_engine& engine, trsf_file& file, const char* shown_name,
                                    const std::function<void()>& steps);

// The per-file entry in three parts, for a caller that finishes a file
// later or on another thread: the processing line; the steps inside the
// error trap (nothing printed or counted); and the end: the counts, the
// error line of a failure and the closing line, from the file's facts (the
// caller lets go of its data, trsf_release_file_data), then the per-file
// report through the engine's `file_ended` callback. An internal error is
// counted and ends with nothing printed or reported.
void trsf_begin_file(trsf_file& file, const char* shown_name);
trsf_file_outcome trsf_run_file_steps(const std::function<void()>& steps);
void trsf_end_file(trsf_engine& engine, trsf_file& file, const trsf_file_outcome& outcome, const char* shown_name);

// Prints the status report through the engine's callbacks, when there is
// something to report (-v, errors, snipped files); with more than one
// file it ends with the total sizes in and out. The second form prints
// through `ui`, and with `always` whatever there is to report.
void trsf_print_status_report(const trsf_engine& engine);
void trsf_print_status_report(const trsf_engine& engine, const trsf_ui& ui, bool always);
