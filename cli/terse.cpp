/*
 * Builds the result line of a finished file and the progress line, both returned as strings. The
 * result line borrows its size-change wording from trsf_print_size_change by handing it a trsf_ui
 * whose print callback appends to a string.
 */
#include "cli/terse.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/report.h"

namespace {

// `user` is the std::string that size_change stored in ui.user; each printed piece is added at its
// end.
void append_formatted(void* user, const char* format, va_list args) {
  *static_cast<std::string*>(user) += trsf_vformat(format, args);
}
void no_control(void*, int) {}
void no_progress(void*, uint32_t, uint32_t) {}

// "100 bytes = 10.00% decrease", as the output size line words it.
std::string size_change(uint64_t initial, uint64_t final) {
  std::string text;
  trsf_ui ui;
  ui.user = &text;
  ui.print = append_formatted;
  ui.control = no_control;
  ui.progress = no_progress;
  trsf_print_size_change(ui, initial, final, 1);
  return text;
}

}  // namespace

std::string cli_terse_line(const trsf_file_report& report, const std::vector<std::string>& warnings) {
  std::string line = report.name;
  // An absent output name, or one equal to the input's, adds no arrow to the line.
  const bool separate = report.output_name != nullptr && std::strcmp(report.output_name, report.name) != 0;
  if (separate && report.status != trsf_file_report::kept) line += std::string(" -> ") + report.output_name;
  line += ": ";
  switch (report.status) {
    case trsf_file_report::failed: line += std::string("Error: ") + report.error; break;
    case trsf_file_report::kept: line += std::to_string(report.input_size) + " bytes, kept"; break;
    case trsf_file_report::written:
    case trsf_file_report::simulated:
      line += std::to_string(report.input_size) + " -> " + std::to_string(report.output_size) + " bytes (" +
              size_change(report.input_size, report.output_size) + ")";
      if (report.status == trsf_file_report::simulated) line += ", simulated";
      break;
  }
  for (const std::string& warning : warnings) line += "; Warning: " + warning;
  return line + "\n";
}

std::string cli_progress_line(uint64_t done, uint64_t total, int64_t saved, int64_t seconds_left) {
  char text[160];
  // snprintf returns the length the whole text needs, even when it stored less. The time is
  // therefore appended only if n shows that the text fitted, so that text + n is its terminating
  // zero.
  int n =
      std::snprintf(text, sizeof text, "%" PRIu64 " of %" PRIu64 " files, %" PRId64 " bytes saved", done, total, saved);
  if (seconds_left >= 0 && n > 0 && static_cast<size_t>(n) < sizeof text) {
    // 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as "1:02:05 left"; 65
    // seconds give "1:05 left".
    const int64_t hours = seconds_left / 3600, minutes = seconds_left / 60 % 60, seconds = seconds_left % 60;
    if (hours > 0)
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %" PRId64 ":%02d:%02d left", hours,
                    static_cast<int>(minutes), static_cast<int>(seconds));
    else
      std::snprintf(text + n, sizeof text - static_cast<size_t>(n), ", %d:%02d left", static_cast<int>(minutes),
                    static_cast<int>(seconds));
  }
  return text;
}
