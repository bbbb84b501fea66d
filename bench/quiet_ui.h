// The engine's output callbacks for a benchmark: nothing is printed, and an
// internal error ends the program with code 70.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "engine/trsf.h"

inline void bench_quiet_message(const char*, ...) {}
inline void bench_quiet_control(int) {}
inline void bench_quiet_progress(uint32_t, uint32_t) {}
[[noreturn]] inline void bench_panic(const char* message) {
  std::fprintf(stderr, "internal error: %s\n", message);
  std::exit(70);
}

inline trsf_ui bench_quiet_ui() {
  return {bench_quiet_message, bench_quiet_control, bench_quiet_progress, bench_panic};
}
