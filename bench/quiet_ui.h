// The engine's output callbacks for a benchmark: nothing is printed. An
// internal error comes back as a trsf_internal_error, which a benchmark
// lets end the program.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <memory>

#include "engine/run/engine.h"
#include "engine/trsf.h"

inline void bench_quiet_message(void*, const char*, va_list) {}
inline void bench_quiet_control(void*, int) {}
inline void bench_quiet_progress(void*, uint32_t, uint32_t) {}

inline trsf_ui bench_quiet_ui() {
  trsf_ui ui;
  ui.print = bench_quiet_message;
  ui.control = bench_quiet_control;
  ui.progress = bench_quiet_progress;
  return ui;
}

// The engine a benchmark's file record is started from.
inline std::unique_ptr<trsf_engine>& bench_engine() {
  static std::unique_ptr<trsf_engine> engine;
  return engine;
}
