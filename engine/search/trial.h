// One trial of the search as a value: the image encoded with one parameter
// set into memory, and what the output file needs to be written from that
// data without encoding the image again.
//
// Threading: trsf_run_trial touches no file record; any number of trials
// may run at once on different threads, sharing one image record (only
// read) and one setup. trsf_write_kept writes for a file record and stays
// on the thread that runs the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <vector>

#include "engine/memory/budget.h"
#include "engine/records.h"
#include "engine/trsf.h"
#include "engine/output/write.h"

// What every trial of one search shares.
struct trsf_trial_setup {
  const trsf_image_record* image;
  const trsf_settings* settings;
  uint64_t max_idat_size;                         // abandoned once the IDAT data passes this
  const std::atomic<uint64_t>* shared_threshold;  // a lower threshold published meanwhile, or null
  const std::atomic<bool>* cancelled;             // stops the trial at its next IDAT header, or null
  size_t keep_limit;                              // IDAT data longer than this is not kept
  trsf_budget* budget;                            // what scratch buffers are leased from, or null
  // The leases' account of the file the search is for, or null; only its
  // atomic counter is touched, from any thread.
  std::atomic<uint64_t>* account = nullptr;
};

enum class trsf_trial_outcome { completed, abandoned, failed };

struct trsf_trial_result {
  trsf_trial_outcome outcome;
  // completed: the IDAT size; abandoned or failed: the IDAT bytes counted
  // when the trial stopped.
  uint64_t idat_size;
  uint32_t palette_bytes;           // PLTE and tRNS chunks, with their headers and CRCs
  bool data_kept;                   // completed within keep_limit
  std::vector<png_byte> idat_data;  // the compressed image data when kept
  trsf_budget_lease idat_lease;     // what the kept data holds of the budget
  std::vector<trsf_write_warning> warnings;
  std::exception_ptr error;  // failed: a trsf_error, trsf_internal_error or bad_alloc
};

// The most compressed image data a search keeps for an image: its rows with
// their filter bytes, plus an eighth for data that does not compress.
size_t trsf_keep_limit(const trsf_image_record& image);

// Encodes `setup.image` with `encoding`, writing nothing. Never throws: a
// failure is a result. The encoding must be valid and the image must have
// rows.
trsf_trial_result trsf_run_trial(const trsf_trial_setup& setup, const trsf_encoding& encoding);

// The same with the image data and the end written by `image_data` into a
// write structure that has the image and the encoding and has written the
// header chunks; it may throw what a trial may (abandonment, errors).
typedef std::function<void(trsf_png_writer& writer, trsf_write_context& context)> trsf_trial_image_data;
trsf_trial_result trsf_run_trial_with(const trsf_trial_setup& setup, const trsf_encoding& encoding,
                                      const trsf_trial_image_data& image_data);

// The winner of a search whose data was kept.
struct trsf_kept_idat {
  bool valid;
  trsf_encoding encoding;
  std::vector<png_byte> data;
  std::vector<trsf_write_warning> warnings;  // the trial's, to be raised again
  trsf_budget_lease lease;                   // what `data` holds of the budget
  // The row filtering of `data` (a trsf_row_filter_method of
  // engine/strong/row_filter.h: 0-4 one filter type for every row, 5
  // libpng's least-sum choice, 6 and up the strong pass's choices) when a
  // pass after the search made it, else -1: the encoding's filter names
  // the search's winner only.
  int filtering = -1;
};

// Writes the file's held image with metadata to `sink` as
// trsf_write_output would encode it with kept.encoding, taking the image
// data from `kept` instead of compressing the rows again: the same bytes and
// the same warnings. file.stats.best_idat_size must be the kept data's size.
// Counters and failures as for trsf_write_output.
void trsf_write_kept(trsf_file& file, trsf_sink* sink, const trsf_kept_idat& kept);

// Writes the output file's encoded form with the chosen parameters
// (best_zc, best_zm, best_zs, best_f): from the search's kept data
// (file.kept) when it holds the winner's, else by encoding the held image
// again.
void trsf_write_best(trsf_file& file, trsf_sink* sink);
