// The error trap: a message thrown from anywhere below a protected region
// unwinds to its handler. libpng's error hook throws it too, so it unwinds
// through libpng's frames (built with unwind tables). An abandoned trial is
// not an error and does not use it (see trsf_trial_stop).
#pragma once

#include <cstdlib>
#include <string>

#include "engine/trsf.h"

struct trsf_error {
  std::string message;
};

[[noreturn]] inline void trsf_throw(const char* message) { throw trsf_error{message}; }

// An internal inconsistency met where the `panic` callback may not be called
// (a worker thread): the thread that runs the file passes it to `panic`.
struct trsf_internal_error {
  std::string message;
};

// Reports an internal inconsistency through the `panic` callback; never
// returns.
[[noreturn]] inline void trsf_panic(const trsf_ui& ui, const char* message) {
  ui.panic(message);
  std::abort();  // a panic callback must not return
}
