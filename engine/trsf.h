// The engine's internal boundary: the settings record, the output callbacks
// and the run-wide counters that the engine (engine/run/engine.h), the file
// layer (files/) and the public C API (api/) share. Programs outside the
// project use include/tersify.h instead.
//
// Threading: a trsf_ui is a plain record of callbacks; which threads call
// it is said where a record is handed over (engine/run/engine.h).
#pragma once

#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <string>

#include "engine/rangeset.h"

#define TRSF_PRINTF_LIKE(fmt, args) __attribute__((format(printf, fmt, args)))

// The most chunk names one -strip or -except list holds, groups expanded.
constexpr int TRSF_CHUNK_LIST_MAX = 32;

// Ancillary chunk types named by -strip or -except (engine/chunks.h).
struct trsf_chunk_list {
  int32_t count;
  char names[TRSF_CHUNK_LIST_MAX][4];
};

// The engine's options. Flags hold 0 or 1. The engine reads the encoding
// and reduction fields; the file layer the naming and writing ones
// (backup, clobber, preserve, simulate, out_name, dir_name); the front end
// alone debug, quiet and log_name. The names are not copied: they must
// outlive every run that uses the record.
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
  int32_t threads;               // -j: the engine's worker threads; 0 when not given (the processors available)
  uint64_t memory_budget;        // bytes for decoded images; 0: the default (engine/memory/budget.h)
  int32_t zopfli;                // recompress a new IDAT with zopfli, kept when smaller
  int32_t zopfli_iterations;     // 0 when not given (then chosen by the image's size)
  int32_t smallest;              // choose the representation by measured size
  int32_t clean_alpha;           // colour values under alpha 0 set to what compresses best (not lossless)
  int32_t recurse;               // directories among the files are walked (files/walk.h)
  int32_t follow_symlinks;       // the walk follows symbolic links
  trsf_chunk_list strip_chunks;  // -strip with names: these chunks go (strip_all: every one)
  int32_t strip_except;          // -except: every chunk goes but those of except_chunks
  trsf_chunk_list except_chunks;
};

// Console control codes understood by `print_control`.
enum {
  TRSF_CONTROL_NEW_LINE = 11,  // begin a new line unless the line is empty
  TRSF_CONTROL_RETURN = 13,    // back to the start of the line (log: new line)
  // -1 to -79: erase that many columns and return to the start of the line
};

// What became of one file, for a per-file report: handed to
// trsf_ui::file_ended as each file ends, in the order of the names. The
// texts are valid during that call only.
struct trsf_file_report {
  enum status_t { written, kept, failed, simulated };
  status_t status;
  const char* name;         // as the processing line shows it
  const char* output_name;  // where the output is or would be; the input's name when kept; null when failed
  const char* format;       // the format read ("PNG", "BMP", ...); null when it was not read
  uint64_t input_size;      // the input file's size ("Input file size"); 0 when it was not read
  uint64_t output_size;     // the output's size; the input's when kept; 0 when failed
  const char* error;        // failed: the text of the error line; else null
};

// Output callbacks, each given the record's `user` pointer. `print`,
// `control` and `progress` are required; `warning`, when set, also gets the
// text of every warning the engine prints, and `file_ended` what became of
// each file. The member functions are how the engine calls them.
struct trsf_ui {
  void* user = nullptr;
  void (*print)(void* user, const char* format, va_list args) = nullptr;
  void (*control)(void* user, int code) = nullptr;
  void (*progress)(void* user, uint32_t done, uint32_t total) = nullptr;
  void (*warning)(void* user, const char* message) = nullptr;
  // Optional: called as each file ends, after its last line.
  void (*file_ended)(void* user, const trsf_file_report& report) = nullptr;

  void print_message(const char* format, ...) const TRSF_PRINTF_LIKE(2, 3);
  void print_control(int code) const { control(user, code); }
  void report_progress(uint32_t done, uint32_t total) const { progress(user, done, total); }
  bool complete() const { return print != nullptr && control != nullptr && progress != nullptr; }
};

// The text `format` and `args` make, as printf would print it.
std::string trsf_vformat(const char* format, va_list args);

// Run-wide counters. The sizes add up the files that were done: what they
// read, and what they wrote or would write (a file left as it was counts
// its own size).
struct trsf_summary {
  uint32_t files_processed;
  uint32_t errors_encountered;
  uint32_t files_fixed;
  uint32_t files_snipped;
  uint64_t bytes_in = 0;
  uint64_t bytes_out = 0;
};

// The engine's only ways of showing a warning or an error through a set of
// output callbacks: each starts on a fresh line.
void trsf_print_warning(const trsf_ui& ui, const char* message);
void trsf_print_error(const trsf_ui& ui, const char* message);
