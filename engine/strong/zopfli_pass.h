// The strong mode (-zopfli): after the trial search, the image's data is
// filtered again with the best few candidate filterings and compressed with
// zopfli (on large data only when the ranking expects a smaller stream);
// the smallest stream replaces zlib's new one, or the input's image data
// when zlib could not beat it, only when it is smaller.
//
// Threading: runs on the thread that runs the file; the filtering and
// zopfli share their work with the idle workers of file.pool, as spare
// work of the file, and start no thread of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/memory/budget.h"

struct trsf_file;

// zopfli's iterations when -zi is not given follow the data, by the bytes
// a further step of iterations saved per second of processor time (kept
// bytes, on the benchmark images and 293 icons of 2-20 KB; a step is taken
// when it saved at least 300 bytes a second, about a third of what
// -zopfli saves over zlib per processor second on the benchmark images):
//
//   data                              5 -> 10      10 -> 15     15 -> 25
//   dense, up to 64 KiB (272 files)   140-300 B/s  18-21 B/s    22 B/s
//   dense, 64-512 KiB (54)            281 B/s      58 B/s       16 B/s
//   dense, over 512 KiB (5)           566 B/s      475 B/s      1134 B/s
//   sparse, under 5 % (57)            1-8 B/s      1-16 B/s     2 B/s
//
// (dense: the predicted stream is at least TRSF_ZOPFLI_SPARSE of the
// filtered bytes). On sparse data, mostly transparent 512x512 icons, 1 to
// 3 iterations saved 39 bytes a second, 3 to 5 four. On a 6 MB photograph
// zopfli lost to zlib at 15 iterations and beat it by 0.9 % at 25. The
// long data that gains from 25 iterations is all at least
// TRSF_ZOPFLI_DENSE: from 5 to 25 iterations, four images of 0.9-6 MB of
// 31-44 % saved 440-4,600 bytes a second, while five of 0.5-6 MB of 5-20 %
// (two benchmark images and three screenshots) saved 0-17 bytes a second,
// for 2.1 to 2.3 times the time. So: 3 iterations on sparse data, 5 on dense
// data up to TRSF_ZOPFLI_LONG_BYTES and on data under TRSF_ZOPFLI_DENSE,
// 25 on the rest. `predicted_bytes` is the predictor's stream of the first
// filtering.
constexpr int TRSF_ZOPFLI_SPARSE_ITERATIONS = 3;
constexpr int TRSF_ZOPFLI_SHORT_ITERATIONS = 5;
constexpr int TRSF_ZOPFLI_LONG_ITERATIONS = 25;
constexpr double TRSF_ZOPFLI_SPARSE = 0.05;
constexpr double TRSF_ZOPFLI_DENSE = 0.20;
constexpr size_t TRSF_ZOPFLI_LONG_BYTES = 512 * 1024;
int trsf_zopfli_default_iterations(size_t filtered_bytes, size_t predicted_bytes);

// Data of at most this many filtered bytes is "small": the unfiltered rows
// are a ranked candidate even when no trial tried filter 0 (the zlib
// winner's filtering always is one), the second-ranked filtering is
// compressed too when its predicted size is within TRSF_ZOPFLI_SECOND_WITHIN
// of the first's. On the benchmark
// images and 293 icons of 2-20 KB, a second candidate within 1 % instead
// of 0.1 % saved 106 bytes more for 2 % more zopfli work;
// compressing the unfiltered rows and the zlib winner's filtering besides
// the first every time saved 31 bytes on the icons for 1.7 times the
// zopfli runs, so they are compressed only when ranked so.
constexpr size_t TRSF_ZOPFLI_SMALL_BYTES = 65536;
constexpr double TRSF_ZOPFLI_SECOND_WITHIN = 0.01;

// On filtered data of at least this many bytes zopfli runs only when the
// predictor's stream of the first filtering, less a margin of it, is
// smaller than the stream to beat. How far zopfli beats the predictor
// follows the density of the data (the predicted stream's share of the
// filtered bytes): on mostly transparent 512x512 icons (under 5 %) by 5-8 %
// at 15 iterations, on the benchmark images of 5-20 % by up to 2.4 %
// (where the predictor was 2.4 % above zlib's stream, zopfli still beat it
// by 2 bytes), and on a dense 6 MB photograph (44 %) zopfli lost to the
// predictor by 0.6 % at 15 iterations but beat it by 1.4 % at 25. Without
// a margin the rule skipped 9 benchmark files and missed 3 where zopfli
// would have won; with these margins (10 %, 2.5 %, 2 % from sparse to
// dense) it skips only where zopfli lost, on both sets.
constexpr size_t TRSF_ZOPFLI_PREDICTED_FROM_BYTES = 131072;
double trsf_zopfli_skip_margin(size_t filtered_bytes, size_t predicted_bytes);
// Whether zopfli is not run on `filtered_bytes` of filtered data whose
// first filtering the predictor compresses to a deflate stream of
// `predicted_bytes`, when the IDAT stream to beat has `bound` bytes.
bool trsf_zopfli_skipped(size_t filtered_bytes, size_t predicted_bytes, uint64_t bound);

// With -zopfli, after trsf_select_params: prints the recompression lines
// and, when zopfli's stream is smaller than zlib's chosen one (new_idat
// set) or than the input's image data (new_idat clear: compared as the
// selection compares, with the PLTE and tRNS bytes), returns true with the
// stream in `idat`, new_idat set and best_idat_size the stream's size.
// Otherwise (nothing smaller, zopfli failing or out of memory) returns
// false with `idat` empty and the trial search's results untouched.
// What the pass holds of the memory budget is leased for the file; a pass
// that cannot have room for one thread's work is refused like memory that
// runs out, with fewer threads it gives the same stream. The stream's lease
// goes to `idat_lease` and the stream's row filtering (a
// trsf_row_filter_method) to `filtering` when they are given.
bool trsf_zopfli_recompress(trsf_file& file, std::vector<uint8_t>* idat, trsf_budget_lease* idat_lease = nullptr,
                            int* filtering = nullptr);
