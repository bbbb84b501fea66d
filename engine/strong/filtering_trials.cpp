#include "engine/strong/filtering_trials.h"

#include <zlib.h>

#include <atomic>
#include <cinttypes>
#include <new>

#include "engine/file.h"
#include "engine/memory/file_memory.h"
#include "engine/run/pool.h"
#include "engine/search/filtered_rows.h"
#include "engine/strong/ready_stream.h"
#include "engine/strong/row_filter.h"

namespace {

// The zlib stream of `data` with `encoding`'s level, memory level and
// strategy and a 32 KiB window, as libpng's writer would set zlib up; empty
// when zlib fails or memory runs out.
std::vector<uint8_t> zlib_stream(const std::vector<uint8_t>& data, const trsf_encoding& encoding) {
  std::vector<uint8_t> out;
  z_stream z{};
  if (deflateInit2(&z, encoding.compression_level, Z_DEFLATED, 15, encoding.memory_level, encoding.strategy) != Z_OK)
    return out;
  try {
    out.resize(deflateBound(&z, static_cast<uLong>(data.size())));
  } catch (const std::bad_alloc&) {
    deflateEnd(&z);
    return out;
  }
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&z, Z_FINISH);
  out.resize(status == Z_STREAM_END ? z.total_out : 0);
  deflateEnd(&z);
  return out;
}

// A trial line: the zlib parameters, the filtering's name and the size.
void print_line(const trsf_ui& ui, const trsf_encoding& e, int method, size_t size) {
  ui.print_message("  zc = %d  zm = %d  zs = %d  f = %s\t\tIDAT size = %" PRIu64 "\n", e.compression_level,
                   e.memory_level, e.strategy, trsf_row_filter_name(method), static_cast<uint64_t>(size));
}

}  // namespace

std::vector<int> trsf_trial_filterings() { return {TRSF_ROWS_ENTROPY}; }

bool trsf_try_filterings(trsf_file& file, std::vector<uint8_t>* idat, trsf_budget_lease* idat_lease) {
  idat->clear();
  const trsf_ui& ui = file.ui;
  trsf_file_stats& stats = file.stats;
  uint64_t bound = 0;
  if (!trsf_ready_stream_bound(file, &bound)) return false;
  // zlib takes 32 bits of input at once.
  if (trsf_filtered_size(file.image) > UINT32_MAX) return false;

  const std::vector<int> methods = trsf_trial_filterings();
  // The winning trial's zlib parameters (zlib's defaults for filtered data
  // when none won).
  // when none won); the filter of the record is not used.
  trsf_encoding encoding = {stats.best_zc, stats.best_zm, stats.best_zs, 0};
  if (!trsf_valid_encoding(encoding)) encoding = {9, 8, Z_FILTERED, 0};
  // One stream per filtering, in the order of the lines.
  std::vector<std::vector<uint8_t>> streams(methods.size());
  // The scan lines, then for each filtering its rows and its stream (at
  // most the rows and a little more), all the size of the filtered image.
  const uint64_t filtered_size = trsf_filtered_size(file.image);
  trsf_budget_lease memory = trsf_file_lease(file);
  if (!trsf_lease_file_memory(file, memory, filtered_size * (1 + 2 * methods.size()))) {
    trsf_print_memory_fallback(file, "the filterings are not tried");
    return false;
  }
  std::atomic<bool> failed{false};
  try {
    const trsf_scanlines lines = trsf_collect_scanlines(file.image);
    trsf_spread_work(file.pool, &file, methods.size(), [&](size_t m) {
      try {
        const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, methods[m]);
        streams[m] = zlib_stream(filtered, encoding);
        if (streams[m].empty()) failed = true;
      } catch (const std::bad_alloc&) {
        failed = true;
      }
    });
  } catch (const std::bad_alloc&) {
    failed = true;
  }

  if (failed) {
    trsf_print_warning(ui, "Out of memory for the filterings");
    return false;
  }
  ui.print_message("\nTrying filterings:\n");
  size_t best = streams.size();
  for (size_t i = 0; i < streams.size(); ++i) {
    print_line(ui, encoding, methods[i], streams[i].size());
    if (streams[i].size() < bound && (best == streams.size() || streams[i].size() < streams[best].size())) best = i;
  }
  if (best == streams.size()) return false;

  ui.print_message("\nSelecting parameters:\n");
  print_line(ui, encoding, methods[best], streams[best].size());
  trsf_take_ready_stream(file, streams[best]);
  idat->swap(streams[best]);
  memory.shrink_to(idat->capacity());
  if (idat_lease != nullptr) *idat_lease = std::move(memory);
  return true;
}
