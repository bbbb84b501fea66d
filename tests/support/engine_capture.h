// Runs the engine in-process with callbacks that capture its output, for
// unit tests of engine steps. Construct one per test: it starts the engine
// with the given settings and stops it on destruction.
#pragma once

#include <string>

#include "engine/file.h"
#include "engine/trsf.h"

// Settings as the option parser leaves them when nothing is given.
trsf_settings default_settings();

// What a panic callback throws in tests (the real one exits).
struct test_panic {
  std::string message;
};

struct engine_capture {
  explicit engine_capture(const trsf_settings& settings = default_settings());
  ~engine_capture();
  engine_capture(const engine_capture&) = delete;
  engine_capture& operator=(const engine_capture&) = delete;

  // Everything printed so far. Control codes appear as "<11>", "<13>",
  // "<-31>" and so on; progress reports as "<progress d/t>" when enabled.
  static std::string& output();
  static bool& record_progress();

  // A file record for the steps under test, started afresh from the run by
  // each engine_capture (what the previous test left is released).
  static trsf_file& file();
};
