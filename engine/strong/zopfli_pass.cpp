#include "engine/strong/zopfli_pass.h"

#include <cinttypes>
#include <functional>
#include <new>

#include "engine/strong/filter_rank.h"
#include "engine/strong/ready_stream.h"
#include "engine/strong/row_filter.h"
#include "engine/file.h"
#include "engine/memory/file_memory.h"
#include "engine/search/filtered_rows.h"
#include "engine/output/write.h"
#include "engine/png_geometry.h"
#include "engine/strong/zopfli_stream.h"

namespace {

// zopfli's own state while it compresses one segment (its match cache and
// LZ77 stores: 50-60 MB for a segment of 512 KiB), with room to spare.
constexpr uint64_t ZOPFLI_STATE_BYTES = uint64_t{128} * TRSF_ZOPFLI_SEGMENT_BYTES;
// The predictor's state, beside its output buffer.
constexpr uint64_t PREDICTOR_STATE_BYTES = uint64_t{1} << 20;

double density_of(size_t filtered_bytes, size_t predicted_bytes) {
  // Empty data counts as fully dense, which avoids a division by zero and leads to the 2 % margin
  // and the short iteration count.
  return filtered_bytes == 0 ? 1 : static_cast<double>(predicted_bytes) / static_cast<double>(filtered_bytes);
}

}  // namespace

double trsf_zopfli_skip_margin(size_t filtered_bytes, size_t predicted_bytes) {
  const double density = density_of(filtered_bytes, predicted_bytes);
  if (density < 0.05) return 0.10;
  if (density < TRSF_ZOPFLI_DENSE) return 0.025;
  return 0.02;
}

bool trsf_zopfli_skipped(size_t filtered_bytes, size_t predicted_bytes, uint64_t bound) {
  if (filtered_bytes < TRSF_ZOPFLI_PREDICTED_FROM_BYTES) return false;
  // The zlib stream of a raw deflate stream: two header bytes and the checksum.
  const double predicted = static_cast<double>(predicted_bytes + 6);
  return predicted * (1 - trsf_zopfli_skip_margin(filtered_bytes, predicted_bytes)) >= static_cast<double>(bound);
}

int trsf_zopfli_default_iterations(size_t filtered_bytes, size_t predicted_bytes) {
  const double density = density_of(filtered_bytes, predicted_bytes);
  if (density < TRSF_ZOPFLI_SPARSE) return TRSF_ZOPFLI_SPARSE_ITERATIONS;
  if (filtered_bytes <= TRSF_ZOPFLI_LONG_BYTES || density < TRSF_ZOPFLI_DENSE) return TRSF_ZOPFLI_SHORT_ITERATIONS;
  return TRSF_ZOPFLI_LONG_ITERATIONS;
}

