// One file in process: what the engine hands it when it starts (a copy of
// the settings, the output callbacks, the workers, the memory budget) and everything the engine
// learns and makes while it processes the file (its facts, held image, read
// state, kept trial data, the input for -smallest, the -zopfli stream).
// Every step of a file takes this record as its first parameter.
//
// Threading: a file record is used by one thread at a time, the one that
// runs the file's steps; a file read ahead of its turn is handed from a
// worker to the calling thread only once its steps there have ended. Trial
// workers never touch it: the trial search hands them pointers to its held
// image (only read) and a setup of their own (engine/search/trial.h).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/apng/animation.h"
#include "engine/chunks.h"
#include "engine/memory/budget.h"
#include "engine/read/read_state.h"
#include "engine/records.h"
#include "engine/search/representations.h"
#include "engine/search/trial.h"
#include "engine/trsf.h"

class trsf_pool;

struct trsf_file {
  // Given by the engine when the file starts.
  trsf_settings settings;         // the engine's, but for a piped file's -out
  trsf_ui ui;                     // the engine's callbacks, or a recording's (a file read ahead)
  trsf_pool* pool = nullptr;      // the workers trials use; null: they run on the calling thread
  trsf_budget* budget = nullptr;  // the engine's memory budget; null: none is honoured
  // What the file's leases hold of the budget, on any of its threads
  // (engine/memory/file_memory.h); declared before every lease.
  std::atomic<uint64_t> leased{0};
  // A file read ahead of its turn: a budget reservation that does not fit
  // beside the other files in flight stops the read (trsf_not_now) instead
  // of failing it.
  bool ahead = false;
  // In its turn, when its image does not fit the budget: lets go of what
  // files read ahead hold and says whether to try once more. None outside
  // a batch.
  std::function<bool(uint64_t bytes)> make_room;
  // The scratch names of a piped file, else null (files/pipe.h).
  const char* piped_input = nullptr;
  const char* piped_output = nullptr;

  // What the file layer did with it, for the per-file report: a kept
  // input, an output written (once it is in place) or one simulated, and
  // the output's name as shown.
  enum class disposition_t { none, written, kept, simulated } disposition = disposition_t::none;
  std::string output_name;

  // Learnt and made while it is processed.
  const char* format_name = nullptr;  // the format read ("PNG", "APNG", "BMP", ...), a static text
  trsf_file_stats stats{};
  std::vector<trsf_chunk_count> stripped;  // the chunks -strip removed on reading, by type
  trsf_image_record image{};
  trsf_read_state read;            // while the input is being decoded
  trsf_budget_lease image_memory;  // the budget the held image was allocated from
  trsf_budget_lease input_memory;  // what the input's bytes, read whole, hold of the budget
  trsf_kept_idat kept{};           // the best trial's image data, for the output write
  // -smallest: what the read step kept of the image before its reductions.
  trsf_representation_input representation;
  // -zopfli: the image data written instead of the search's, when valid.
  trsf_kept_idat zopfli{};
  // -smallest without -zopfli: a strong filtering's zlib stream, written
  // instead of the search's when valid.
  trsf_kept_idat filtered{};
  // An animated PNG: its frames after the default image (engine/apng).
  trsf_animation animation;

  trsf_file() = default;
  ~trsf_file() { trsf_release_image(&image); }
  trsf_file(const trsf_file&) = delete;
  trsf_file& operator=(const trsf_file&) = delete;
};

// Thrown by a read ahead of its turn whose image does not fit the budget
// now; the file is processed again in its turn.
struct trsf_not_now {};

// Lets go of everything the file made: held image, kept data, the
// representation input, an animation's frames, the budget it held. Its
// facts (the stats, the animation's sizes) stay for the report.
void trsf_release_file_data(trsf_file& file);
