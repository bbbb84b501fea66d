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

// An internal inconsistency: a defect, never a property of the input. It
// unwinds to the per-file entry, which ends the file and hands the message
// to the engine's caller as an internal error (engine/run/engine.h).
struct trsf_internal_error {
  std::string message;
};

[[noreturn]] inline void trsf_panic(const char* message) { throw trsf_internal_error{message}; }
