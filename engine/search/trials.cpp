#include "engine/search/trials.h"

#include <zlib.h>

#include <atomic>
#include <cinttypes>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "engine/memory/budget.h"
#include "engine/png_geometry.h"
#include "engine/search/filtered_rows.h"
#include "engine/search/limits.h"
#include "engine/run/pool.h"
#include "engine/file.h"
#include "engine/trap.h"
#include "engine/search/trial.h"
#include "engine/output/write.h"

namespace {

constexpr uint64_t NO_TRIAL_SIZE = TRSF_NO_IDAT_SIZE;  // above any completed trial

struct level_preset {
  const char* compression_levels;
  const char* memory_levels;
  const char* strategies;
  const char* filters;
};

// Indexed by optimization level 0-7.
constexpr level_preset PRESETS[8] = {
    {"", "", "", ""},       {"", "", "", ""},         {"9", "8", "0-", "0,5"},  {"9", "8-9", "0-", "0,5"},
    {"9", "8", "0-", "0-"}, {"9", "8-9", "0-", "0-"}, {"1-9", "8", "0-", "0-"}, {"1-9", "8-9", "0-", "0-"},
};

int count(trsf_rangeset set) { return __builtin_popcount(set); }
bool has(trsf_rangeset set, int value) { return (set >> value) & 1u; }
int smallest(trsf_rangeset set) { return set == 0 ? -1 : __builtin_ctz(set); }

// Strategies 2 and 3 ignore the compression level's matching parameters, so
// each is tried at one level only.
bool visits_level(int strategy, int level, trsf_rangeset levels) {
  if (strategy == Z_HUFFMAN_ONLY) return level == 1;
  if (strategy == Z_RLE) return level == 9;
  return has(levels, level);
}

// The planned combinations in search order: filter, strategy, then
// compression and memory level from 9 down.
std::vector<trsf_encoding> plan_order(const trsf_file_stats& stats) {
  std::vector<trsf_encoding> plan;
  for (int f = 0; f <= 5; ++f) {
    if (!has(stats.f_set, f)) continue;
    for (int zs = 0; zs <= 3; ++zs) {
      if (!has(stats.zs_set, zs)) continue;
      for (int zc = 9; zc >= 1; --zc) {
        if (!visits_level(zs, zc, stats.zc_set)) continue;
        for (int zm = 9; zm >= 1; --zm)
          if (has(stats.zm_set, zm)) plan.push_back({zc, zm, zs, f});
      }
    }
  }
  return plan;
}

// The filtered rows of each filter choice in the plan: made by the first
// trial that needs them, shared by every other trial with that choice, and
// let go once the last of them has ended. Rows that cannot be made, or
// that do not fit the memory budget, leave their trials to filter for
// themselves through libpng's writer, with the same results.
class shared_rows {
 public:
  shared_rows(const trsf_trial_setup& setup, const std::vector<trsf_encoding>& plan) : setup_(setup) {
    for (const trsf_encoding& e : plan) ++slots_[e.filter].users;
  }
  shared_rows(const shared_rows&) = delete;
  shared_rows& operator=(const shared_rows&) = delete;

  // Runs a trial, on the rows of its filter choice when there are some.
  trsf_trial_result run(const trsf_trial_setup& setup, const trsf_encoding& e) {
    if (setup.cancelled != nullptr && setup.cancelled->load(std::memory_order_relaxed))
      return trsf_run_trial(setup, e);  // stops at once
    slot& s = slots_[e.filter];
    const trsf_filtered_rows* rows = take(s, e.filter);
    trsf_trial_result result = rows != nullptr ? trsf_run_trial_on_rows(setup, e, *rows) : trsf_run_trial(setup, e);
    std::lock_guard<std::mutex> lock(s.mutex);
    if (--s.users == 0) {
      s.rows = trsf_filtered_rows{};
      s.lease.release();
    }
    return result;
  }

 private:
  struct slot {
    std::mutex mutex;  // held while the rows are made: their other trials wait for them
    bool tried = false;
    bool made = false;
    unsigned users = 0;  // trials with this choice not yet ended
    trsf_filtered_rows rows;
    trsf_budget_lease lease;
  };

