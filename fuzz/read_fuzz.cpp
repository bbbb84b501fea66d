// The engine's whole read step on arbitrary input: format detection, every
// reader, the datastream tracking of PNG input, recovery and the
// reductions, and an animated PNG's frames. An internal error (a panic) aborts, so the fuzzer reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/apng/animation.h"
#include "engine/read/read.h"
#include "engine/file.h"
#include "engine/run/run.h"
#include "engine/trap.h"
#include "engine/trsf.h"

// The file record the measured steps work on, started from the run.
static trsf_file& the_file() {
  static trsf_file file;
  return file;
}

namespace {

void quiet_message(const char*, ...) {}
void quiet_control(int) {}
void quiet_progress(uint32_t, uint32_t) {}
[[noreturn]] void abort_panic(const char* message) {
  std::fprintf(stderr, "panic: %s\n", message);
  std::abort();
}

void start_engine() {
  static bool started = false;
  if (started) return;
  trsf_settings settings{};
  settings.interlace = -1;
  settings.optimization_level = -1;
  // The budget keeps each input cheap: a large image fails "Out of memory"
  // before anything is allocated, as it would on a small machine.
  settings.memory_budget = uint64_t(16) << 20;
  const trsf_ui ui = {quiet_message, quiet_control, quiet_progress, abort_panic};
  trsf_initialize(&settings, &ui);
  trsf_start_file(trsf_the_run(), &the_file());
  started = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_engine();
  std::FILE* input = std::tmpfile();
  if (input == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, input);
  std::rewind(input);
  trsf_file& engine = the_file();
  engine.stats = trsf_file_stats{};
  try {
    trsf_read_file(the_file(), input);
    // An animation's frames: reduced together, searched, checked, rewritten;
    // for inputs of odd length also laid out anew, as -smallest does.
    engine.settings.smallest = size % 2;
    trsf_reduce_animation(engine);
    trsf_recompress_animation(engine);
  } catch (const trsf_error&) {
  }
  engine.animation = trsf_animation{};
  trsf_release_image(&engine.image);
  std::fclose(input);
  return 0;
}
