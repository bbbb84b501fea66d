// The per-file entry shared by the one-file call and the batch.
#pragma once

#include <functional>

// Prints the processing line, counts the file in the run's summary, runs
// `pipeline` for the file bound to the calling thread (engine/state.h) and
// turns a trsf_error or bad_alloc it throws into a counted error line. The
// held image is released however it ends. Returns 0 or -1 as
// trsf_optimize_file. Runs on the thread that calls the engine.
int trsf_process_file(const char* file_name, const std::function<void()>& pipeline);
