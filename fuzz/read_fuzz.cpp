// The engine's whole read step on arbitrary input: format detection, every
// reader, the datastream tracking of PNG input, recovery and the
// reductions, and an animated PNG's frames. An internal error aborts, so the fuzzer reports it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/apng/animation.h"
#include "engine/read/read.h"
#include "engine/file.h"
#include "engine/run/engine.h"
#include "engine/trap.h"
#include "engine/trsf.h"

// The file record the measured steps work on, started from the run.
static trsf_file& the_file() {
  static trsf_file file;
  return file;
}

namespace {

void quiet_message(void*, const char*, va_list) {}
void quiet_control(void*, int) {}
void quiet_progress(void*, uint32_t, uint32_t) {}

void start_engine() {
  static bool started = false;
  if (started) return;
  trsf_settings settings{};
  settings.interlace = -1;
  settings.optimization_level = -1;
  // The budget keeps each input cheap: a large image fails "Out of memory"
  // before anything is allocated, as it would on a small machine.
  settings.memory_budget = uint64_t(16) << 20;
  trsf_ui ui;
  ui.print = quiet_message;
  ui.control = quiet_control;
  ui.progress = quiet_progress;
  static std::unique_ptr<trsf_engine> engine = trsf_make_engine(settings, ui);
  trsf_start_file(*engine, &the_file());
  started = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  start_engine();
  trsf_input input;
  input.data = data;
  input.size = size;
  input.name = "fuzz";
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
  } catch (const trsf_internal_error& error) {
    std::fprintf(stderr, "internal error: %s\n", error.message.c_str());
    std::abort();
  }
  engine.animation = trsf_animation{};
  trsf_release_image(&engine.image);
  return 0;
}
