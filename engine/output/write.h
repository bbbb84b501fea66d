// Output writing: every PNG datastream the engine produces (trials, the
// final encoding, the chunk copy) goes through libpng's writer and the write
// callback below, which decides which chunks reach the output sink, joins
// all IDAT chunks into one and counts what was written.
//
// Threading: a write context and its trsf_png_writer belong to one thread
// at a time. Writes with contexts of their own may run on several threads
// at once; those for a file record (the trsf_png_writer(file, sink) form
// and trsf_write_output) stay on the thread that runs the file. The held
// image's rows are only read.
#pragma once

#include <png.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/output/sink.h"
#include "engine/memory/budget.h"
#include "engine/records.h"
#include "engine/trsf.h"

struct trsf_file;

// One parameter set of an encoding: zlib compression level 1-9, memory level
// 1-9, strategy 0-3, PNG filter choice 0-5 (0-4 one fixed filter, 5 libpng's
// adaptive choice per row).
struct trsf_encoding {
  int compression_level, memory_level, strategy, filter;
};

// A libpng warning about a write structure, kept for the printing thread.
struct trsf_write_warning {
  std::string message;
  uint64_t idat_so_far;  // IDAT bytes counted when it was raised
  bool in_image_data;    // raised while the image data or the end was written
};

// Thrown by the write callback to stop a trial that can no longer win (or
// was cancelled); trsf_run_trial turns it into an abandoned result.
struct trsf_trial_stop {};

// Everything one write needs besides libpng: the sink, the writing state
// and the counters. The write callback reaches it through libpng's I/O
// pointer and the warning hook through libpng's error pointer, so that
// several writes (trials on several cores) can run side by side, each with
// a context of its own.
struct trsf_write_context {
  trsf_sink* sink;                // where the output goes, or null for a trial
  const trsf_settings* settings;  // which chunks may reach the file
  const trsf_ui* ui;              // prints warnings and panics unless they are collected or deferred

  // Writing state.
  bool chunk_allowed;            // the chunk whose header came last reaches the file
  bool chunk_is_idat;            // that chunk is an IDAT chunk
  uint64_t idat_length_pos;      // offset of the joined IDAT's length field in the sink; 0: none open
  uint64_t idat_length_written;  // the value put into that field
  uint32_t idat_crc;             // running CRC of the joined chunk's type and data

  // Taken from the file record when the write starts.
  uint64_t best_idat_size;  // expected size of the joined IDAT data; 0 when unknown
  uint64_t max_idat_size;   // a trial is abandoned once its IDAT data passes this

  // Trials only: a threshold that other threads may lower while the trial
  // runs, and a cancellation flag (either may be null).
  const std::atomic<uint64_t>* shared_threshold;
  const std::atomic<bool>* cancelled;
  // Trials only: the IDAT data is kept while it is at most this long.
  size_t keep_limit;
  std::vector<png_byte> idat_data;
  bool idat_data_dropped;  // it grew past keep_limit, or past what the budget had room for
  // Trials only: where the kept data is leased from as it grows; null: it
  // is not counted.
  trsf_budget_lease* idat_lease;

  // Warnings are printed at once unless collected here for another thread.
  bool collect_warnings;
  bool in_image_data;
  std::vector<trsf_write_warning> warnings;

  // Internal inconsistencies throw trsf_internal_error instead of calling
  // `panic` (for writes on worker threads, and wherever `ui` is null).
  bool defer_panics;

  // Output counters.
  uint64_t out_file_size;
  uint64_t out_idat_size;
  uint32_t out_palette_bytes;
};

// One libpng write structure and its info, with the writer's error and
// warning hooks and trsf_on_write installed. Throws "Out of memory" when
// libpng cannot make the structures; the destructor destroys them.
//
// trsf_png_writer(file, sink) writes for a file record: a fresh context
// for `sink` (null: measure only) with the file's settings and callbacks,
// and the expected IDAT size and the abandonment threshold taken from
// file.stats (best_idat_size, max_idat_size); the destructor leaves the
// counters of the write (out_file_size, out_idat_size, out_palette_bytes)
// there, also when the write was ended by a throw. trsf_write_output and
// the chunk copy use it.
//
// trsf_png_writer(context) writes into a context that the caller prepared
// and owns (it must outlive the writer) and touches no file record.
class trsf_png_writer {
 public:
  trsf_png_writer(trsf_file& file, trsf_sink* sink);
  explicit trsf_png_writer(trsf_write_context& context);
  ~trsf_png_writer();
  trsf_png_writer(const trsf_png_writer&) = delete;
  trsf_png_writer& operator=(const trsf_png_writer&) = delete;

  png_structp png() const { return png_ptr_; }
  png_infop info() const { return info_ptr_; }
  const trsf_write_context& context() const { return *context_; }

 private:
  void create();

  trsf_write_context own_context_{};
  trsf_write_context* context_;
  trsf_file* file_ = nullptr;  // the record the counters go to, if any
  png_structp png_ptr_ = nullptr;
  png_infop info_ptr_ = nullptr;
};

// A context for a write with no sink, no expectations and no sharing:
// writing state cleared, counters 0, warnings printed at once through `ui`.
trsf_write_context trsf_new_write_context(trsf_sink* sink, const trsf_settings* settings, const trsf_ui* ui);

// Sets the encoding parameters on a write structure (the window as the
// strategy and the -zw setting ask) and gives it the image.
void trsf_prepare_encoding(png_structp png_ptr, png_infop info_ptr, const trsf_image_record& image,
                           const trsf_settings& settings, const trsf_encoding& encoding, bool with_metadata);

// Whether these are possible encoding parameters.
bool trsf_valid_encoding(const trsf_encoding& encoding);

// Encodes the file's held image with one parameter set (see trsf_encoding).
// With a sink, the whole datastream with metadata is written to it; without one only the IDAT size is measured,
// abandoned once it passes max_idat_size (the trial search uses trsf_run_trial instead). Afterwards
// file.stats.out_idat_size holds the IDAT size, or 2^31 when the write was abandoned or failed. Throws the message of
// any failure other than abandonment; impossible parameters are an internal error.
void trsf_write_output(trsf_file& file, trsf_sink* sink, int compression_level, int memory_level, int strategy,
                       int filter);

// Gives an image record to a libpng write structure and its info: header,
// rows (still owned by the record, only read), PLTE and tRNS; with metadata
// also bKGD, hIST, sBIT and every raw chunk in its place relative to PLTE
// and IDAT.
void trsf_put_image(png_structp png_ptr, png_infop info_ptr, const trsf_image_record& image, bool with_metadata);

// The libpng write callback; its I/O pointer is a trsf_write_context.
void trsf_on_write(png_structp png_ptr, png_bytep data, size_t length);

// Whether a chunk of this type may reach an output file under `settings`.
bool trsf_chunk_allowed(const png_byte* chunk_type, const trsf_settings& settings);
