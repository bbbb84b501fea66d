/*
 * Filters the scanlines with each candidate method, predicts the deflated sizes and returns the
 * smallest few distinct results. Workers draw indexes from a shared counter and write only the
 * element they drew, so the results need no lock. Sorting and dropping repeats begin after the
 * workers have joined.
 */
#include "engine/filter_rank.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "engine/deflate_size.h"

std::vector<int> trsf_candidate_methods(int zlib_filter) {
  // The requested filter goes first, and the stable sort keeps it ahead of others with the same
  // predicted size.
  std::vector<int> methods = {zlib_filter};
  for (int m : {TRSF_ROWS_NONE, TRSF_ROWS_SUB, TRSF_ROWS_UP, TRSF_ROWS_AVERAGE, TRSF_ROWS_PAETH,
                TRSF_ROWS_ENTROPY, TRSF_ROWS_BRUTE})
    if (m != zlib_filter) methods.push_back(m);
  return methods;
}

std::vector<trsf_filtering> trsf_rank_filterings(const trsf_scanlines& lines, int zlib_filter, size_t keep,
                                                 unsigned threads) {
  const std::vector<int> methods = trsf_candidate_methods(zlib_filter);
  std::vector<trsf_filtering> all(methods.size());
  std::atomic<size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&]() {
    try {
      trsf_deflate_size measure(TRSF_PREDICTOR_LEVEL);
      for (size_t i = next++; i < all.size(); i = next++) {
        all[i].method = methods[i];
        all[i].filtered = trsf_filter_scanlines(lines, methods[i]);
        all[i].predicted_size = measure.deflate_size(all[i].filtered.data(), all[i].filtered.size());
      }
    } catch (const std::bad_alloc&) {
      // An exception leaving a thread's function would end the program, so the failure is flagged
      // and thrown again after the joins.
      failed = true;
    }
  };
  // The calling thread is a worker too: 4 threads for 7 methods start 3 more, and 0 threads still
  // gives 1 worker.
  const unsigned workers = static_cast<unsigned>(std::min<size_t>(std::max(1u, threads), all.size()));
  std::vector<std::thread> pool;
  try {
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked: the ones running, and this one, do the rest.
  }
  work();
  for (std::thread& t : pool) t.join();
  if (failed) throw std::bad_alloc();

  std::stable_sort(all.begin(), all.end(), [](const trsf_filtering& a, const trsf_filtering& b) {
    return a.predicted_size < b.predicted_size;
  });
  std::vector<trsf_filtering> best;
  for (trsf_filtering& candidate : all) {
    if (best.size() >= keep) break;
    // Different methods can produce identical bytes, which would waste one of the `keep` places.
    const bool repeat = std::any_of(best.begin(), best.end(), [&](const trsf_filtering& kept) {
      return kept.filtered == candidate.filtered;
    });
    if (!repeat) best.push_back(std::move(candidate));
  }
  return best;
}
