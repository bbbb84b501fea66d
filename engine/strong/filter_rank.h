// Choosing the filtering that zopfli compresses: the filter choice that
// wins under zlib is not always best under zopfli, so a few candidate
// filterings of the held image are compared by their libdeflate level-12
// size, a cheap and close predictor of zopfli's, and the best are kept.
//
// Threading: the function keeps no state and starts no thread: the
// candidates are filtered and measured on the calling thread and on the
// idle workers of the pool it is given (engine/run/pool.h). It may be
// called from several threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "engine/strong/row_filter.h"

class trsf_pool;

struct trsf_filtering {
  int method;                     // a trsf_row_filter_method
  size_t predicted_size;          // libdeflate level-12 deflate size of `filtered`
  std::vector<uint8_t> filtered;  // the filtered scan lines
};

// The libdeflate level used as the predictor.
constexpr int TRSF_PREDICTOR_LEVEL = 12;

// The candidate methods for an image whose zlib trials chose filter
// `zlib_filter` (0-5) among `tried_filters` (bit n: filter setting n was
// tried): that choice first, then the fixed filters 0-4 that were tried,
// the entropy and the brute-force choice, each once. A fixed filter that no
// trial measured is left out: at the default level only filter 0 is tried
// besides the least-sum choice, and on the benchmark images filters 1-4
// ranked first in 2 of 95 files, 369 bytes (of the predictor's) ahead of
// the rest, at two fifths of the ranking's time.
std::vector<int> trsf_candidate_methods(int zlib_filter, unsigned tried_filters);

// Filters `lines` with every candidate method (as above) on the calling
// thread and the idle workers of `pool` (null: none) as spare work of
// `owner`, measures each result with the
// predictor and returns the `keep` smallest, smallest first; equal sizes
// keep the candidate order, and a filtering identical to a better-placed
// one is dropped. A thread beyond the calling one joins only when `admit`
// (if given) lets it (trsf_spread_work). At most `keep` filterings besides
// one per thread are held at any time. Throws std::bad_alloc when memory
// runs out.
std::vector<trsf_filtering> trsf_rank_filterings(const trsf_scanlines& lines, int zlib_filter, unsigned tried_filters,
                                                 size_t keep, trsf_pool* pool, const void* owner,
                                                 const std::function<bool()>& admit = nullptr);
