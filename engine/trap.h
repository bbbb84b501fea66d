// The error trap: a message thrown from anywhere below a protected region
// unwinds to its handler. libpng's error hook throws it too, so it unwinds
// through libpng's frames (built with unwind tables). An empty message means
// an abandoned trial, which the writer does not treat as an error.
#pragma once

#include <string>

struct trsf_error {
  std::string message;
};

[[noreturn]] inline void trsf_throw(const char* message) { throw trsf_error{message}; }
