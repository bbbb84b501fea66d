// The run: what outlives one file (the engine's copy of the settings, the
// output callbacks, the counters and the worker pool), and how a file
// record is started from it.
//
// Threading: the run record belongs to the thread that calls the engine
// (trsf_initialize, trsf_optimize_file, the batch, trsf_finalize); its
// settings, callbacks and pool are only read once files are being
// processed, and only that thread changes the counters. The memory budget
// the run sets is shared by every file in flight (engine/memory/budget.h).
#pragma once

#include <memory>

#include "engine/file.h"
#include "engine/search/pool.h"
#include "engine/trsf.h"

struct trsf_run {
  bool running = false;
  trsf_settings settings{};
  trsf_ui ui{};
  trsf_summary summary{};
  unsigned threads = 1;                 // -j
  std::unique_ptr<trsf_pool> own_pool;  // the run's workers
  trsf_pool* pool = nullptr;            // the workers trials use; null when they run on the calling thread
};

// The run that trsf_initialize starts. The engine's boundary (engine/trsf.h)
// takes no handle, so its entry points find the run here; everything below
// them is handed the run or the file record it works on.
trsf_run& trsf_the_run();

// Fills a fresh file record with what the run gives every file.
void trsf_start_file(const trsf_run& run, trsf_file* file);
