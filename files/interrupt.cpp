/*
 * Keeps temporary names in a lock-free table that a signal handler can read, and blocks the
 * interrupting signals while a hold lives. Each slot's state guards its name: add claims with 1
 * and publishes with 2, clear returns through 1 to 0, and remove_all acts only on 2.
 */
#include "files/interrupt.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

int trsf_temp_registry::add(const char* name, bool directory) {
  const std::size_t length = std::strlen(name);
  if (length >= static_cast<std::size_t>(TRSF_TEMP_NAME_MAX)) return -1;
  for (int i = 0; i < TRSF_TEMP_SLOTS; ++i) {
    // A failed exchange overwrites expected with the state found, so it is reset for each slot.
    int expected = 0;
    if (!slots_[i].state.compare_exchange_strong(expected, 1)) continue;
    slots_[i].directory = directory;
    std::memcpy(slots_[i].name, name, length + 1);
    slots_[i].state.store(2);
    return i;
  }
  return -1;
}

void trsf_temp_registry::clear(int index) {
  if (index < 0 || index >= TRSF_TEMP_SLOTS) return;
  slots_[index].state.store(1);
  slots_[index].name[0] = '\0';
  slots_[index].state.store(0);
}

void trsf_temp_registry::remove_all() {
  // Files go first because rmdir refuses a directory that still has entries.
  for (slot& s : slots_)
    if (s.state.load() == 2 && !s.directory) unlink(s.name);
  for (slot& s : slots_)
    if (s.state.load() == 2 && s.directory) rmdir(s.name);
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

// Restoring the saved mask keeps signals blocked if they already were, as in nested holds.
trsf_interrupt_hold::~trsf_interrupt_hold() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }

bool trsf_interrupt_hold::interrupted() const {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
         sigismember(&pending, SIGHUP) == 1;
}