bool trsf_zopfli_recompress(trsf_file& file, std::vector<uint8_t>* idat, trsf_budget_lease* idat_lease,
                            int* filtering) {
  idat->clear();
  trsf_file_stats& stats = file.stats;
  const trsf_settings& settings = file.settings;
  const trsf_ui& ui = file.ui;
  if (!settings.zopfli) return false;
  const bool new_idat = trsf_search_chose_new_data(file);
  uint64_t bound = 0;
  if (!trsf_ready_stream_bound(file, &bound)) return false;
  ui.print_message("\nRecompressing with zopfli:\n");
  std::vector<uint8_t> best;
  int best_method = -1;
  // The scan lines and the kept filterings, each the size of the filtered
  // image data; each thread's filtering and predictor buffer, or zopfli's
  // state; the segments and the joined stream, at most a filtering each.
  const uint64_t filtered_size = trsf_filtered_size(file.image);
  trsf_budget_lease memory = trsf_file_lease(file);
  try {
    if (!trsf_lease_file_memory(file, memory, filtered_size)) throw std::bad_alloc();
    const trsf_scanlines lines = trsf_collect_scanlines(file.image);
    const int zlib_filter = stats.best_f >= 0 && stats.best_f <= 5 ? stats.best_f : TRSF_ROWS_MINSUM;
    size_t filtered_bytes = 0;
    for (const trsf_scanlines::pass& pass : lines.passes) filtered_bytes += (pass.row_bytes + 1) * pass.rows;
    const bool small = filtered_bytes <= TRSF_ZOPFLI_SMALL_BYTES;
    const unsigned tried = stats.f_set | (small ? 1u << TRSF_ROWS_NONE : 0u);
    const size_t keep = small ? 2 : 1;
    const uint64_t held = memory.bytes();
    // This thread's share is leased as the held image is; a worker that
    // comes to help leases its own only if the budget has room for it then.
    const uint64_t rank_share = 2 * filtered_size + PREDICTOR_STATE_BYTES;
    if (!trsf_lease_file_memory(file, memory, keep * filtered_size + rank_share)) throw std::bad_alloc();
    const std::function<bool()> admit_ranking = [&] { return memory.reserve(rank_share); };
    std::vector<trsf_filtering> candidates =
        trsf_rank_filterings(lines, zlib_filter, tried, keep, file.pool, &file, admit_ranking);
    memory.shrink_to(held + keep * filtered_size);
    if (candidates.size() == 2 &&
        static_cast<double>(candidates[1].predicted_size) >
            static_cast<double>(candidates[0].predicted_size) * (1 + TRSF_ZOPFLI_SECOND_WITHIN))
      candidates.pop_back();
    // The zlib stream of a raw deflate stream: two header bytes and the checksum.
    const uint64_t predicted = candidates.empty() ? 0 : candidates[0].predicted_size + 6;
    if (!candidates.empty() && trsf_zopfli_skipped(filtered_bytes, candidates[0].predicted_size, bound)) {
      ui.print_message("  filter = %s  expected IDAT size = %" PRIu64 ", zopfli not run\n",
                       trsf_row_filter_name(candidates[0].method), predicted);
      candidates.clear();
    }
    const int iterations = settings.zopfli_iterations > 0 ? settings.zopfli_iterations
                           : candidates.empty()
                               ? TRSF_ZOPFLI_LONG_ITERATIONS
                               : trsf_zopfli_default_iterations(filtered_bytes, candidates[0].predicted_size);
    const uint64_t ranked = memory.bytes();
    if (!candidates.empty() && !trsf_lease_file_memory(file, memory, 3 * filtered_size + ZOPFLI_STATE_BYTES))
      throw std::bad_alloc();
    const std::function<bool()> admit_zopfli = [&] { return memory.reserve(ZOPFLI_STATE_BYTES); };
    for (const trsf_filtering& candidate : candidates) {
      ui.print_message("  filter = %s  iterations = %d", trsf_row_filter_name(candidate.method), iterations);
      std::vector<uint8_t> stream;
      if (!trsf_zopfli_zlib(candidate.filtered.data(), candidate.filtered.size(), iterations, file.pool, &file, &stream,
                            TRSF_ZOPFLI_SEGMENT_BYTES, admit_zopfli)) {
        ui.print_message("\n");
        trsf_print_warning(ui, "zopfli's stream failed its check and is not used");
        continue;
      }
      ui.print_message("\t\tIDAT size = %" PRIu64 "\n", static_cast<uint64_t>(stream.size()));
      if (best.empty() || stream.size() < best.size()) {
        best.swap(stream);
        best_method = candidate.method;
      }
    }
    memory.shrink_to(ranked);
  } catch (const std::bad_alloc&) {
    trsf_print_warning(ui, "Out of memory for zopfli");
    best.clear();
  }
  if (best.empty() || best.size() >= bound) {
    if (new_idat) ui.print_message("  zlib's IDAT stream is kept (%" PRIu64 " bytes)\n", bound);
    else ui.print_message("  the input's IDAT stream is kept (%" PRIu64 " bytes)\n", stats.in_idat_size);
    return false;
  }
  trsf_take_ready_stream(file, best);
  idat->swap(best);
  // The stream was leased as a filtering's share; it keeps that much.
  memory.shrink_to(idat->capacity());
  if (idat_lease != nullptr) *idat_lease = std::move(memory);
  if (filtering != nullptr) *filtering = best_method;
  return true;
}
