#include "engine/strong/filtering_trials.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <exception>
#include <new>
#include <optional>
#include <utility>

#include "engine/file.h"
#include "engine/memory/file_memory.h"
#include "engine/run/pool.h"
#include "engine/search/filtered_rows.h"
#include "engine/search/limits.h"
#include "engine/strong/deflate_size.h"
#include "engine/strong/ready_stream.h"
#include "engine/strong/row_filter.h"

namespace {

// The quick measure that sets a filtering beside the winning trial's rows,
// and how far behind them it may come and still be tried (see the header).
constexpr int QUICK_LEVEL = 6;
constexpr double FAR_BEHIND = 0.02;

// A trial line: the zlib parameters, the filtering's name and the size, or
// that the trial was abandoned past the size it had to beat.
void print_line(const trsf_ui& ui, const trsf_encoding& e, int method, const trsf_trial_result& result) {
  ui.print_message("  zc = %d  zm = %d  zs = %d  f = %s", e.compression_level, e.memory_level, e.strategy,
                   trsf_row_filter_name(method));
  if (result.outcome == trsf_trial_outcome::completed)
    ui.print_message("\t\tIDAT size = %" PRIu64 "\n", result.idat_size);
  else ui.print_message("%s", TRSF_TRIAL_TOO_BIG_TEXT);
}

bool out_of_memory(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A trial of the search completed and won: its parameters and size are
// the bound the filterings have to beat, and its filter choice made the
// rows it compressed.
bool won_trial(const trsf_file& file) {
  const trsf_file_stats& stats = file.stats;
  return trsf_search_chose_new_data(file) && stats.best_idat_size > 0 &&
         stats.best_idat_size <= TRSF_MAX_CHUNK_LENGTH && stats.best_f >= 0 && stats.best_f <= 5;
}

// Whether a filtering's rows are set aside untried beside the winning
// trial's rows, whose quick measure (libdeflate at QUICK_LEVEL) is
// `winner_size`: the same rows (whose trial gives the winner's size, which
// does not beat it), or rows whose quick measure is more than FAR_BEHIND
// above the winner's.
bool cannot_win(const std::vector<png_byte>& winner, size_t winner_size, const std::vector<uint8_t>& rows) {
  if (rows == winner) return true;
  trsf_deflate_size measure(QUICK_LEVEL);
  return double(measure.deflate_size(rows.data(), rows.size())) > double(winner_size) * (1 + FAR_BEHIND);
}

}  // namespace

std::vector<int> trsf_trial_filterings() { return {TRSF_ROWS_ENTROPY}; }

bool trsf_try_filterings(trsf_file& file, trsf_kept_idat* kept) {
  kept->data.clear();
  kept->warnings.clear();
  const trsf_ui& ui = file.ui;
  trsf_file_stats& stats = file.stats;
  uint64_t bound = 0;
  if (!trsf_ready_stream_bound(file, &bound)) return false;
  // zlib takes 32 bits of input at once.
  const uint64_t filtered_size = trsf_filtered_size(file.image);
  if (filtered_size > UINT32_MAX) return false;

  const std::vector<int> methods = trsf_trial_filterings();
  // The winning trial's zlib parameters (zlib's defaults for filtered data
  // when none won); the filter choice only sets up libpng's writer, whose
  // rows are not used.
  trsf_encoding encoding = {stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f};
  if (!trsf_valid_encoding(encoding)) encoding = {9, 8, Z_FILTERED, 0};
  // Each filtering is a trial of the search's kind: a stream that cannot
  // beat the bound is abandoned, unless -full asks for every size.
  const trsf_trial_setup setup = {&file.image, &file.settings, file.settings.full ? TRSF_MAX_CHUNK_LENGTH : bound,
                                  nullptr,     nullptr,        trsf_keep_limit(file.image),
                                  file.budget, &file.leased};

  // The scan lines and each filtering's rows, all the size of the filtered
  // image; the unfiltered rows that tell how libpng's writer ends the image
  // data are made first, with their stored stream, in the same room. The
  // trials lease their streams themselves.
  trsf_budget_lease memory = trsf_file_lease(file);
  if (!trsf_lease_file_memory(file, memory, filtered_size * (1 + methods.size()) + filtered_size / 16384 + 64)) {
    trsf_print_memory_fallback(file, "the filterings are not tried");
    return false;
  }
  // When a trial won, its rows are made (with its filter choice) and kept,
  // if they fit beside the rest, so that each filtering can be set beside
  // them first; -full asks for every trial's size, so all are run.
  trsf_filtered_rows end;
  std::vector<png_byte> winner_rows;
  const bool compare = !file.settings.full && won_trial(file) && memory.reserve(filtered_size);
  if (compare && trsf_make_filtered_rows(setup, stats.best_f, &end)) winner_rows.swap(end.data);
  else if (!trsf_make_filtered_rows(setup, 0, &end)) return false;
  std::vector<png_byte>().swap(end.data);
  // Measured once for every filtering set beside it.
  size_t winner_size = 0;
  try {
    if (!winner_rows.empty())
      winner_size = trsf_deflate_size(QUICK_LEVEL).deflate_size(winner_rows.data(), winner_rows.size());
  } catch (const std::bad_alloc&) {
    trsf_print_warning(ui, "Out of memory for the filterings");
    return false;
  }

  std::vector<std::optional<trsf_trial_result>> results(methods.size());
  std::vector<char> skipped(methods.size(), 0);
  bool out_of_room = false;
  try {
    const trsf_scanlines lines = trsf_collect_scanlines(file.image);
    trsf_spread_work(file.pool, &file, methods.size(), [&](size_t m) {
      try {
        trsf_filtered_rows rows = end;
        rows.data = trsf_filter_scanlines(lines, methods[m]);
        if (!winner_rows.empty() && cannot_win(winner_rows, winner_size, rows.data)) {
          // Set aside: a stand-in that neither wins nor fails.
          skipped[m] = 1;
          results[m] = trsf_trial_result{};
          results[m]->outcome = trsf_trial_outcome::abandoned;
          return;
        }
        results[m] = trsf_run_trial_on_rows(setup, encoding, rows);
      } catch (const std::bad_alloc&) {
        results[m].reset();
      }
    });
  } catch (const std::bad_alloc&) {
    out_of_room = true;
  }
  std::vector<png_byte>().swap(winner_rows);
  for (const std::optional<trsf_trial_result>& result : results) {
    if (!result) out_of_room = true;
    else if (result->outcome == trsf_trial_outcome::failed && out_of_memory(result->error)) out_of_room = true;
  }
  if (out_of_room) {
    trsf_print_warning(ui, "Out of memory for the filterings");
    return false;
  }
  // Any other failure is the image's own, which the search's trials met
  // already.
  for (const std::optional<trsf_trial_result>& result : results)
    if (result->outcome == trsf_trial_outcome::failed) std::rethrow_exception(result->error);

  // A filtering set aside was not tried: it prints no line.
  if (std::find(skipped.begin(), skipped.end(), 0) == skipped.end()) return false;
  ui.print_message("\nTrying filterings:\n");
  size_t best = results.size();
  for (size_t i = 0; i < results.size(); ++i) {
    if (skipped[i]) continue;
    const trsf_trial_result& result = *results[i];
    print_line(ui, encoding, methods[i], result);
    if (result.outcome != trsf_trial_outcome::completed || !result.data_kept || result.idat_size >= bound) continue;
    if (best == results.size() || result.idat_size < results[best]->idat_size) best = i;
  }
  if (best == results.size()) return false;

  trsf_trial_result& winner = *results[best];
  ui.print_message("\nSelecting parameters:\n");
  print_line(ui, encoding, methods[best], winner);
  trsf_take_ready_stream(file, winner.idat_data);
  kept->data = std::move(winner.idat_data);
  kept->warnings = std::move(winner.warnings);
  kept->lease = std::move(winner.idat_lease);
  kept->filtering = methods[best];
  return true;
}
