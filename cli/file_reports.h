// What -terse and -report make of the files as they end: the terse line of
// each file on the console, the progress line below them on a terminal,
// and the report's JSON line. The engine hands every file over as it ends,
// in the order of the names; the warnings a file printed arrive before it.
//
// Threading: the callbacks may come from the thread that ends a batch's
// files as well as from the one that drives the engine; a lock keeps them
// apart.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "engine/trsf.h"

class cli_file_reports {
 public:
  // `report`: the report's open stream, or null; `terse`: print a line per
  // file on the console; `progress`: keep the progress line below them.
  // `names` are the files, in order (their sizes estimate the time left).
  cli_file_reports(std::FILE* report, bool terse, bool progress, const std::vector<const char*>& names);
  cli_file_reports(const cli_file_reports&) = delete;
  cli_file_reports& operator=(const cli_file_reports&) = delete;

  // Sets `ui`'s user, warning and file_ended callbacks; its other callbacks
  // must not need the user pointer.
  void install(trsf_ui* ui);
  // Erases the progress line. False when a line of the report could not
  // be written.
  bool finish();

 private:
  static void on_warning(void* user, const char* message);
  static void on_file_ended(void* user, const trsf_file_report& report);
  void draw_progress();  // with mutex_ held

  std::mutex mutex_;
  std::FILE* report_;
  bool terse_, progress_;
  bool report_ok_ = true;
  std::vector<std::string> warnings_;  // of the file that ends next
  std::vector<uint64_t> sizes_;        // each file's size on disk, 0 when unknown
  uint64_t total_bytes_ = 0;
  uint64_t done_bytes_ = 0;
  size_t ended_ = 0;
  int64_t saved_ = 0;
  std::chrono::steady_clock::time_point start_;
};
