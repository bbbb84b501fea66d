/*
 * Runs the program under test as a child process under the conditions a test asks for, and
 * collects its output, exit code and peak memory. run_tersify opens the pipes, forks, applies the
 * options in the child before execv, and serves the pipes from one poll loop until they close or
 * time runs out. start_tersify returns at once, with output going to a transcript file; its pid
 * must later be given to wait_tersify.
 */
#include "support/run.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <fstream>
#include <sstream>
#include <stdexcept>

run_result run_tersify(const std::vector<std::string>& args, const std::string& cwd, const run_options& options) {
  // The pointers refer into `program` and `copies`, so neither may change before execv, which also
  // needs the final null.
  std::vector<char*> argv;
  std::string program = options.program.empty() ? std::string(TERSIFY_BINARY) : options.program;
  argv.push_back(program.data());
  std::vector<std::string> copies(args);
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);

  // Pipes rather than files, so that a file size limit on the program does
  // not cut what it prints.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  if (options.feed_input && pipe(in_pipe) != 0) throw std::runtime_error("pipe failed");
  int terminal = -1;  // the controlling side of a pseudo-terminal
  if (options.output_to_terminal || options.error_to_terminal) {
    terminal = posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal < 0 || grantpt(terminal) != 0 || unlockpt(terminal) != 0) throw std::runtime_error("no pty");
  }
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = options.feed_input ? in_pipe[0] : open("/dev/null", O_RDONLY);
    // _exit keeps the child from running the test process's exit handlers or flushing its buffers
    // a second time. The test sees a failed setup as exit code 127.
    if (in < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    // If the child kept the writing end, the program would never see the end of its input.
    if (options.feed_input) close(in_pipe[1]);
    if (options.output_to_terminal) {
      const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
      if (screen < 0) _exit(127);
      dup2(screen, 1);
    } else if (options.output_closed) {
      // A pipe with its reading end already closed makes the program's first write raise SIGPIPE.
      // The default action is restored because an ignored signal stays ignored across execv.
      int gone[2];
      if (pipe(gone) != 0) _exit(127);
      close(gone[0]);
      dup2(gone[1], 1);
      close(out_pipe[1]);
      signal(SIGPIPE, SIG_DFL);
    } else {
      dup2(out_pipe[1], 1);
    }
    if (options.error_to_terminal) {
      const int screen = open(ptsname(terminal), O_RDWR | O_NOCTTY);
      struct termios raw;
      if (screen < 0 || tcgetattr(screen, &raw) != 0) _exit(127);
      // Raw mode stops the terminal from turning "\n" into "\r\n", so the text read back is what
      // the program wrote.
      cfmakeraw(&raw);
      if (tcsetattr(screen, TCSANOW, &raw) != 0) _exit(127);
      dup2(screen, 2);
      close(screen);
      close(terminal);
    } else {
      dup2(err_pipe[1], 2);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    // putenv keeps the pointer instead of copying, so the entries must stay alive until execv.
    for (const std::string& entry : options.env) putenv(const_cast<char*>(entry.c_str()));
    if (!options.fail_create.empty()) {
      setenv("LD_PRELOAD", TERSIFY_FAULT_LIBRARY, 1);
      setenv("TERSIFY_FAIL_CREATE", options.fail_create.c_str(), 1);
      // A sanitizer runtime would insist on being loaded first.
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    if (!options.preload.empty()) {
      setenv("LD_PRELOAD", options.preload.c_str(), 1);
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    if (options.file_size_limit >= 0) {
      // With the signal ignored, which execv preserves, a write beyond the limit fails with an
      // error instead of killing the program.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // Sanitizers reserve huge ranges of address space, so this limit would stop such a program at
    // startup.
    if (options.address_space_limit >= 0 && !program_is_sanitized()) {
      struct rlimit limit;
      limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.address_space_limit);
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(127);
    }
    // The group goes first, since setgid would no longer be permitted once setuid has given up
    // root.
    if (options.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its writing ends, or reading would not end when the program exits.
  close(out_pipe[1]);
  close(err_pipe[1]);
  if (options.error_to_terminal) {
    // The terminal's side stands for the error pipe; it reports an error
    // once the program has closed its end.
    close(err_pipe[0]);
    err_pipe[0] = terminal;
    terminal = -1;
  }
  // The program's standard input is written as it is taken, while its
  // output is read, so that neither side can block the other.
  size_t input_sent = 0;
  if (options.feed_input) {
    close(in_pipe[0]);
    signal(SIGPIPE, SIG_IGN);  // the program may stop reading early
  }
  run_result result;
  // poll skips negative descriptors, so -1 marks an entry as finished or, for input, as not used.
  struct pollfd fds[3] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}, {in_pipe[1], POLLOUT, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_pipes = 2;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeout_seconds);
  while (open_pipes > 0 || fds[2].fd >= 0) {
    // Closing the pipe is what tells the program that its input has ended; with empty input this
    // happens at once.
    if (fds[2].fd >= 0 && input_sent == options.input.size()) {
      close(fds[2].fd);
      fds[2].fd = -1;
      continue;
    }
    int wait_ms = -1;
    if (options.timeout_seconds > 0) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      // Leaving the loop still leads to wait4 below, so the killed child is reaped and its exit
      // code reads -1.
      if (left.count() <= 0) {
        kill(pid, SIGKILL);
        result.timed_out = true;
        for (struct pollfd& f : fds)
          if (f.fd >= 0) close(f.fd);
        break;
      }
      wait_ms = static_cast<int>(left.count());
    }
    const int ready = poll(fds, 3, wait_ms);
    if (ready < 0) break;
    if (ready == 0) continue;
    if (fds[2].fd >= 0 && fds[2].revents != 0) {
      // At most PIPE_BUF bytes, which a pipe reported writable takes at once.
      const size_t chunk = std::min<size_t>(options.input.size() - input_sent, PIPE_BUF);
      const ssize_t n = (fds[2].revents & POLLOUT) ? write(fds[2].fd, options.input.data() + input_sent, chunk) : -1;
      if (n > 0) {
        input_sent += static_cast<size_t>(n);
      } else {
        close(fds[2].fd);
        fds[2].fd = -1;
      }
    }
    for (int i = 0; i < 2; ++i) {
      // Any event counts, not just POLLIN, because a closed far end may be reported as a hangup
      // alone. The read then returns zero or an error, and either closes this side.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_pipes;
      }
    }
  }
  int status = 0;
  struct rusage usage {};
  // wait4 reports the usage of this one child, whereas getrusage would combine all children waited
  // for.
  wait4(pid, &status, 0, &usage);
  if (terminal >= 0) close(terminal);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.max_rss_kib = usage.ru_maxrss;
  return result;
}

int start_tersify(const std::vector<std::string>& args, const std::string& cwd, const std::string& transcript,
                  const std::string& slow_sync) {
  std::vector<std::string> copies(args);
  std::string program = TERSIFY_BINARY;
  std::vector<char*> argv{program.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    // Opened before chdir, so a relative transcript path is taken from the test's own directory.
    // Both output streams share this descriptor's offset and so do not overwrite each other.
    const int out = open(transcript.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    if (!slow_sync.empty()) {
      setenv("LD_PRELOAD", TERSIFY_FAULT_LIBRARY, 1);
      setenv("TERSIFY_SLOW_SYNC", slow_sync.c_str(), 1);
      setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// A program ended by a signal and a failed wait both give -1.
int wait_tersify(int pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Judges by how this code itself is compiled, and so relies on the program being built with the
// same sanitizer flags.
bool program_is_sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

run_options unprivileged_options(const std::string& bin_dir) {
  run_options options;
  // Without root there are no rights to give up, so the defaults will do. Otherwise the program is
  // copied into `bin_dir`, which is opened up so that the other user can reach and run it.
  if (geteuid() != 0) return options;
  options.as_nobody = true;
  options.program = bin_dir + "/tersify";
  std::ifstream from(TERSIFY_BINARY, std::ios::binary);
  std::ofstream(options.program, std::ios::binary) << from.rdbuf();
  chmod(options.program.c_str(), 0755);
  chmod(bin_dir.c_str(), 0755);
  return options;
}

// Keeps what follows the last carriage return in each line, as on a console where progress text is
// overwritten: "10%\r50%\rdone\n" becomes "done\n". Leftovers of a longer earlier text are not
// modelled.
std::string console_view(const std::string& text) {
  std::string result;
  std::istringstream in(text);
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    if (!first) result += '\n';
    first = false;
    const size_t cr = line.rfind('\r');
    result += cr == std::string::npos ? line : line.substr(cr + 1);
  }
  // getline does not tell whether the last line ended in a newline, so that one is put back here.
  if (!text.empty() && text.back() == '\n') result += '\n';
  return result;
}
