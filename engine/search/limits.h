// Limits and sentinels shared by the writer and the trial search. The
// chunk length limit, TRSF_MAX_CHUNK_LENGTH, is PNG's own (png_geometry.h).
#pragma once

#include <cstdint>

#include "engine/png_geometry.h"
// The IDAT size of a write that was abandoned or failed, and the best size
// before any trial completed (2^31: above every chunk length).
constexpr uint64_t TRSF_NO_IDAT_SIZE = 2147483648;

constexpr const char* TRSF_IDAT_TOO_BIG_MESSAGE =
    "IDAT sizes larger than the maximum chunk size are currently unsupported";

// The end of the line of a trial that was abandoned, under -v.
constexpr const char* TRSF_TRIAL_TOO_BIG_TEXT = "\t\tIDAT too big\n";

// Columns of a trial line without its size ("  zc = 9  zm = 8  zs = 0  f = 0"),
// erased when the last line was left for overwriting.
constexpr int TRSF_TRIAL_LINE_WIDTH = 31;
