// An input image held in memory, as the core reads it: the whole file's
// bytes, and the name the caller knows it by (used by diagnostics only;
// nothing is opened by it).
//
// Threading: only read; the caller keeps the bytes alive and unchanged
// while any step of the file runs.
#pragma once

#include <cstddef>

struct trsf_input {
  const unsigned char* data = nullptr;
  size_t size = 0;
  const char* name = "";
};
