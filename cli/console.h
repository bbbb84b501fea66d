// Console and log output of the front end, and its two ways of ending early.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/trsf.h"

// Where messages go; set up by the driver. Either stream may be null.
void cli_set_output(std::FILE* console, std::FILE* log, int debug);

void cli_print_message(const char* format, ...) TRSF_PRINTF_LIKE(1, 2);
void cli_vprint_message(const char* format, va_list args);
void cli_print_control(int code);
void cli_report_progress(uint32_t done, uint32_t total);
// The line that stays at the bottom of a terminal (-terse's progress):
// drawn over the current console line, on the console only; an empty
// text erases it.
void cli_show_status_line(const std::string& text);
[[noreturn]] void cli_panic(const char* message);

// Writes the text pieces straight to the console and the log, on a fresh
// console line, bypassing their buffers. Async-signal-safe; for the
// interruption notice only (anything still buffered in the log is lost).
void cli_write_notice(const char* const* pieces, int count);

// Reports a usage error on standard error and exits with code 1.
[[noreturn]] void cli_error(const char* format, ...) TRSF_PRINTF_LIKE(1, 2);
