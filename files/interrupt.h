// What an interrupted run must undo, kept where a signal handler can reach
// it: the names of the temporary files being written, in a fixed table that
// needs no allocation. The program that handles the signals owns the table
// (one for the process, since a handler has no other way to reach it) and
// hands it to the file layer, which registers its temporary names there. The signals that interrupt a run (SIGINT,
// SIGTERM, SIGHUP) are named here too, because the last steps of putting a file in place hold them back.
//
// Threading: any thread may register and clear slots; each slot is claimed
// atomically. remove_all is async-signal-safe and may run at any moment, in
// any thread, while the others are in use.
#pragma once

#include <atomic>
#include <csignal>

#include "files/fileops.h"

// Longest temporary name, terminating zero included: an output name with
// the decoration around its final component, which is shortened so that
// the whole stays within the system's path limit.
constexpr int TRSF_TEMP_NAME_MAX = TRSF_NAME_MAX;

// At most this many temporary files exist at once (one per file in progress).
constexpr int TRSF_TEMP_SLOTS = 64;

class trsf_temp_registry {
 public:
  trsf_temp_registry() = default;
  trsf_temp_registry(const trsf_temp_registry&) = delete;
  trsf_temp_registry& operator=(const trsf_temp_registry&) = delete;

  // Registers `name` (shorter than TRSF_TEMP_NAME_MAX) as a temporary file
  // to delete on interruption. Returns the slot, or -1 when every slot is
  // taken.
  int add_file(const char* name) { return add(name, false); }
  // Registers `name` as a scratch directory to remove on interruption, once
  // the registered files in it are deleted. Returns the slot, or -1.
  int add_directory(const char* name) { return add(name, true); }
  // Forgets the slot; the file is no longer the handler's to delete.
  void clear(int slot);
  // Deletes every registered temporary file, then removes every registered
  // directory that is empty by then. Async-signal-safe.
  void remove_all();

 private:
  // A slot is free (0), being filled or emptied (1), or holds a name (2).
  // The handler deletes only names in state 2, whose bytes are complete.
  struct slot {
    std::atomic<int> state{0};
    bool directory = false;
    char name[TRSF_TEMP_NAME_MAX] = "";
  };
  static_assert(std::atomic<int>::is_always_lock_free, "the handler reads slot states");

  int add(const char* name, bool directory);
  slot slots_[TRSF_TEMP_SLOTS];
};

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
