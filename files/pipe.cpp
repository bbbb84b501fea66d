#include "files/pipe.h"

#include <pthread.h>
#include <stdlib.h>  // mkdtemp
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "files/interrupt.h"
#include "files/optimize.h"
#include "files/reason.h"
#include "engine/trap.h"
#include "engine/file.h"
#include "engine/run/engine.h"
#include "engine/stream.h"

namespace {

const char* const STANDARD_INPUT = "(standard input)";
const char* const STANDARD_OUTPUT = "(standard output)";

// A private directory under $TMPDIR (or /tmp) for the piped image and its
// output, removed with its contents; an interrupting signal removes them
// too (files/interrupt.h).
struct scratch_directory {
  std::string path;  // empty when it could not be made
  int error = 0;     // then mkdtemp's errno
  trsf_temp_registry* temps;
  int slots[3] = {-1, -1, -1};
  explicit scratch_directory(trsf_temp_registry* registry) : temps(registry) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] != '\0' ? base : "/tmp") + "/tersify.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      error = errno;
      return;
    }
    path = pattern;
    if (temps == nullptr) return;
    slots[0] = temps->add_directory(path.c_str());
    slots[1] = temps->add_file(file("input").c_str());
    slots[2] = temps->add_file(file("output").c_str());
  }
  ~scratch_directory() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
    if (temps != nullptr)
      for (const int slot : slots) temps->clear(slot);
  }
  std::string file(const char* name) const { return path + "/" + name; }
  scratch_directory(const scratch_directory&) = delete;
  scratch_directory& operator=(const scratch_directory&) = delete;
};

// The errno of a failed stream call (EIO when it left none).
int stream_error() { return errno != 0 ? errno : EIO; }

// Copies everything from `from` to `to`. 0, or the errno of the read or
// write that failed.
int copy_all(std::FILE* from, std::FILE* to) {
  char buffer[65536];
  size_t n;
  errno = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, from)) > 0)
    if (std::fwrite(buffer, 1, n, to) != n) return stream_error();
  return std::ferror(from) ? stream_error() : 0;
}

// Saves standard input as `name`: 0, or the errno of the step that failed.
int save_standard_input(const std::string& name) {
  trsf_stream file(std::fopen(name.c_str(), "wb"));
  if (!file) return stream_error();
  const int error = copy_all(stdin, file.get());
  if (error != 0) return error;
  std::FILE* f = file.release();
  return std::fclose(f) == 0 ? 0 : stream_error();
}

// Writes all of `data` to the standard output's descriptor. A reader that
// has gone away (`| head -c 10`) makes the write fail with EPIPE instead of
// ending the program by SIGPIPE, which would leave the scratch directory
// behind: the signal is held back while writing, and one that the write
// raised is taken off again. 0, or the errno of the failed write.
int write_standard_output(const char* data, size_t size) {
  sigset_t pipe_signal, previous, pending;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
  const bool already_pending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
  int error = 0;
  while (size > 0) {
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  if (!already_pending && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1) {
    const struct timespec no_wait = {0, 0};
    sigtimedwait(&pipe_signal, nullptr, &no_wait);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return error;
}

// Copies the file `name` to standard output: 0, or the errno of the step
// that failed.
int send_to_standard_output(const std::string& name) {
  trsf_stream file(std::fopen(name.c_str(), "rb"));
  if (!file || std::fflush(stdout) != 0) return stream_error();
  char buffer[65536];
  size_t n;
  errno = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
    const int error = write_standard_output(buffer, n);
    if (error != 0) return error;
  }
  return std::ferror(file.get()) ? stream_error() : 0;
}

// A failure outside the per-file entry, printed and counted the way the
// entry does it.
trsf_file_outcome fail(trsf_engine& engine, const char* shown_name, const char* message) {
  engine.ui.print_message("** Processing: %s\n", shown_name);
  engine.count(trsf_summary{1, 1, 0, 0});
  trsf_print_error(engine.ui, message);
  engine.ui.print_message("\n");
  return {trsf_file_outcome::failed, message};
}

}  // namespace

bool trsf_is_standard_stream(const char* name) { return name != nullptr && std::strcmp(name, "-") == 0; }

bool trsf_is_piped(const trsf_file_layer& layer, const char* file_name) {
  return trsf_is_standard_stream(file_name) || trsf_is_standard_stream(layer.engine->settings.out_name);
}

trsf_file_outcome trsf_optimize_piped(const trsf_file_layer& layer, const char* file_name) {
  trsf_engine& run = *layer.engine;
  const trsf_settings& settings = run.settings;
  const bool from_input = trsf_is_standard_stream(file_name);
  const bool to_output = trsf_is_standard_stream(settings.out_name) || (from_input && settings.out_name == nullptr);
  const bool writes_output = to_output && !settings.simulate;
  const char* shown_input = from_input ? STANDARD_INPUT : file_name;

  if (writes_output && isatty(STDOUT_FILENO)) return fail(run, shown_input, "Can't write image data to a terminal");
  scratch_directory scratch(layer.temps);
  if (scratch.path.empty())
    return fail(run, shown_input, trsf_with_reason("Can't create a scratch directory", scratch.error).c_str());
  const std::string input = from_input ? scratch.file("input") : std::string(file_name);
  const std::string output = scratch.file("output");
  const int saved = from_input ? save_standard_input(input) : 0;
  if (saved != 0) return fail(run, shown_input, trsf_with_reason("Can't read the standard input", saved).c_str());

  trsf_file_outcome outcome;
  {
    // The file shows the scratch names as the streams, and writes to the
    // scratch output in place of standard output.
    trsf_file file;
    trsf_start_file(run, &file);
    file.piped_input = from_input ? input.c_str() : nullptr;
    file.piped_output = to_output ? output.c_str() : nullptr;
    if (to_output) file.settings.out_name = file.piped_output;
    const char* name = input.c_str();
    std::vector<unsigned char> bytes;
    outcome = trsf_process_file(run, file, trsf_shown_name(file, name),
                                [&] { trsf_run_file_pipeline(layer, file, name, &bytes); });
  }
  trsf_report_internal_error(layer, outcome);
  if (outcome.kind == trsf_file_outcome::internal_error || !writes_output) return outcome;
  const int result = outcome.result();

  // A file that failed goes downstream as it came; one that was done always
  // has its output, a chunk copy when it was already optimized.
  const std::string& sent = result == 0 ? output : input;
  const int sent_error = send_to_standard_output(sent);
  if (sent_error != 0 && result == 0) {
    const std::string message = trsf_with_reason("Can't write the standard output", sent_error);
    run.count(trsf_summary{0, 1, 0, 0});
    trsf_print_error(run.ui, message.c_str());
    run.ui.print_message("\n");
    return {trsf_file_outcome::failed, message};
  }
  return outcome;
}

const char* trsf_shown_name(const trsf_file& file, const char* name) {
  if (file.piped_input != nullptr && std::strcmp(name, file.piped_input) == 0) return STANDARD_INPUT;
  if (file.piped_output != nullptr && std::strcmp(name, file.piped_output) == 0) return STANDARD_OUTPUT;
  return name;
}
