// The file layer: files named on a command line, optimized through an
// engine (engine/run/engine.h). It reads each input into memory, hands the
// bytes to the engine's steps, and puts the output under its name: naming
// converted and redirected outputs, checking what would be replaced,
// writing a temporary file, syncing, renaming, keeping backups. Pipes and
// batches (pipe.h, batch.h) are built on it.
//
// Threading: the calls run on the thread that drives the engine for the
// command line; only the engine's workers run beside it.
#pragma once

#include <functional>
#include <vector>

#include "engine/input.h"
#include "engine/run/engine.h"
#include "files/interrupt.h"

struct trsf_file_layer {
  trsf_engine* engine = nullptr;
  // Where temporary names are registered for the program's interruption
  // handler, or null when it has none.
  trsf_temp_registry* temps = nullptr;
  // Called at once with the message of an internal error, before anything
  // else is done; may end the process. Null: the error only comes back as
  // the call's outcome.
  void (*internal_error)(const char* message) = nullptr;
};

// Processes one named file. Returns how it ended; an internal error has
// been passed to layer.internal_error first.
trsf_file_outcome trsf_optimize_file(const trsf_file_layer& layer, const char* file_name);

// The whole of a file's processing in the file layer, for the per-file
// entry: reads `file_name` into `input`, prepares and finishes the file.
void trsf_run_file_pipeline(const trsf_file_layer& layer, trsf_file& file, const char* file_name,
                            std::vector<unsigned char>* input);

// Reads the whole file into `bytes`; throws "Can't open the input file"
// when it cannot be opened.
void trsf_load_input(const char* file_name, std::vector<unsigned char>* bytes);

// Names the output, checks what it would replace, prints the input sizes,
// runs the search (or `searched`, a search already run ahead whose output
// and outcome it replays), and writes and puts the output in place. Throws
// a trsf_error when the file fails.
void trsf_finish_file(const trsf_file_layer& layer, trsf_file& file, const char* file_name, const trsf_input& input,
                      const std::function<void()>& searched);

// Hands an internal error to the layer's hook.
void trsf_report_internal_error(const trsf_file_layer& layer, const trsf_file_outcome& outcome);
