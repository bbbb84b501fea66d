/*
 * Takes the program from its arguments to its exit code. Help and version modes only print; a run
 * expands the named paths, builds the callbacks and the engine, processes the files as a batch or
 * one by one, and finishes with the reports. Console and log are connected before the first
 * message and disconnected before the log is closed. A file that fails, or a report that can't be
 * written, makes the exit code 1 without stopping the remaining steps.
 */
#include "cli/driver.h"

#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "cli/console.h"
#include "cli/file_reports.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/texts.h"
#include "engine/run/engine.h"
#include "files/batch.h"
#include "files/optimize.h"
#include "files/pipe.h"
#include "files/walk.h"

namespace {

// Static because setvbuf hands it to the log stream, which uses it until it is closed.
char log_buffer[512];

// The console's functions as the engine's callbacks; the console is the
// program's one, so they need no context.
void print_to_console(void*, const char* format, va_list args) { cli_vprint_message(format, args); }
void control_console(void*, int code) { cli_print_control(code); }
void progress_on_console(void*, uint32_t done, uint32_t total) { cli_report_progress(done, total); }
// -terse: the transcript goes nowhere.
void print_nothing(void*, const char*, va_list) {}
void control_nothing(void*, int) {}
void progress_nothing(void*, uint32_t, uint32_t) {}

// The report's stream: the named file (replaced) or standard output.
struct report_stream {
  // Null means that no report was asked for. `own` is true only for a file opened here, so
  // standard output is never closed.
  std::FILE* stream = nullptr;
  bool own = false;
  explicit report_stream(const char* name) {
    if (name == nullptr) return;
    if (std::strcmp(name, "-") == 0) {
      stream = stdout;
      return;
    }
    stream = std::fopen(name, "w");
    if (stream == nullptr) cli_error("Can't open the report file: %s", name);
    own = true;
  }
  ~report_stream() {
    // Closes the file on paths that did not reach close(), which clears `own` to prevent a second
    // fclose.
    if (own) std::fclose(stream);
  }
  report_stream(const report_stream&) = delete;
  report_stream& operator=(const report_stream&) = delete;
  // Closes the file: false when what it held could not all be written.
  bool close() {
    // Standard output is flushed rather than closed, so that a write error still shows; having no
    // report counts as success.
    if (!own) return stream == nullptr || std::fflush(stream) == 0;
    // Cleared first, because the stream may not be used again even when fclose fails.
    own = false;
    return std::fclose(stream) == 0;
  }
};

}  // namespace

int cli_main(int argc, char** argv) {
  cli_options options;
  cli_parse_args(argc, argv, &options);
  const trsf_settings& settings = options.settings;

  // Help and version text goes to standard output. A run's messages go to standard error, which
  // keeps them apart from a report sent to "-"; with -quiet there is no console at all.
  std::FILE* console = nullptr;
  if (options.mode != CLI_MODE_RUN) console = stdout;
  else if (!settings.quiet) console = stderr;

  std::FILE* log = nullptr;
  if (settings.log_name != nullptr) {
    log = std::fopen(settings.log_name, "a");
    if (log == nullptr) cli_error("Can't open log file: %s\n", settings.log_name);
    // Line buffering passes each finished line on to the log file. The call must come before the
    // first write to the stream.
    std::setvbuf(log, log_buffer, _IOLBF, sizeof log_buffer);
  }
  cli_set_output(console, log, settings.debug);
  if (log != nullptr) cli_print_message("** Warning: %s\n\n", "The option -log is deprecated; use shell redirection");

  if (options.show_version) cli_print_message("%s\n", cli_banner_text);

  int exit_code = 0;
  if (options.mode == CLI_MODE_HELP) {
    if (options.show_extended_help)
      cli_print_message("%s%s%s", cli_synopsis_text, cli_extended_options_text, cli_examples_text);
    else cli_print_message("%s%s%s%s", cli_synopsis_text, cli_short_options_text, cli_examples_text, cli_hint_text);
  } else if (options.mode == CLI_MODE_VERSION) {
    cli_print_message("%s\n", cli_credits_text);
    cli_print_message("Using libpng version %s and zlib version %s\n", PNG_LIBPNG_VER_STRING, zlibVersion());
  } else {
    // Whatever is still non-empty in argv after option parsing counts as a path.
    std::vector<const char*> named;
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr && argv[i][0] != '\0') named.push_back(argv[i]);
    const trsf_expanded_names expanded = trsf_expand_names(named, settings);
    for (const std::string& tree : expanded.empty_trees)
      cli_print_message("No image files found in %s\n", tree.c_str());
    std::vector<const char*> files;
    // These pointers refer to the strings in `expanded`, which must stay alive and unchanged as
    // long as `files` is used.
    for (const std::string& file : expanded.files) files.push_back(file.c_str());
    report_stream report(options.report_name);
    const bool terse = options.terse != 0;
    // The status line needs both -terse and a console that is a terminal, so redirected output
    // gets none.
    cli_file_reports reports(report.stream, terse, terse && console != nullptr && isatty(fileno(console)), files);
    trsf_ui console_ui;
    console_ui.print = print_to_console;
    console_ui.control = control_console;
    console_ui.progress = progress_on_console;
    // A copy, so that console_ui can still print the closing status report when -terse silences
    // the engine's callbacks.
    trsf_ui ui = console_ui;
    if (terse) {
      ui.print = print_nothing;
      ui.control = control_nothing;
      ui.progress = progress_nothing;
    }
    // Comes after the -terse assignments, which could otherwise overwrite what it sets, and before
    // the engine is made from `ui`.
    reports.install(&ui);
    const std::unique_ptr<trsf_engine> engine = trsf_make_engine(settings, ui);
    if (engine == nullptr) cli_panic("Can't initialize optimization engine");
    trsf_file_layer layer;
    layer.engine = engine.get();
    layer.temps = &cli_temp_registry();
    layer.internal_error = cli_panic;
    cli_catch_interrupts();
    // A batch needs several files and more than one thread; otherwise the loop below handles the
    // files in order.
    if (files.size() > 1 && trsf_batch_threads(*engine) > 1) {
      if (trsf_optimize_batch(layer, files.data(), static_cast<int>(files.size()), cli_set_current_file) != 0)
        exit_code = 1;
    } else {
      for (const char* file : files) {
        // Names the file in progress and clears it afterwards; the batch gets the same function as
        // a callback.
        cli_set_current_file(file);
        const trsf_file_outcome outcome =
            trsf_is_piped(layer, file) ? trsf_optimize_piped(layer, file) : trsf_optimize_file(layer, file);
        if (outcome.kind != trsf_file_outcome::done) exit_code = 1;
        cli_set_current_file(nullptr);
      }
    }
    // If finish() fails, close() is skipped and the destructor closes the file.
    const bool report_written = reports.finish() && report.close();
    // -terse ends with the report whatever it holds: its totals.
    trsf_print_status_report(*engine, console_ui, terse);
    if (!report_written) {
      cli_print_message("** Error: Can't write the report file: %s\n", options.report_name);
      exit_code = 1;
    }
  }

  // Disconnects the log first, so that no later message or notice goes to a closed stream or
  // descriptor.
  cli_set_output(nullptr, nullptr, settings.debug);
  if (log != nullptr) std::fclose(log);
  return exit_code;
}
