// Runs the built program and captures what it printed.
#pragma once

#include <string>
#include <vector>

struct run_result {
  int exit_code;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// Runs tersify with `args` in directory `cwd`, with no standard input.
run_result run_tersify(const std::vector<std::string>& args, const std::string& cwd);

// Drops what a carriage return overwrote on the console: each line keeps only
// the text after its last '\r'.
std::string console_view(const std::string& text);
