/*
 * Searches zlib's parameter combinations for the smallest IDAT. Planning turns the settings and a
 * preset into four bit sets and a trial count, running encodes each combination and records the
 * best, and selecting decides whether the result replaces the input's data. The three steps must
 * run in that order, since they pass their results on through the shared file stats. A best size
 * of 0 means chosen but not measured, and a size above the chunk limit means that no trial
 * completed.
 */
#include "engine/trials.h"

#include <zlib.h>

#include <cinttypes>

#include "engine/state.h"
#include "engine/trap.h"
#include "engine/write.h"

namespace {

constexpr uint64_t MAX_CHUNK_LENGTH = 2147483647;  // 2^31 - 1
// One more than the largest size a trial can complete with, so the first completed trial always
// becomes the best, and a value still above the limit shows that none did.
constexpr uint64_t NO_TRIAL_SIZE = 2147483648;     // 2^31, above any completed trial

// Range texts for one optimization level. An empty text adds nothing, which leaves the choice to
// the user's set or to the single defaults filled in while planning.
struct level_preset {
  const char* compression_levels;
  const char* memory_levels;
  const char* strategies;
  const char* filters;
};

// Indexed by optimization level 0-7.
constexpr level_preset PRESETS[8] = {
    {"", "", "", ""},           {"", "", "", ""},
    {"9", "8", "0-", "0,5"},    {"9", "8-9", "0-", "0,5"},
    {"9", "8", "0-", "0-"},     {"9", "8-9", "0-", "0-"},
    {"1-9", "8", "0-", "0-"},   {"1-9", "8-9", "0-", "0-"},
};

int count(trsf_rangeset set) { return __builtin_popcount(set); }
bool has(trsf_rangeset set, int value) { return (set >> value) & 1u; }
// The zero test is needed because __builtin_ctz is undefined for 0.
int smallest(trsf_rangeset set) { return set == 0 ? -1 : __builtin_ctz(set); }

// Strategies 2 and 3 ignore the compression level's matching parameters, so
// each is tried at one level only.
bool visits_level(int strategy, int level, trsf_rangeset levels) {
  // The user's level set is deliberately not consulted: with only level 9 requested, strategy 2
  // still runs once, at level 1. The trial count relies on this.
  if (strategy == Z_HUFFMAN_ONLY) return level == 1;
  if (strategy == Z_RLE) return level == 9;
  return has(levels, level);
}

}  // namespace

// Merges the user's values with a preset. Values outside the mask are dropped silently, and it is
// an error only when none remains. With a negative optimization level a user's set replaces the
// preset; otherwise the two are united, so memory level 7 given at optimization level 3 yields 7,
// 8 and 9.
trsf_rangeset trsf_param_set(trsf_rangeset user_set, trsf_rangeset mask, const char* preset_text) {
  trsf_rangeset result = user_set & mask;
  if (result == 0 && user_set != 0) trsf_throw("Iteration parameter(s) out of range");
  if (result != 0 && trsf_config().optimization_level < 0) return result;
  trsf_rangeset preset = 0;  // the empty preset of levels 0 and 1
  if (preset_text != nullptr && preset_text[0] != '\0') trsf_parse_rangeset(preset_text, &preset);
  return result | (preset & mask);
}

void trsf_plan_trials() {
  const trsf_settings& settings = trsf_config();
  trsf_file_stats& stats = trsf_state().stats;

  // When the input's data may be kept, a trial larger than that data with its palette chunks is of
  // no use, so that size becomes the limit. Otherwise only the chunk format's limit applies.
  if (!(stats.status & TRSF_STATUS_NEW_IDAT) && !settings.full) {
    if (stats.in_idat_size == 0) trsf_panic("No IDAT in input");
    stats.max_idat_size = stats.in_idat_size + stats.in_palette_bytes;
  } else {
    stats.max_idat_size = MAX_CHUNK_LENGTH;
  }

  // The clamped copy keeps the preset index within 0-7. The setting itself stays negative, which
  // trsf_param_set depends on to tell whether presets join the user's values.
  int level = settings.optimization_level;
  if (level < 0) level = 2;
  if (level > 7) level = 7;
  const level_preset& preset = PRESETS[level];
  stats.zc_set = trsf_param_set(settings.compression_levels, TRSF_COMPRESSION_LEVEL_MASK,
                                preset.compression_levels);
  stats.zm_set = trsf_param_set(settings.memory_levels, TRSF_MEMORY_LEVEL_MASK, preset.memory_levels);
  stats.zs_set = trsf_param_set(settings.strategies, TRSF_STRATEGY_MASK, preset.strategies);
  stats.f_set = trsf_param_set(settings.filters, TRSF_FILTER_MASK, preset.filters);

  if (stats.zc_set == 0) stats.zc_set = 1u << 9;
  if (stats.zm_set == 0) stats.zm_set = 1u << 8;
  // Filtering pays off on samples of a byte or more; indexed and packed
  // pixels compress best unfiltered.
  const trsf_image_record& image = trsf_state().image;
  const bool filtered_kind = image.bit_depth >= 8 && image.palette == nullptr;
  if (stats.zs_set == 0) stats.zs_set = 1u << (filtered_kind ? Z_FILTERED : Z_DEFAULT_STRATEGY);
  if (stats.f_set == 0) stats.f_set = 1u << (filtered_kind ? 5 : 0);

  const int64_t s01 = has(stats.zs_set, 0) + has(stats.zs_set, 1);
  const int64_t s23 = has(stats.zs_set, 2) + has(stats.zs_set, 3);
  const int64_t c = count(stats.zc_set), m = count(stats.zm_set), f = count(stats.f_set);
  // Strategies 0 and 1 multiply with the levels, 2 and 3 do not. Levels 1-9, one memory level and
  // all four strategies give 9 * 2 * 1 + 1 * 2 = 20 trials per filter. This must agree with the
  // loops in trsf_run_trials, which panics on a difference.
  const int64_t trials = (c * s01 * m + m * s23) * f;
  if (trials <= 0 || trials > INT32_MAX) trsf_panic("Invalid iteration parameters");
  stats.trial_count = static_cast<int32_t>(trials);
}

