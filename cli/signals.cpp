/*
 * Ends the program on a termination signal without returning to the interrupted code.
 * cli_catch_interrupts() points the signals at on_interrupt(), which works from globals that the
 * rest of the program reaches through the two functions at the end.
 */
#include "cli/signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>

#include "cli/console.h"

namespace {

std::atomic<const char*> current_file{nullptr};
trsf_temp_registry temp_files;
volatile std::sig_atomic_t interrupted = 0;

static_assert(std::atomic<const char*>::is_always_lock_free, "the handler reads the current file");

const char* signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
  }
}

void on_interrupt(int signal_number) {
  if (interrupted) _exit(128 + signal_number);  // a second signal: no more clean-up
  // Set before the clean-up, so that a signal arriving during remove_all() takes the early exit
  // above.
  interrupted = 1;
  temp_files.remove_all();
  const char* file = current_file.load();
  const char* pieces[] = {"** Interrupted by ", signal_name(signal_number),
                          file != nullptr ? " while processing: " : "", file != nullptr ? file : "", "\n"};
  cli_write_notice(pieces, 5);
  // Unlike exit(), this runs no atexit handlers and flushes no stdio buffers, which a signal
  // handler must not do. SIGINT gives 128 + 2 = 130.
  _exit(128 + signal_number);
}

}  // namespace

void cli_catch_interrupts() {
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const int signal_number : signals) {
    struct sigaction previous;
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);  // the other signals may interrupt the clean-up,
    action.sa_flags = SA_NODEFER;  // and so may this one
    sigaction(signal_number, &action, nullptr);
  }
}

void cli_set_current_file(const char* name) { current_file.store(name); }

trsf_temp_registry& cli_temp_registry() { return temp_files; }
