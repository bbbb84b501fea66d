// The trial search: encodes the held image with every planned combination of
// zlib compression level, memory level, strategy and PNG filter choice,
// measures the IDAT data of each without writing anything, and keeps the
// smallest.
//
// Threading: these functions belong to the thread that runs the file. The
// trials themselves run on the file's worker pool (-j), each with a write
// context of its own; their results are taken, printed and compared on the
// calling thread in plan order, so the transcript and the choice are those of
// one thread.
#pragma once

#include <cstdint>

#include "engine/rangeset.h"

// Masks of the values each parameter may take.
enum : trsf_rangeset {
  TRSF_COMPRESSION_LEVEL_MASK = 0x3FE,  // 1-9
  TRSF_MEMORY_LEVEL_MASK = 0x3FE,       // 1-9
  TRSF_STRATEGY_MASK = 0x00F,           // 0-3
  TRSF_FILTER_MASK = 0x03F,             // 0-5
};

struct trsf_file;

// Fills max_idat_size, the four parameter sets and trial_count of
// file.stats from the file's settings and held image.
void trsf_plan_trials(trsf_file& file);

// One parameter set: the user's set within `mask`, alone when no
// optimization level was given (`optimization_level` < 0), else joined with
// the level's preset
// (`preset_text` in range-set syntax, empty for none). Throws "Iteration
// parameter(s) out of range" when the user's set has no member in `mask`.
trsf_rangeset trsf_param_set(trsf_rangeset user_set, trsf_rangeset mask, const char* preset_text,
                             int optimization_level);

// Runs the planned trials, printing one line per trial, and leaves
// best_idat_size, out_palette_bytes (the PLTE and tRNS bytes of the
// encoding) and the four choices best_zc, best_zm, best_zs, best_f; the
// winner's image data is kept in file.kept when it fits the cap.
// With a single planned trial and the image data to be encoded anyway, no
// trial runs: best_idat_size is 0 and each choice the smallest of its set.
void trsf_run_trials(trsf_file& file);

// Sets new_idat when the best encoding (with its PLTE and tRNS chunks) is
// strictly smaller than the input's, and prints the selection when new_idat
// is set.
void trsf_select_params(trsf_file& file);

// Throws "IDAT sizes larger than the maximum chunk size are currently
// unsupported" when `size` does not fit in a PNG chunk length.
void trsf_check_idat_limit(uint64_t size);
