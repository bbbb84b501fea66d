// Runs the built program and captures what it printed.
#pragma once

#include <string>
#include <vector>

struct run_result {
  int exit_code;  // -1 when killed by a signal
  std::string out;
  std::string err;
  long max_rss_kib = 0;    // the program's peak resident memory
  bool timed_out = false;  // killed after run_options::timeout_seconds
};

// How to run it: extra environment entries ("NAME=value"), a file size limit
// in bytes (writes beyond it fail; SIGXFSZ is ignored), a failing open of
// output files whose name ends in `fail_create` (through a preloaded shim),
// running as the unprivileged user nobody so that permissions apply, a
// limit on the program's address space in bytes (not applied under the
// sanitizers, which reserve terabytes of it), another copy of the program
// to run, bytes to feed to its standard input (otherwise it reads
// /dev/null), and a terminal or a closed pipe as its standard output
// (nothing is captured from it then).
struct run_options {
  std::vector<std::string> env;
  long long file_size_limit = -1;
  std::string fail_create;
  bool as_nobody = false;
  long long address_space_limit = -1;
  std::string program;  // empty: the built program
  bool feed_input = false;
  std::string input;
  bool output_to_terminal = false;
  // Standard error a pseudo-terminal (raw: no line-end translation), whose
  // bytes are captured as `err`. Not together with output_to_terminal.
  bool error_to_terminal = false;
  // Standard output a pipe whose reader has gone (`| head -c 10` once head
  // is done), with SIGPIPE at its default action, as a shell leaves it.
  bool output_closed = false;
  // A preloaded library (its path) and the environment entries it reads.
  std::string preload;
  // Above 0: the program is killed when it has not ended after this many
  // seconds (run_result::timed_out), so that a test of something that must
  // not block fails instead of hanging.
  int timeout_seconds = 0;
};

// Whether the program under test runs under AddressSanitizer or
// ThreadSanitizer (both reserve terabytes of address space).
bool program_is_sanitized();

// Runs tersify with `args` in directory `cwd`.
run_result run_tersify(const std::vector<std::string>& args, const std::string& cwd,
                       const run_options& options = run_options());

// Options that make permissions apply to the program: when the tests run as
// root, it runs as the user nobody from a copy in `bin_dir` (a directory
// nobody can enter, wherever the checkout lies); otherwise as it is.
run_options unprivileged_options(const std::string& bin_dir);

// Drops what a carriage return overwrote on the console: each line keeps only
// the text after its last '\r'.
std::string console_view(const std::string& text);

// Starts tersify with `args` in `cwd` without waiting, its standard output
// and error going to the file `transcript`. Returns the process id; the
// caller signals and reaps it (wait_tersify). With `slow_sync`, syncing an
// output file whose name ends in it first waits ten seconds (through a
// preloaded shim).
int start_tersify(const std::vector<std::string>& args, const std::string& cwd, const std::string& transcript,
                  const std::string& slow_sync = "");

// Waits for a started program; its exit code, or -1 when a signal killed it.
int wait_tersify(int pid);
