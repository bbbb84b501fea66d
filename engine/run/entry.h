// The per-file entry shared by the one-file call, the piped file and the
// batch.
#pragma once

#include <functional>

#include "engine/file.h"
#include "engine/run/run.h"

// Prints the processing line, counts the file in the run's summary, runs
// `pipeline` and turns a trsf_error or bad_alloc it throws into a counted
// error line (an internal error goes to the `panic` callback). Everything
// the file made is released however it ends. Returns 0 or -1 as
// trsf_optimize_file. Runs on the thread that calls the engine.
int trsf_process_file(trsf_run& run, trsf_file& file, const char* file_name, const std::function<void()>& pipeline);
