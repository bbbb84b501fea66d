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
#include <memory>
#include <mutex>
#include <vector>

#include "engine/input.h"
#include "engine/run/engine.h"
#include "files/commit.h"
#include "files/fileops.h"
#include "files/interrupt.h"

struct trsf_pending_output;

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
// entry: reads `file_name` into `input`, prepares and finishes the file
// (`deferred` as for trsf_finish_file).
void trsf_run_file_pipeline(const trsf_file_layer& layer, trsf_file& file, const char* file_name,
                            std::vector<unsigned char>* input,
                            std::unique_ptr<trsf_pending_output>* deferred = nullptr);

// Reads the whole file into `bytes`. Throws "Can't open the input file"
// with the reason when it cannot be opened or is no regular file (a FIFO,
// a socket or a device is refused without being opened, so that nothing
// waits for a writer), and "Can't read the input file" with the reason
// when reading fails. A directory reads as nothing.
void trsf_load_input(const char* file_name, std::vector<unsigned char>* bytes);
// The same for `file`, whose input_memory leases the bytes from its budget
// first (engine/memory/file_memory.h); throws "Out of memory" when they
// cannot be had.
void trsf_load_input(trsf_file& file, const char* file_name, std::vector<unsigned char>* bytes);

// The names of one file's run. A name that is a symbolic link is written
// through: the output goes to the link's final target, in the target's
// directory, and the backup goes beside the target too.
struct trsf_file_names {
  const char* input = nullptr;
  const char* output = nullptr;  // as named (the input itself in place)
  const char* target = nullptr;  // the file written: `output` through its links
  const char* backup = nullptr;  // null when too long to build
  bool separate_output = false;
  char output_buffer[TRSF_NAME_MAX] = "";
  char target_buffer[TRSF_NAME_MAX] = "";
  char backup_buffer[TRSF_NAME_MAX] = "";
};

// An output written aside and not yet put in place: its names, its
// temporary file and the plan for committing it. Its address must not
// change while it lives (the output points into the names).
struct trsf_pending_output {
  trsf_file_names names;
  bool old_output_exists = true;
  bool backup_wanted = false;
  std::unique_ptr<trsf_output> output;
  trsf_commit_plan plan;
  // A deferred output is held in memory until trsf_write_aside writes it.
  std::vector<unsigned char> bytes;
  bool create_failed = false;  // its temporary file could not be made
  int error = 0;               // the errno of a failure writing it aside, else 0
};

// Writes a deferred output's bytes into its temporary file and syncs it:
// done, or write_failed (create_failed tells a file that could not be
// made). `creating`, when given, is held while the file is created (files
// made at once in one directory contend for it in the kernel). Touches no
// file record; any thread.
trsf_commit_result trsf_write_aside(const trsf_file_layer& layer, trsf_pending_output& pending,
                                    std::mutex* creating = nullptr);

// Names the output, checks what it would replace, prints the input sizes,
// runs the search (or `searched`, a search already run ahead whose output
// and outcome it replays), and writes the output aside. Without `deferred`
// it then puts the output in place (trsf_finish_output); with it, a file
// that has an output to put in place leaves it in memory there, and the
// caller writes it aside (trsf_write_aside), commits it and calls
// trsf_finish_output. Throws a trsf_error when the file fails.
void trsf_finish_file(const trsf_file_layer& layer, trsf_file& file, const char* file_name, const trsf_input& input,
                      const std::function<void()>& searched, std::unique_ptr<trsf_pending_output>* deferred);

// What follows committing a pending output with `result`: the backup let
// go, and the output sizes printed; or, on a failure, the temporary file
// deleted, the warnings printed and the message thrown.
void trsf_finish_output(trsf_file& file, trsf_pending_output& pending, trsf_commit_result result);

// Hands an internal error to the layer's hook.
void trsf_report_internal_error(const trsf_file_layer& layer, const trsf_file_outcome& outcome);