  const trsf_filtered_rows* take(slot& s, int filter) {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.tried) {
      s.tried = true;
      // Only worth it for a choice that more than one trial uses.
      const uint64_t size = trsf_filtered_size(*setup_.image);
      // the stored encoding the rows are taken from, while they are made
      trsf_budget_lease making(setup_.budget, setup_.account);
      s.lease.bind(setup_.budget, setup_.account);
      if (s.users > 1 && s.lease.reserve(size) && making.reserve(size + size / 16384 + 64))
        s.made = trsf_make_filtered_rows(setup_, filter, &s.rows);
      if (!s.made) s.lease.release();
    }
    return s.made ? &s.rows : nullptr;
  }

  const trsf_trial_setup& setup_;
  slot slots_[6];
};

// The trials of one search, taken in plan order by the thread that runs
// the file, which runs each trial itself unless another thread has taken it
// already: one after another, each abandoned at the best size of those
// before it, as with one thread. With a pool the search is also offered to
// the workers as spare work, so that workers with nothing else to do run
// its next trials meanwhile: a file alone in a batch uses every core, while
// in a batch with more files than workers the workers stay with their own
// files and no trial runs ahead of the threshold that would abandon it.
// Leaving the batch cancels the trials not yet done and waits for those that
// workers run, so nothing outlives the search.
class trial_batch final : public trsf_spare_work {
 public:
  trial_batch(trsf_pool* pool, const trsf_trial_setup& setup, const std::vector<trsf_encoding>& plan,
              const trsf_file* owner)
      : pool_(pool),
        setup_(setup),
        plan_(plan),
        rows_(setup_, plan),
        results_(plan.size()),
        claimed_(new std::atomic<bool>[plan.size()]) {
    for (size_t i = 0; i < plan_.size(); ++i) claimed_[i].store(false);
    setup_.shared_threshold = &threshold_;
    setup_.cancelled = &cancelled_;
    threshold_.store(setup.max_idat_size);
    if (pool_ != nullptr) pool_->add_spare(this, owner);
  }

  ~trial_batch() {
    cancelled_.store(true);
    if (pool_ != nullptr) pool_->remove_spare(this);
  }

  trial_batch(const trial_batch&) = delete;
  trial_batch& operator=(const trial_batch&) = delete;

  // The result of trial `index`, running it or waiting for it.
  trsf_trial_result take(size_t index) {
    if (!claimed_[index].exchange(true)) return run_claimed(index);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return results_[index].has_value(); });
    trsf_trial_result result = std::move(*results_[index]);
    results_[index].reset();
    return result;
  }

  // Lowers the threshold of the trials still to finish: every one of them
  // comes after the trial that reached it.
  void lower_threshold(uint64_t size) { threshold_.store(size, std::memory_order_relaxed); }

  // On a worker: the first trial in plan order that nobody has taken.
  bool run_spare() override {
    if (cancelled_.load(std::memory_order_relaxed)) return false;
    size_t index = next_.load(std::memory_order_relaxed);
    while (index < plan_.size() && claimed_[index].exchange(true)) ++index;
    if (index >= plan_.size()) return false;
    next_.store(index + 1, std::memory_order_relaxed);
    trsf_trial_result result = run_claimed(index);
    std::lock_guard<std::mutex> lock(mutex_);
    results_[index] = std::move(result);
    finished_.notify_all();
    return true;
  }

 private:
  trsf_trial_result run_claimed(size_t index) {
    trsf_trial_result result = rows_.run(setup_, plan_[index]);
    // Past the threshold it has lost already: its data need not wait in memory.
    if (result.idat_size > threshold_.load(std::memory_order_relaxed)) {
      result.data_kept = false;
      std::vector<png_byte>().swap(result.idat_data);
      result.idat_lease.release();
    }
    return result;
  }

  trsf_pool* pool_;
  trsf_trial_setup setup_;
  const std::vector<trsf_encoding>& plan_;
  shared_rows rows_;
  std::atomic<uint64_t> threshold_{0};
  std::atomic<bool> cancelled_{false};
  std::atomic<size_t> next_{0};  // no trial before it is left to take
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::optional<trsf_trial_result>> results_;
  std::unique_ptr<std::atomic<bool>[]> claimed_;  // taken by a worker or by the thread that runs the file
};

