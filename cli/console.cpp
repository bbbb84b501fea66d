#include "cli/console.h"

#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "cli/signals.h"

namespace {

std::FILE* console = nullptr;
std::FILE* log = nullptr;
int debug = 0;
// Whether the last text written ended a line; read by the interruption
// notice, which may run inside a signal handler, as are the descriptors.
volatile std::sig_atomic_t at_line_start = 1;
volatile std::sig_atomic_t console_fd = -1;
volatile std::sig_atomic_t log_fd = -1;

void write_all(int fd, const char* text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  while (fd >= 0 && length > 0) {
    const ssize_t n = write(fd, text, length);
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

void put(const char* console_text, const char* log_text) {
  if (console != nullptr && console_text[0] != '\0') std::fputs(console_text, console);
  if (log != nullptr && log_text[0] != '\0') std::fputs(log_text, log);
}

}  // namespace

void cli_set_output(std::FILE* console_stream, std::FILE* log_stream, int debug_flag) {
  console = console_stream;
  log = log_stream;
  debug = debug_flag;
  at_line_start = 1;
  console_fd = console != nullptr ? fileno(console) : -1;
  log_fd = log != nullptr ? fileno(log) : -1;
}

void cli_write_notice(const char* const* pieces, int count) {
  if (!at_line_start) write_all(console_fd, "\n");
  for (int i = 0; i < count; ++i) {
    write_all(console_fd, pieces[i]);
    write_all(log_fd, pieces[i]);
  }
  at_line_start = 1;
}

void cli_vprint_message(const char* format, va_list args) {
  const size_t length = std::strlen(format);
  if (length == 0) return;
  // The format decides, not the formatted text.
  at_line_start = format[length - 1] == '\n';
  if (console != nullptr) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(console, format, copy);
    va_end(copy);
  }
  if (log != nullptr) {
    va_list copy;
    va_copy(copy, args);
    std::vfprintf(log, format, copy);
    va_end(copy);
  }
}

void cli_print_message(const char* format, ...) {
  va_list args;
  va_start(args, format);
  cli_vprint_message(format, args);
  va_end(args);
}

void cli_print_control(int code) {
  if (code == TRSF_CONTROL_RETURN) {
    put("\r", "\n");
    at_line_start = 1;
  } else if (code == TRSF_CONTROL_NEW_LINE) {
    if (!at_line_start) put("\n", "\n");
    at_line_start = 1;
  } else if (code >= -79 && code <= -1 && at_line_start) {
    char erase[81];
    const int n = -code;
    std::memset(erase, ' ', static_cast<size_t>(n));
    erase[n] = '\r';
    erase[n + 1] = '\0';
    put(erase, "");
  } else {
    put("<?>", "<?>");
  }
}

void cli_show_status_line(const std::string& text) {
  if (console == nullptr) return;
  std::fputs("\r", console);
  std::fputs(text.c_str(), console);
  std::fputs("\033[K", console);  // clears what a longer line left
  std::fflush(console);
  at_line_start = text.empty();
}

void cli_report_progress(uint32_t, uint32_t) {
  if (console != nullptr) std::fflush(console);
}

void cli_panic(const char* message) {
  std::fprintf(stderr, "\n** INTERNAL ERROR: %s\n", message);
  std::fputs("Please submit a defect report.\n", stderr);
  std::fputs("https://tersify.org/bugs\n\n", stderr);
  std::fflush(stderr);
  if (debug) std::abort();
  std::fputs("The execution of this program has been terminated abnormally.\n", stderr);
  // No destructors run: workers may still be busy with files read ahead or
  // with trials, and joining them could wait for the very thread that ends
  // here. What must not outlive the run goes now: buffered output, and the
  // temporary files and scratch directory of the file in progress.
  std::fflush(nullptr);
  cli_temp_registry().remove_all();
  _exit(70);
}

void cli_error(const char* format, ...) {
  std::fputs("** Error: ", stderr);
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputs("\n", stderr);
  std::exit(1);
}
