/*
 * Keeps a fixed table of temporary paths that a signal handler can delete, and blocks the
 * interrupting signals during critical steps. A slot goes from state 0 through 1 to 2 when
 * registered, and back through 1 to 0 when cleared. Removal reads the table without changing it.
 */
#include "engine/files/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace {

// A slot is free (0), being filled or emptied (1), or holds a name (2). The
// handler deletes only names in state 2, whose bytes are complete.
struct temp_slot {
  std::atomic<int> state{0};
  bool directory;
  char name[TRSF_TEMP_NAME_MAX];
};

temp_slot slots[TRSF_TEMP_SLOTS];

// A lock could be held by the very thread that the handler interrupted.
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads slot states");

}  // namespace

namespace {

int register_slot(const char* name, bool directory) {
  const std::size_t length = std::strlen(name);
  // The limit is 260 + 32 = 292 bytes, so the longest name that fits has 291 characters.
  if (length >= static_cast<std::size_t>(TRSF_TEMP_NAME_MAX)) return -1;
  for (int i = 0; i < TRSF_TEMP_SLOTS; ++i) {
    int expected = 0;
    if (!slots[i].state.compare_exchange_strong(expected, 1)) continue;
    slots[i].directory = directory;
    std::memcpy(slots[i].name, name, length + 1);
    slots[i].state.store(2);
    return i;
  }
  return -1;
}

}  // namespace

int trsf_register_temp(const char* name) { return register_slot(name, false); }

int trsf_register_temp_directory(const char* name) { return register_slot(name, true); }

void trsf_clear_temp(int slot) {
  if (slot < 0 || slot >= TRSF_TEMP_SLOTS) return;
  // Leaving state 2 first makes a handler that starts after this line pass the slot by.
  slots[slot].state.store(1);
  slots[slot].name[0] = '\0';
  slots[slot].state.store(0);
}

void trsf_remove_temp_files() {
  for (temp_slot& slot : slots)
    if (slot.state.load() == 2 && !slot.directory) unlink(slot.name);
  // Directories wait for a second pass because rmdir fails on one that still holds files.
  for (temp_slot& slot : slots)
    if (slot.state.load() == 2 && slot.directory) rmdir(slot.name);
}

sigset_t trsf_interrupt_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

trsf_interrupt_hold::trsf_interrupt_hold() {
  const sigset_t set = trsf_interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

// Putting the saved mask back, instead of unblocking the signals, lets holds nest.
trsf_interrupt_hold::~trsf_interrupt_hold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool trsf_interrupt_hold::interrupted() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}