void trsf_run_trials() {
  const trsf_settings& settings = trsf_config();
  const trsf_ui& ui = trsf_out();
  trsf_file_stats& stats = trsf_state().stats;

  if (stats.trial_count <= 0) trsf_panic("Iterations not initialized");
  // Without a new IDAT already required, even a single combination has to be run, to be compared
  // with the input's data.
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
  ui.print_message("\nTrying:\n");
  const uint32_t total = static_cast<uint32_t>(stats.trial_count);
  uint32_t counter = 0;
  bool last_line_pending = false;  // the last line was abandoned and left for overwriting

  for (int f = 0; f <= 5; ++f) {
    if (!has(stats.f_set, f)) continue;
    for (int zs = 0; zs <= 3; ++zs) {
      if (!has(stats.zs_set, zs)) continue;
      // Levels run downwards, as do memory levels, so the tie rule below favours the lower values.
      for (int zc = 9; zc >= 1; --zc) {
        if (!visits_level(zs, zc, stats.zc_set)) continue;
        for (int zm = 9; zm >= 1; --zm) {
          if (!has(stats.zm_set, zm)) continue;
          ui.print_message("  zc = %d  zm = %d  zs = %d  f = %d", zc, zm, zs, f);
          ui.report_progress(counter, total);
          // Abandoned trials are counted as well, or the check after the loops would fail.
          ++counter;
          trsf_write_output(nullptr, zc, zm, zs, f);
          const uint64_t size = stats.out_idat_size;
          // A size above the limit marks a trial that was abandoned or too big; it never competes
          // for the best.
          if (size > MAX_CHUNK_LENGTH) {
            if (settings.verbose) {
              ui.print_message("\t\tIDAT too big\n");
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
          const bool better = size < stats.best_idat_size ||
                              (size == stats.best_idat_size && stats.best_zs <= Z_FILTERED);
          // For example, an equal size at strategy 2 replaces a best found with strategy 1, but a
          // further equal size then no longer replaces it.
          if (better) {
            stats.best_zc = zc;
            stats.best_zm = zm;
            stats.best_zs = zs;
            stats.best_f = f;
            stats.best_idat_size = size;
            // Each new best tightens the limit for the trials after it. With the full setting the
            // limit stays, so that later trials can run to their real size.
            if (!settings.full) stats.max_idat_size = size;
          }
        }
      }
    }
  }

  // A trial line without its size is 31 columns wide.
  if (last_line_pending) ui.print_control(-31);
  if (counter != total) trsf_panic("Inconsistent iteration counter");
  ui.report_progress(total, total);
}

void trsf_select_params() {
  const trsf_ui& ui = trsf_out();
  trsf_file_stats& stats = trsf_state().stats;

  // Palette chunks count on both sides: an IDAT of the same size still wins when the output's PLTE
  // and tRNS are smaller. The status is only ever set here, so a new IDAT required earlier stays
  // required.
  if (stats.best_idat_size + stats.out_palette_bytes < stats.in_idat_size + stats.in_palette_bytes)
    stats.status |= TRSF_STATUS_NEW_IDAT;
  if (!(stats.status & TRSF_STATUS_NEW_IDAT)) return;
  // A new IDAT is needed but no trial completed, so there are no parameters to show.
  if (stats.best_idat_size > MAX_CHUNK_LENGTH) {
    ui.print_message("  zc = *  zm = *  zs = *  f = *\t\tIDAT size > %s\n", "2GB");
    return;
  }
  ui.print_message("\nSelecting parameters:\n");
  ui.print_message("  zc = %d  zm = %d  zs = %d  f = %d", stats.best_zc, stats.best_zm, stats.best_zs,
                   stats.best_f);
  // The size is 0 when the only combination was chosen without a trial.
  if (stats.best_idat_size > 0) ui.print_message("\t\tIDAT size = %" PRIu64, stats.best_idat_size);
  ui.print_message("\n");
}

void trsf_check_idat_limit(uint64_t size) {
  // A size of exactly 2^31 - 1 still passes; one byte more throws, which unwinds to the handler
  // for the file's errors.
  if (size > MAX_CHUNK_LENGTH)
    trsf_throw("IDAT sizes larger than the maximum chunk size are currently unsupported");
}
