/*
 * Feeds the engine's messages, control codes and progress into one string that tests can compare.
 * The text, the progress flag, the file record and the engine are function-local statics shared by
 * every instance, so only one capture may be alive at a time. Construction resets them and starts
 * the engine on the record; destruction releases the record's data, then the engine.
 */
#include "support/engine_capture.h"

#include <cstdarg>
#include <cstdio>
#include <vector>

#include "engine/run/engine.h"

trsf_settings default_settings() {
  trsf_settings s{};
  s.interlace = -1;
  s.optimization_level = -1;
  return s;
}

namespace {

void capture_message(void*, const char* format, va_list args) {
  engine_capture::output() += trsf_vformat(format, args);
}

void capture_control(void*, int code) { engine_capture::output() += "<" + std::to_string(code) + ">"; }

// Reports are dropped unless the flag is on. The constructor turns it off, so a test must enable
// it after constructing the capture.
void capture_progress(void*, uint32_t done, uint32_t total) {
  if (engine_capture::record_progress())
    engine_capture::output() += "<progress " + std::to_string(done) + "/" + std::to_string(total) + ">";
}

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
  trsf_ui ui;
  ui.print = capture_message;
  ui.control = capture_control;
  ui.progress = capture_progress;
  trsf_release_file_data(file());
  engine() = trsf_make_engine(settings, ui);
  file().stats = trsf_file_stats{};
  trsf_start_file(*engine(), &file());
}

std::unique_ptr<trsf_engine>& engine_capture::engine() {
  static std::unique_ptr<trsf_engine> made;
  return made;
}

trsf_file& engine_capture::file() {
  static trsf_file record;
  return record;
}

engine_capture::~engine_capture() {
  trsf_release_file_data(file());
  // The static record outlives the engine, so its image memory is unbound before the engine is
  // destroyed.
  file().image_memory.bind(nullptr);
  engine().reset();
}

namespace {

std::vector<unsigned char>& read_bytes() {
  static std::vector<unsigned char> bytes;
  return bytes;
}

}  // namespace

void trsf_read_file(trsf_file& file, std::FILE* input, trsf_representation_input* representation) {
  // The source below points into this static buffer instead of owning a copy; the next read clears
  // it, which ends the life of those bytes.
  std::vector<unsigned char>& bytes = read_bytes();
  bytes.clear();
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, input)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  trsf_input source;
  source.data = bytes.data();
  source.size = bytes.size();
  source.name = "input";
  trsf_read_file(file, source, representation);
}

void trsf_write_output(trsf_file& file, std::FILE* stream, int compression_level, int memory_level, int strategy,
                       int filter) {
  trsf_stream_sink sink(stream);
  trsf_write_output(file, &sink, compression_level, memory_level, strategy, filter);
}
