// Runs the engine in-process with callbacks that capture its output, for
// unit tests of engine steps. Construct one per test: it starts the engine
// with the given settings and stops it on destruction.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "engine/file.h"
#include "engine/output/write.h"
#include "engine/read/read.h"
#include "engine/run/engine.h"
#include "engine/trsf.h"

// Settings as the option parser leaves them when nothing is given.
trsf_settings default_settings();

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
  // The engine the captured callbacks belong to.
  static std::unique_ptr<trsf_engine>& engine();
};

// The engine's steps on stdio streams, as the tests drive them: the read
// step on the whole of an open stream (its bytes held by the capture until
// the next read), and an output written through a stream sink.
void trsf_read_file(trsf_file& file, std::FILE* input, trsf_representation_input* representation = nullptr);
void trsf_write_output(trsf_file& file, std::FILE* stream, int compression_level, int memory_level, int strategy,
                       int filter);
