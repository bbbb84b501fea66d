// The engine's state: the run's record (settings, callbacks, counters,
// pool), and the per-file records of the file a thread is working on, and
// the libpng hooks installed on the read structures the engine creates.
//
// Threading: a thread works on one file at a time. trsf_state() is the
// record of the file bound to the calling thread by a trsf_bind_file scope,
// else the run's record, which belongs to the thread that calls the engine
// (trsf_initialize, trsf_optimize_file, trsf_finalize). A file record is
// used by one thread at a time. The run's settings and callbacks are only
// read once files are being processed. Trial workers never touch either;
// the trial search hands them copies and pointers of their own (see
// engine/trial.h).
#pragma once

#include <png.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/memory/budget.h"
#include "engine/search/pool.h"
#include "engine/records.h"
#include "engine/search/representations.h"
#include "engine/search/trial.h"
#include "engine/trsf.h"

// An ancillary chunk whose stored CRC did not match: its type and the CRC
// of its type and data as read.
struct trsf_damaged_chunk {
  png_byte type[4];
  uint32_t crc;
};

struct trsf_engine {
  int running;
  trsf_settings settings;  // the engine's private copy
  trsf_ui ui;
  trsf_summary summary;
  png_const_structrp reader;  // the read structure decoding the input, or null
  png_infop reader_info;      // its info structure
  // The ancillary chunk being read, checked against its stored CRC, and the
  // chunks that failed the check in this read.
  bool checking_chunk;
  png_byte checked_type[4];
  uint32_t checked_crc;
  std::vector<trsf_damaged_chunk> damaged_chunks;
  trsf_file_stats stats;
  trsf_image_record image;
  trsf_kept_idat kept;              // the best trial's image data, for the output write
  unsigned trial_threads;           // the threads the trial search uses (-j)
  std::unique_ptr<trsf_pool> own_pool;  // the run's workers, owned by the run's record
  trsf_pool* pool;                      // the workers trials use; null when they run on the calling thread
  trsf_budget_lease image_memory;  // the budget the held image was allocated from
  // The scratch names of a piped file while it is processed, else null
  // (engine/pipe.h).
  const char* piped_input;
  const char* piped_output;
  // A file read ahead of its turn: a budget reservation that does not fit
  // beside the other files in flight stops the read (trsf_not_now) instead
  // of failing it.
  bool ahead;
  // -smallest: what the read step kept of the image before its reductions.
  trsf_representation_input representation;
  // -zopfli: the image data written instead of the search's, when valid.
  trsf_kept_idat zopfli;
};

// Thrown by a read ahead of its turn whose image does not fit the budget
// now; the file is processed again in its turn.
struct trsf_not_now {};

trsf_engine& trsf_state();
// The run's record (trsf_initialize): settings, callbacks, counters, pool.
trsf_engine& trsf_run_state();

// Binds `file` as the calling thread's trsf_state() for its lifetime.
class trsf_bind_file {
 public:
  explicit trsf_bind_file(trsf_engine* file);
  ~trsf_bind_file();
  trsf_bind_file(const trsf_bind_file&) = delete;
  trsf_bind_file& operator=(const trsf_bind_file&) = delete;

 private:
  trsf_engine* previous_;
};

// Shorthands for the engine's copy of the settings and its callbacks.
inline const trsf_settings& trsf_config() { return trsf_state().settings; }
inline const trsf_ui& trsf_out() { return trsf_state().ui; }

// Reports an internal inconsistency through the `panic` callback; never returns.
[[noreturn]] void trsf_panic(const char* message);

// libpng warning hook: marks the input damaged when `png_ptr` is the input
// reader, then prints the warning.
void trsf_png_warning(png_structp png_ptr, png_const_charp message);
// libpng error hook: the same marking, then throws the message.
[[noreturn]] void trsf_png_error(png_structp png_ptr, png_const_charp message);
