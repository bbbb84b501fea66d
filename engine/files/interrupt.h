// What an interrupted run must undo, kept where a signal handler can reach
// it: the names of the temporary files being written, in a fixed table that
// needs no allocation. The signals that interrupt a run (SIGINT, SIGTERM,
// SIGHUP) are named here too, because the last steps of putting a file in
// place hold them back.
//
// Threading: any thread may register and clear slots; each slot is claimed
// atomically. trsf_remove_temp_files is async-signal-safe and may run at any
// moment, in any thread, while the others are in use.
#pragma once

#include <csignal>

#include "engine/files/fileops.h"

// Longest temporary name, terminating zero included: an output name and the
// decoration around its final component.
constexpr int TRSF_TEMP_NAME_MAX = TRSF_NAME_MAX + 32;

// At most this many temporary files exist at once (one per file in progress).
constexpr int TRSF_TEMP_SLOTS = 64;

// Registers `name` (shorter than TRSF_TEMP_NAME_MAX) as a temporary file to
// delete on interruption. Returns the slot, or -1 when every slot is taken.
int trsf_register_temp(const char* name);

// Registers `name` as a scratch directory to remove on interruption, once
// the registered files in it are deleted. Returns the slot, or -1.
int trsf_register_temp_directory(const char* name);

// Forgets the slot; the file is no longer the handler's to delete.
void trsf_clear_temp(int slot);

// Deletes every registered temporary file, then removes every registered
// directory that is empty by then. Async-signal-safe.
void trsf_remove_temp_files();

// The signals that interrupt a run.
sigset_t trsf_interrupt_signals();

// Holds the interrupting signals back for its lifetime, so that a handler
// never sees a file half put in place; a signal that arrived meanwhile is
// delivered when it ends.
class trsf_interrupt_hold {
 public:
  trsf_interrupt_hold();
  ~trsf_interrupt_hold();
  trsf_interrupt_hold(const trsf_interrupt_hold&) = delete;
  trsf_interrupt_hold& operator=(const trsf_interrupt_hold&) = delete;
  // Whether an interrupting signal is waiting to be delivered.
  bool interrupted() const;

 private:
  sigset_t previous_;
};
