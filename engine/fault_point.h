// A point where tests make an internal check fail, to see how a run ends
// when the engine finds itself inconsistent. The program never defines
// tersify_fault_point: the reference is weak and stays null, unless a test
// preloads a library that defines it (tests/fault/).
//
// Threading: may be called from any thread; the preloaded definition must
// be safe for that.
#pragma once

extern "C" int tersify_fault_point(const char* step, const char* file_name) __attribute__((weak));

// Whether a preloaded test library asks the check at `step` to fail for
// the input `file_name`.
inline bool trsf_fault_point(const char* step, const char* file_name) {
  return tersify_fault_point != nullptr && tersify_fault_point(step, file_name) != 0;
}
