/*
 * Connects the engine's callbacks to one static string, so text, control codes and progress
 * reports appear in the order they were issued. The string, the progress switch and the file
 * record are shared by all instances; the constructor resets them, and the text stays readable
 * after destruction.
 */
#include "support/engine_capture.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "engine/run/run.h"

trsf_settings default_settings() {
  trsf_settings s{};
  s.interlace = -1;
  s.optimization_level = -1;
  return s;
}

namespace {

void capture_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Measuring the length consumes an argument list, so it runs on a copy and leaves args for the
  // real formatting.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::vector<char> buffer(static_cast<size_t>(n) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, args);
  va_end(args);
  // The buffer's extra byte holds the terminator, which is not appended.
  engine_capture::output().append(buffer.data(), static_cast<size_t>(n));
}

void capture_control(int code) { engine_capture::output() += "<" + std::to_string(code) + ">"; }

void capture_progress(uint32_t done, uint32_t total) {
  if (engine_capture::record_progress())
    engine_capture::output() += "<progress " + std::to_string(done) + "/" + std::to_string(total) + ">";
}

[[noreturn]] void capture_panic(const char* message) { throw test_panic{message}; }

}  // namespace

std::string& engine_capture::output() {
  static std::string text;
  return text;
}

bool& engine_capture::record_progress() {
  static bool enabled = false;
  return enabled;
}

engine_capture::engine_capture(const trsf_settings& settings) {
  output().clear();
  record_progress() = false;
  const trsf_ui ui = {capture_message, capture_control, capture_progress, capture_panic};
  trsf_initialize(&settings, &ui);
  // The record is static and may still hold the previous test's data, so it is released before
  // being started again.
  trsf_release_file_data(file());
  file().stats = trsf_file_stats{};
  trsf_start_file(trsf_the_run(), &file());
}

trsf_file& engine_capture::file() {
  static trsf_file record;
  return record;
}

engine_capture::~engine_capture() { trsf_finalize(); }
