// The texts of -terse: one line per file, and the progress line a
// terminal shows below them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/trsf.h"

// The file's line, line break included, for example
// "a.png: 1000 -> 900 bytes (100 bytes = 10.00% decrease)",
// "a.bmp -> a.png: 5000 -> 3000 bytes (...)", "b.png: 800 bytes, kept",
// "c.png: Error: Can't open the input file"; a simulated output ends in
// ", simulated", and each warning adds "; Warning: " and its text.
std::string cli_terse_line(const trsf_file_report& report, const std::vector<std::string>& warnings);

// "3 of 10 files, 12345 bytes saved, 1:05 left": the time left is left out
// when `seconds_left` is negative (nothing to estimate it from yet).
std::string cli_progress_line(uint64_t done, uint64_t total, int64_t saved, int64_t seconds_left);