void search(trsf_file& file, const std::vector<trsf_encoding>& plan) {
  const trsf_settings& settings = file.settings;
  const trsf_ui& ui = file.ui;
  trsf_file_stats& stats = file.stats;

  if (file.image.row_pointers == nullptr) trsf_panic("No info in image");
  const trsf_trial_setup setup = {&file.image, &settings,   stats.max_idat_size,
                                  nullptr,     nullptr,     trsf_keep_limit(file.image),
                                  file.budget, &file.leased};
  trial_batch batch(file.pool, setup, plan, &file);

  ui.print_message("\nTrying:\n");
  const uint32_t total = static_cast<uint32_t>(stats.trial_count);
  uint32_t counter = 0;
  bool last_line_pending = false;  // the last line was abandoned and left for overwriting

  for (size_t i = 0; i < plan.size(); ++i) {
    const trsf_encoding& e = plan[i];
    ui.print_message("  zc = %d  zm = %d  zs = %d  f = %d", e.compression_level, e.memory_level, e.strategy, e.filter);
    ui.report_progress(counter, total);
    ++counter;
    trsf_trial_result result = batch.take(i);

    // The trial as the search would have run it alone: stopped at the first
    // IDAT header past the best size of the trials before it. A trial run
    // beside others may have gone further; what it met beyond that point
    // never happened.
    const uint64_t threshold = stats.max_idat_size;
    for (const trsf_write_warning& warning : result.warnings)
      if (warning.idat_so_far <= threshold) trsf_print_warning(ui, warning.message.c_str());
    if (result.outcome == trsf_trial_outcome::failed && result.idat_size <= threshold)
      std::rethrow_exception(result.error);
    stats.out_palette_bytes = result.palette_bytes;

    const uint64_t size = result.idat_size;
    if (result.outcome != trsf_trial_outcome::completed || size > threshold) {
      if (settings.verbose) {
        ui.print_message("%s", TRSF_TRIAL_TOO_BIG_TEXT);
      } else {
        ui.print_control(TRSF_CONTROL_RETURN);
      }
      last_line_pending = !settings.verbose;
      continue;
    }
    last_line_pending = false;
    ui.print_message("\t\tIDAT size = %" PRIu64 "\n", size);
    // On a tie the later combination wins, except over strategies 2
    // and 3, which are the cheaper encodings and are kept.
    const bool better = size < stats.best_idat_size || (size == stats.best_idat_size && stats.best_zs <= Z_FILTERED);
    if (better) {
      stats.best_zc = e.compression_level;
      stats.best_zm = e.memory_level;
      stats.best_zs = e.strategy;
      stats.best_f = e.filter;
      stats.best_idat_size = size;
      if (!settings.full) {
        stats.max_idat_size = size;
        batch.lower_threshold(size);
      }
      file.kept = trsf_kept_idat{};
      if (result.data_kept)
        file.kept = trsf_kept_idat{true, e, std::move(result.idat_data), std::move(result.warnings),
                                   std::move(result.idat_lease)};
    }
  }

  if (last_line_pending) ui.print_control(-TRSF_TRIAL_LINE_WIDTH);
  if (counter != total) trsf_panic("Inconsistent iteration counter");
  ui.report_progress(total, total);
}

}  // namespace

trsf_rangeset trsf_param_set(trsf_rangeset user_set, trsf_rangeset mask, const char* preset_text,
                             int optimization_level) {
  trsf_rangeset result = user_set & mask;
  if (result == 0 && user_set != 0) trsf_throw("Iteration parameter(s) out of range");
  if (result != 0 && optimization_level < 0) return result;
  trsf_rangeset preset = 0;  // the empty preset of levels 0 and 1
  if (preset_text != nullptr && preset_text[0] != '\0') trsf_parse_rangeset(preset_text, &preset);
  return result | (preset & mask);
}

