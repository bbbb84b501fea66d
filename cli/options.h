// Command-line parsing into the engine's settings.
#pragma once

#include "engine/trsf.h"

// The most threads -j accepts.
constexpr unsigned CLI_MAX_THREADS = 256;

enum cli_mode { CLI_MODE_RUN = 0, CLI_MODE_HELP = 1, CLI_MODE_VERSION = 2 };

struct cli_options {
  trsf_settings settings;
  int show_extended_help;
  int show_version;
  cli_mode mode;
  int terse;                // -terse: one line per file instead of the transcript
  const char* report_name;  // -report: the JSON Lines report's file, "-" for standard output; null when not given
};

// Parses the whole argument vector. Option words and the arguments they take
// are set to null in `argv`, leaving only file names. Any problem is a usage
// error (cli_error): the function returns only for a valid command line.
void cli_parse_args(int argc, char** argv, cli_options* options);
