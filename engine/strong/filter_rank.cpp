/*
 * Ranks row filterings of one image by their libdeflate size and returns the smallest. Each
 * candidate method is one work item that filters the scan lines, measures the result and offers it
 * to a short sorted list shared under a mutex. Size, then candidate position, decides the order,
 * so thread timing does not.
 */
#include "engine/strong/filter_rank.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>

#include "engine/strong/deflate_size.h"
#include "engine/run/pool.h"

std::vector<int> trsf_candidate_methods(int zlib_filter, unsigned tried_filters) {
  std::vector<int> methods = {zlib_filter};
  // With zlib_filter 5 and tried_filters 0x21 (bits 0 and 5) the list is 5, none, entropy, brute
  // force.
  for (int m : {TRSF_ROWS_NONE, TRSF_ROWS_SUB, TRSF_ROWS_UP, TRSF_ROWS_AVERAGE, TRSF_ROWS_PAETH})
    if (m != zlib_filter && (tried_filters & (1u << m)) != 0) methods.push_back(m);
  for (int m : {TRSF_ROWS_ENTROPY, TRSF_ROWS_BRUTE}) methods.push_back(m);
  return methods;
}

std::vector<trsf_filtering> trsf_rank_filterings(const trsf_scanlines& lines, int zlib_filter, unsigned tried_filters,
                                                 size_t keep, trsf_pool* pool, const void* owner,
                                                 const std::function<bool()>& admit) {
  const std::vector<int> methods = trsf_candidate_methods(zlib_filter, tried_filters);
  // Only the best `keep` filterings are held at any time, ordered by size
  // and then by candidate order, so that the outcome does not depend on
  // which worker finishes first.
  struct ranked {
    trsf_filtering filtering;
    size_t order;
    bool operator<(const ranked& other) const {
      return filtering.predicted_size != other.filtering.predicted_size
                 ? filtering.predicted_size < other.filtering.predicted_size
                 : order < other.order;
    }
  };
  std::vector<ranked> best;
  std::mutex best_lock;
  auto offer = [&](ranked candidate) {
    std::lock_guard<std::mutex> hold(best_lock);
    for (ranked& kept : best) {
      if (kept.filtering.filtered != candidate.filtering.filtered) continue;
      // The same bytes (and so the same size): the earlier candidate stands for both.
      if (candidate.order < kept.order) kept = std::move(candidate);
      // The replacement has a lower order, so it may now belong ahead of another entry of equal
      // size.
      std::sort(best.begin(), best.end());
      return;
    }
    best.insert(std::upper_bound(best.begin(), best.end(), candidate), std::move(candidate));
    // With keep 2 and sizes 900 and 950 held, a 920 goes between them and the 950 is dropped.
    if (best.size() > keep) best.pop_back();
  };

  std::atomic<bool> failed{false};
  trsf_spread_work(
      pool, owner, methods.size(),
      [&](size_t i) {
        try {
          // One measurer per candidate, because a measurer must not be used by two threads at
          // once.
          trsf_deflate_size measure(TRSF_PREDICTOR_LEVEL);
          ranked candidate{{methods[i], 0, trsf_filter_scanlines(lines, methods[i])}, i};
          candidate.filtering.predicted_size =
              measure.deflate_size(candidate.filtering.filtered.data(), candidate.filtering.filtered.size());
          offer(std::move(candidate));
        } catch (const std::bad_alloc&) {
          // Only noted here; the throw waits until the spread work has returned, and one failed
          // candidate discards the whole ranking.
          failed = true;
        }
      },
      admit);
  if (failed) throw std::bad_alloc();

  std::vector<trsf_filtering> result;
  for (ranked& r : best) result.push_back(std::move(r.filtering));
  return result;
}