void trsf_plan_trials(trsf_file& file) {
  const trsf_settings& settings = file.settings;
  trsf_file_stats& stats = file.stats;

  if (!(stats.status & TRSF_STATUS_NEW_IDAT) && !settings.full) {
    if (stats.in_idat_size == 0) trsf_panic("No IDAT in input");
    stats.max_idat_size = stats.in_idat_size + stats.in_palette_bytes;
  } else {
    stats.max_idat_size = TRSF_MAX_CHUNK_LENGTH;
  }

  int level = settings.optimization_level;
  if (level < 0) level = 2;
  if (level > 7) level = 7;
  const level_preset& preset = PRESETS[level];
  const int given = settings.optimization_level;
  stats.zc_set =
      trsf_param_set(settings.compression_levels, TRSF_COMPRESSION_LEVEL_MASK, preset.compression_levels, given);
  stats.zm_set = trsf_param_set(settings.memory_levels, TRSF_MEMORY_LEVEL_MASK, preset.memory_levels, given);
  stats.zs_set = trsf_param_set(settings.strategies, TRSF_STRATEGY_MASK, preset.strategies, given);
  stats.f_set = trsf_param_set(settings.filters, TRSF_FILTER_MASK, preset.filters, given);

  if (stats.zc_set == 0) stats.zc_set = 1u << 9;
  if (stats.zm_set == 0) stats.zm_set = 1u << 8;
  // Filtering pays off on samples of a byte or more; indexed and packed
  // pixels compress best unfiltered.
  const trsf_image_record& image = file.image;
  const bool filtered_kind = image.bit_depth >= 8 && image.palette == nullptr;
  if (stats.zs_set == 0) stats.zs_set = 1u << (filtered_kind ? Z_FILTERED : Z_DEFAULT_STRATEGY);
  if (stats.f_set == 0) stats.f_set = 1u << (filtered_kind ? 5 : 0);

  const int64_t s01 = has(stats.zs_set, 0) + has(stats.zs_set, 1);
  const int64_t s23 = has(stats.zs_set, 2) + has(stats.zs_set, 3);
  const int64_t c = count(stats.zc_set), m = count(stats.zm_set), f = count(stats.f_set);
  const int64_t trials = (c * s01 * m + m * s23) * f;
  if (trials <= 0 || trials > INT32_MAX) trsf_panic("Invalid iteration parameters");
  stats.trial_count = static_cast<int32_t>(trials);
}

void trsf_run_trials(trsf_file& file) {
  trsf_file_stats& stats = file.stats;
  file.kept = trsf_kept_idat{};

  if (stats.trial_count <= 0) trsf_panic("Iterations not initialized");
  if (stats.trial_count == 1 && (stats.status & TRSF_STATUS_NEW_IDAT)) {
    // Nothing to compare the one combination with: the final encoding
    // measures itself.
    stats.best_idat_size = 0;
    stats.best_zc = smallest(stats.zc_set);
    stats.best_zm = smallest(stats.zm_set);
    stats.best_zs = smallest(stats.zs_set);
    stats.best_f = smallest(stats.f_set);
    return;
  }

  stats.best_idat_size = NO_TRIAL_SIZE;
  stats.best_zc = stats.best_zm = stats.best_zs = stats.best_f = -1;
  const std::vector<trsf_encoding> plan = plan_order(stats);
  try {
    search(file, plan);
  } catch (const trsf_internal_error& error) {
    trsf_panic(error.message.c_str());  // only now: every worker has let go of the search
  }
}

void trsf_select_params(trsf_file& file) {
  const trsf_ui& ui = file.ui;
  trsf_file_stats& stats = file.stats;

  if (stats.best_idat_size + stats.out_palette_bytes < stats.in_idat_size + stats.in_palette_bytes)
    stats.status |= TRSF_STATUS_NEW_IDAT;
  if (!(stats.status & TRSF_STATUS_NEW_IDAT)) return;
  if (stats.best_idat_size > TRSF_MAX_CHUNK_LENGTH) {
    ui.print_message("  zc = *  zm = *  zs = *  f = *\t\tIDAT size > %s\n", "2GB");
    return;
  }
  ui.print_message("\nSelecting parameters:\n");
  ui.print_message("  zc = %d  zm = %d  zs = %d  f = %d", stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f);
  if (stats.best_idat_size > 0) ui.print_message("\t\tIDAT size = %" PRIu64, stats.best_idat_size);
  ui.print_message("\n");
}

void trsf_check_idat_limit(uint64_t size) {
  if (size > TRSF_MAX_CHUNK_LENGTH) trsf_throw(TRSF_IDAT_TOO_BIG_MESSAGE);
}
