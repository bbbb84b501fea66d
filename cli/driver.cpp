/*
 * Takes the program from the raw arguments to its exit code. The arguments are parsed first; then
 * the console stream is picked, the log is opened, and both are handed to cli_set_output, which
 * has to happen before the first message. After that either a help or version text is printed, or
 * the engine is initialized, given the files one by one or as a batch, and finalized.
 */
#include "cli/driver.h"

#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/texts.h"
#include "engine/run/batch.h"
#include "engine/run/pipe.h"

namespace {

// Static because stdio keeps using the buffer until the log is closed, which on an early exit
// happens after cli_main's frame has been abandoned.
char log_buffer[512];

}  // namespace

int cli_main(int argc, char** argv) {
  cli_options options;
  cli_parse_args(argc, argv, &options);
  const trsf_settings& settings = options.settings;

  std::FILE* console = nullptr;
  // Messages of a run go to standard error, which leaves standard output free for an image written
  // with "-out -".
  if (options.mode != CLI_MODE_RUN) console = stdout;
  else if (!settings.quiet) console = stderr;

  std::FILE* log = nullptr;
  if (settings.log_name != nullptr) {
    log = std::fopen(settings.log_name, "a");
    if (log == nullptr) cli_error("Can't open log file: %s\n", settings.log_name);
    std::setvbuf(log, log_buffer, _IOLBF, sizeof log_buffer);
  }
  cli_set_output(console, log, settings.debug);
  if (log != nullptr)
    cli_print_message("** Warning: %s\n\n", "The option -log is deprecated; use shell redirection");

  if (options.show_version) cli_print_message("%s\n", cli_banner_text);

  int exit_code = 0;
  if (options.mode == CLI_MODE_HELP) {
    if (options.show_extended_help)
      cli_print_message("%s%s%s", cli_synopsis_text, cli_extended_options_text, cli_examples_text);
    else
      cli_print_message("%s%s%s%s", cli_synopsis_text, cli_short_options_text, cli_examples_text,
                        cli_hint_text);
  } else if (options.mode == CLI_MODE_VERSION) {
    cli_print_message("%s\n", cli_credits_text);
    cli_print_message("Using libpng version %s and zlib version %s\n", PNG_LIBPNG_VER_STRING,
                      zlibVersion());
  } else {
    const trsf_ui ui = {cli_print_message, cli_print_control, cli_report_progress, cli_panic};
    if (trsf_initialize(&settings, &ui) != 0) cli_panic("Can't initialize optimization engine");
    cli_catch_interrupts();
    std::vector<const char*> files;
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr && argv[i][0] != '\0') files.push_back(argv[i]);
    if (files.size() > 1 && trsf_batch_threads() > 1) {
      if (trsf_optimize_batch(files.data(), static_cast<int>(files.size()), cli_set_current_file) != 0)
        exit_code = 1;
    } else {
      for (const char* file : files) {
        cli_set_current_file(file);
        // A failed file sets the exit code to 1, but the loop goes on with the remaining files.
        if ((trsf_is_piped(file) ? trsf_optimize_piped(file) : trsf_optimize_file(file)) != 0) exit_code = 1;
        cli_set_current_file(nullptr);
      }
    }
    if (trsf_finalize() != 0) cli_panic("Can't finalize optimization engine");
  }

  // Detached before the log is closed, so that a late interruption notice finds descriptor -1 and
  // not a closed one.
  cli_set_output(nullptr, nullptr, settings.debug);
  if (log != nullptr) std::fclose(log);
  return exit_code;
}
