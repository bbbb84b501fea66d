#include "cli/driver.h"

#include <png.h>
#include <zlib.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "cli/texts.h"
#include "engine/run/engine.h"
#include "files/batch.h"
#include "files/optimize.h"
#include "files/pipe.h"
#include "files/walk.h"

namespace {

char log_buffer[512];

// The console's functions as the engine's callbacks; the console is the
// program's one, so they need no context.
void print_to_console(void*, const char* format, va_list args) { cli_vprint_message(format, args); }
void control_console(void*, int code) { cli_print_control(code); }
void progress_on_console(void*, uint32_t done, uint32_t total) { cli_report_progress(done, total); }

}  // namespace

int cli_main(int argc, char** argv) {
  cli_options options;
  cli_parse_args(argc, argv, &options);
  const trsf_settings& settings = options.settings;

  std::FILE* console = nullptr;
  if (options.mode != CLI_MODE_RUN) console = stdout;
  else if (!settings.quiet) console = stderr;

  std::FILE* log = nullptr;
  if (settings.log_name != nullptr) {
    log = std::fopen(settings.log_name, "a");
    if (log == nullptr) cli_error("Can't open log file: %s\n", settings.log_name);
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
    trsf_ui ui;
    ui.print = print_to_console;
    ui.control = control_console;
    ui.progress = progress_on_console;
    const std::unique_ptr<trsf_engine> engine = trsf_make_engine(settings, ui);
    if (engine == nullptr) cli_panic("Can't initialize optimization engine");
    trsf_file_layer layer;
    layer.engine = engine.get();
    layer.temps = &cli_temp_registry();
    layer.internal_error = cli_panic;
    cli_catch_interrupts();
    std::vector<const char*> named;
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr && argv[i][0] != '\0') named.push_back(argv[i]);
    const trsf_expanded_names expanded = trsf_expand_names(named, settings);
    for (const std::string& tree : expanded.empty_trees)
      cli_print_message("No image files found in %s\n", tree.c_str());
    std::vector<const char*> files;
    for (const std::string& file : expanded.files) files.push_back(file.c_str());
    if (files.size() > 1 && trsf_batch_threads(*engine) > 1) {
      if (trsf_optimize_batch(layer, files.data(), static_cast<int>(files.size()), cli_set_current_file) != 0)
        exit_code = 1;
    } else {
      for (const char* file : files) {
        cli_set_current_file(file);
        const trsf_file_outcome outcome =
            trsf_is_piped(layer, file) ? trsf_optimize_piped(layer, file) : trsf_optimize_file(layer, file);
        if (outcome.kind != trsf_file_outcome::done) exit_code = 1;
        cli_set_current_file(nullptr);
      }
    }
    trsf_print_status_report(*engine);
  }

  cli_set_output(nullptr, nullptr, settings.debug);
  if (log != nullptr) std::fclose(log);
  return exit_code;
}
