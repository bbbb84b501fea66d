// The optimization engine's boundary: start it once with a settings record
// and a table of output callbacks, hand it one file name at a time, stop it.
//
// Threading: call these from one thread. The engine calls the output
// callbacks on that thread only: what a file read ahead on a worker prints
// is recorded and replayed there in the file's turn.
#pragma once

#include <cinttypes>
#include <cstdint>

#include "engine/rangeset.h"

#define TRSF_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

// The engine's options, filled by the command-line parser. Flags hold 0 or 1;
// the three names point into the program's argument vector.
struct trsf_settings {
  int32_t backup;
  int32_t clobber;
  int32_t debug;
  int32_t fix;
  int32_t force;
  int32_t full;
  int32_t preserve;
  int32_t quiet;
  int32_t simulate;
  int32_t verbose;
  const char* out_name;
  const char* dir_name;
  const char* log_name;
  int32_t interlace;  // -1 keeps the input's interlace method
  int32_t no_bit_depth_reduction;
  int32_t no_color_type_reduction;
  int32_t no_palette_reduction;
  int32_t no_idat_recoding;
  int32_t optimization_level;  // -1 when not given
  trsf_rangeset compression_levels;
  trsf_rangeset memory_levels;
  trsf_rangeset strategies;
  trsf_rangeset filters;
  int32_t window_bits;  // 0 when not given, else 8 to 15
  int32_t snip;
  int32_t strip_all;
  int32_t threads;  // -j: trial threads; 0 when not given (the processors available)
  uint64_t memory_budget;  // bytes for decoded images; 0: the default (engine/memory/budget.h)
  int32_t zopfli;             // recompress a new IDAT with zopfli, kept when smaller
  int32_t zopfli_iterations;  // 0 when not given (then 15)
  int32_t smallest;  // choose the representation by measured size
  int32_t clean_alpha;  // colour values under alpha 0 set to what compresses best (not lossless)
};

// Console control codes understood by `print_control`.
enum {
  TRSF_CONTROL_NEW_LINE = 11,  // begin a new line unless the line is empty
  TRSF_CONTROL_RETURN = 13,    // back to the start of the line (log: new line)
  // -1 to -79: erase that many columns and return to the start of the line
};

typedef void (*trsf_print_message_fn)(const char* format, ...) TRSF_PRINTF_LIKE(1, 2);
typedef void (*trsf_print_control_fn)(int code);
typedef void (*trsf_report_progress_fn)(uint32_t done, uint32_t total);
typedef void (*trsf_panic_fn)(const char* message);

// Output callbacks supplied by the front end. `panic` never returns.
struct trsf_ui {
  trsf_print_message_fn print_message;
  trsf_print_control_fn print_control;
  trsf_report_progress_fn report_progress;
  trsf_panic_fn panic;
};

// Run-wide counters.
struct trsf_summary {
  uint32_t files_processed;
  uint32_t errors_encountered;
  uint32_t files_fixed;
  uint32_t files_snipped;
};

// Starts the engine with a copy of `settings`. Returns 0, or -1 when any of
// the callbacks is null.
int trsf_initialize(const trsf_settings* settings, const trsf_ui* ui);

// Processes one file. Returns 0 when it was optimized, converted or found
// already optimized, -1 when its processing failed (the error was printed).
int trsf_optimize_file(const char* file_name);

// Prints the status report (when there is something to report) and stops
// the engine. Always returns 0.
int trsf_finalize();

// The engine's only ways of showing a warning or an error through a set of
// output callbacks: each starts on a fresh line.
void trsf_print_warning(const trsf_ui& ui, const char* message);
void trsf_print_error(const trsf_ui& ui, const char* message);
