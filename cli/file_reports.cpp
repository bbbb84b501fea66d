/*
 * Turns the engine's per-file callbacks into report lines, terse lines and a progress line.
 * Warnings collect in one list until their file ends, then go into whichever outputs are on and
 * are dropped. The sizes taken at construction are matched to files by the order in which they
 * end, so both orders must agree.
 */
#include "cli/file_reports.h"

#include <sys/stat.h>

#include "cli/console.h"
#include "cli/json_lines.h"
#include "cli/terse.h"

cli_file_reports::cli_file_reports(std::FILE* report, bool terse, bool progress, const std::vector<const char*>& names)
    : report_(report), terse_(terse), progress_(progress), start_(std::chrono::steady_clock::now()) {
  for (const char* name : names) {
    struct stat st;
    // Anything but a regular file counts as 0 bytes and adds nothing to the estimate.
    const uint64_t size = stat(name, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
    sizes_.push_back(size);
    total_bytes_ += size;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  draw_progress();
}

void cli_file_reports::install(trsf_ui* ui) {
  ui->user = this;
  ui->warning = on_warning;
  ui->file_ended = on_file_ended;
}

bool cli_file_reports::finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (progress_) cli_show_status_line("");
  progress_ = false;
  if (report_ != nullptr && std::fflush(report_) != 0) report_ok_ = false;
  return report_ok_;
}

void cli_file_reports::on_warning(void* user, const char* message) {
  auto& self = *static_cast<cli_file_reports*>(user);
  std::lock_guard<std::mutex> lock(self.mutex_);
  self.warnings_.emplace_back(message);
}

void cli_file_reports::on_file_ended(void* user, const trsf_file_report& report) {
  auto& self = *static_cast<cli_file_reports*>(user);
  std::lock_guard<std::mutex> lock(self.mutex_);
  if (self.report_ != nullptr) {
    const std::string line = cli_json_line(report, self.warnings_);
    if (std::fwrite(line.data(), 1, line.size(), self.report_) != line.size() || std::fflush(self.report_) != 0)
      self.report_ok_ = false;
  }
  if (self.terse_) {
    // The progress line must be gone before the message is printed; draw_progress() below restores
    // it.
    if (self.progress_) cli_show_status_line("");
    cli_print_message("%s", cli_terse_line(report, self.warnings_).c_str());
  }
  self.warnings_.clear();
  if (report.status != trsf_file_report::failed)
    self.saved_ += static_cast<int64_t>(report.input_size) - static_cast<int64_t>(report.output_size);
  // Adds the size recorded at the start rather than report.input_size, so that done_bytes_ and
  // total_bytes_ count the same thing.
  if (self.ended_ < self.sizes_.size()) self.done_bytes_ += self.sizes_[self.ended_];
  ++self.ended_;
  self.draw_progress();
}

void cli_file_reports::draw_progress() {
  if (!progress_) return;
  int64_t seconds_left = -1;
  if (done_bytes_ > 0 && done_bytes_ <= total_bytes_) {
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // Assumes the remaining bytes take as long as those done: 10 s for 25 of 100 bytes gives 10 *
    // 75 / 25 = 30 s. Adding 0.5 rounds to the nearest second.
    seconds_left = static_cast<int64_t>(
        elapsed * static_cast<double>(total_bytes_ - done_bytes_) / static_cast<double>(done_bytes_) + 0.5);
  }
  cli_show_status_line(cli_progress_line(ended_, sizes_.size(), saved_, seconds_left));
}
