#include "engine/search/representations.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <memory>
#include <utility>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/search/filtered_rows.h"
#include "engine/search/held_image.h"
#include "engine/memory/file_memory.h"
#include "engine/read/reader_hooks.h"
#include "engine/search/palette_order.h"
#include "engine/report.h"
#include "engine/file.h"
#include "engine/png_geometry.h"
#include "engine/search/trials.h"
#include "engine/output/write.h"
#include "engine/strong/deflate_size.h"
#include "engine/strong/filter_rank.h"
#include "engine/strong/row_filter.h"
#include "reduce/channels.h"
#include "reduce/clean_alpha.h"

namespace {

// A ranking winner that measured at least this share of the rules' choice
// is compared with it by the full search.
constexpr double CLOSE_RANKING = 0.85;
// The ranking trials' zlib level: far faster than 9 with the full match
// distance, and nearly as good a judge (ranking at level 9 instead saved
// 432 of 4.45 million bytes over 4,854 icons, none on the benchmark images).
constexpr int RANKING_LEVEL = 6;
// What a cleaning of the pixels under alpha 0 must gain in the ranking.
constexpr double CLEANING_MARGIN = 0.01;
// The palette orders ranked besides the reductions' own, in this order.
// On the 28 indexed benchmark images the order by neighbours took
// -smallest from 608,674 to 596,979 bytes (-smallest -zopfli -strip all
// from 580,962 to 573,065) for a fifth more processor time on them. An
// order by popularity (the commonest colours first) was dropped: the quick
// trials ranked it ahead of the neighbours' on near-equal sizes where the
// full search then lost, 608,539 bytes in all.
constexpr int PALETTE_ORDERS[] = {TRSF_PALETTE_BY_LUMINANCE, TRSF_PALETTE_BY_NEIGHBOURS};
// The palette orders are not ranked when the indexed candidate they would
// be made from measured more than this share above the best candidate: on
// the three measured sets (the header's figures) no order won from behind,
// and the largest gain an order made over its candidate was 13 %.
constexpr double ORDERS_BEHIND = 0.2;
constexpr trsf_reduction_set INDEXING = TRSF_REDUCE_GRAY_TO_INDEXED | TRSF_REDUCE_COLOR_TO_INDEXED;

// The bKGD, sBIT and hIST chunks of an image of this colour type, headers
// and CRCs included, as the output would hold them.
uint32_t metadata_bytes(const trsf_settings& settings, int color_type, bool background, bool sig_bit,
                        size_t hist_entries) {
  const bool indexed = color_type == PNG_COLOR_TYPE_PALETTE;
  const auto written = [&settings](const char* type) {
    return trsf_chunk_allowed(reinterpret_cast<const png_byte*>(type), settings);
  };
  background = background && written("bKGD");
  sig_bit = sig_bit && written("sBIT");
  if (!written("hIST")) hist_entries = 0;
  uint32_t bytes = 0;
  if (background) bytes += 12 + (indexed ? 1 : (color_type & PNG_COLOR_MASK_COLOR) ? 6 : 2);
  if (sig_bit) bytes += 12 + (indexed ? 3u : static_cast<unsigned>(trsf_channels_of(color_type)));
  // A hIST goes with a PLTE, which a grey image never writes.
  if (hist_entries > 0 && (color_type & PNG_COLOR_MASK_COLOR)) bytes += 12 + 2 * uint32_t(hist_entries);
  return bytes;
}

}  // namespace

uint32_t trsf_representation_chunk_bytes(const trsf_settings& settings, const trsf_representation& image) {
  uint32_t bytes = 0;
  if (!image.palette.empty() && (image.color_type & PNG_COLOR_MASK_COLOR))
    bytes += 12 + 3 * uint32_t(image.palette.size());
  if (!image.trans_alpha.empty()) bytes += 12 + uint32_t(image.trans_alpha.size());
  else if (image.has_trans_color) bytes += 12 + ((image.color_type & PNG_COLOR_MASK_COLOR) ? 6 : 2);
  return bytes + metadata_bytes(settings, image.color_type, image.has_background, image.has_sig_bit, image.hist.size());
}

namespace {

// Whether a measured size (UINT64_MAX when abandoned past the best) is
// more than ORDERS_BEHIND above `best`; never when nothing was measured.
bool far_behind(uint64_t size, uint64_t best) {
  if (best == UINT64_MAX) return false;
  return size == UINT64_MAX || double(size) > double(best) * (1 + ORDERS_BEHIND);
}

void add_candidate(std::vector<trsf_representation>* candidates, trsf_representation&& image) {
  for (const trsf_representation& other : *candidates)
    if (trsf_same_representation(other, image)) return;
  candidates->push_back(std::move(image));
}

}  // namespace

uint64_t trsf_copy_bytes(const trsf_representation& image) {
  // The copy, and rows narrowed out of it; a palette expanded to RGBA
  // takes up to 32 times the packed indices.
  const uint64_t pixels = image.pixels.capacity();
  if (image.color_type == PNG_COLOR_TYPE_PALETTE)
    return pixels + uint64_t{4} * std::max<uint64_t>(image.width, 1) * image.height * 2;
  return 2 * pixels;
}

namespace {

uint64_t held_bytes(const std::vector<trsf_representation>& candidates, const trsf_representation* making) {
  uint64_t bytes = making != nullptr ? making->pixels.capacity() : 0;
  for (const trsf_representation& image : candidates) bytes += image.pixels.capacity();
  return bytes;
}

}  // namespace

std::vector<trsf_representation> trsf_representation_candidates(trsf_representation rules_choice,
                                                                const trsf_representation* unreduced,
                                                                trsf_reduction_set allowed,
                                                                const trsf_copy_room& room) {
  std::vector<trsf_representation> candidates;
  candidates.push_back(std::move(rules_choice));
  const auto may_copy = [&](const trsf_representation& source) {
    return !room.before_copy || room.before_copy(trsf_copy_bytes(source));
  };
  const auto settle = [&](const trsf_representation* making) {
    if (room.settle) room.settle(held_bytes(candidates, making));
  };
  if (unreduced != nullptr && may_copy(*unreduced)) {
    trsf_representation plain = *unreduced;
    trsf_reduce_representation(&plain, allowed & ~INDEXING);
    settle(&plain);
    for (const trsf_reduction_set depth : {allowed, allowed & ~trsf_reduction_set(TRSF_REDUCE_INDEX_DEPTH)}) {
      if (!may_copy(plain)) continue;
      trsf_representation indexed = plain;
      if (trsf_index_representation(&indexed, depth)) add_candidate(&candidates, std::move(indexed));
      settle(&plain);
    }
    add_candidate(&candidates, std::move(plain));
    settle(nullptr);
  }
  // Copied before any is added: the vector may move its elements.
  const int rules_type = candidates.front().color_type, rules_depth = candidates.front().bit_depth;
  if (rules_type == PNG_COLOR_TYPE_PALETTE) {
    if ((allowed & TRSF_REDUCE_INDEX_DEPTH) && rules_depth < 8 && may_copy(candidates.front())) {
      trsf_representation unpacked = candidates.front();
      trsf_unpack_indices(&unpacked);
      add_candidate(&candidates, std::move(unpacked));
      settle(nullptr);
    }
    if ((allowed & TRSF_REDUCE_INDEXED_TO_GRAY) && may_copy(candidates.front())) {
      trsf_representation expanded = candidates.front();
      trsf_expand_palette(&expanded);
      trsf_reduce_representation(&expanded, allowed & ~INDEXING);
      add_candidate(&candidates, std::move(expanded));
      settle(nullptr);
    }
  }
  return candidates;
}

namespace {

uint32_t chunk_bytes(const trsf_settings& settings, const trsf_representation& image) {
  return trsf_representation_chunk_bytes(settings, image);
}

uint32_t metadata_bytes(const trsf_settings& settings, const trsf_representation& image) {
  return metadata_bytes(settings, image.color_type, image.has_background, image.has_sig_bit, image.hist.size());
}

void print_summary(trsf_file& file, trsf_representation& image) {
  trsf_held_image_view view(file.image, image);
  trsf_print_image_summary(file.ui, file.image, 0, 0);
}

struct candidate {
  trsf_representation image;
  uint64_t size = 0;              // image data and chunk_bytes; UINT64_MAX when abandoned
  int order = TRSF_PALETTE_KEPT;  // how its palette was reordered (palette_order.h)
};

// A representation as the report names it.
void print_name(trsf_file& file, trsf_representation& image, int order) {
  print_summary(file, image);
  file.ui.print_message("%s", trsf_palette_order_text(order));
}

// Two trials like those of the default search that matter most: unfiltered
// and adaptively filtered, each with the strategy that suits the kind of
// image (the -o1 choice for samples of a byte or more, zlib's default for
// indices), at the faster RANKING_LEVEL. Unfiltered, palette indices
// compress alike in any order and often far worse than filtered, so both
// count. Each trial is abandoned
// once the whole would pass `limit`; the result is the smaller whole, or
// UINT64_MAX when both were abandoned.
uint64_t measure(trsf_file& file, trsf_representation& image, uint64_t limit) {
  trsf_file_stats& stats = file.stats;
  const uint64_t overhead = chunk_bytes(file.settings, image);
  const bool filtered_kind = image.bit_depth >= 8 && image.palette.empty();
  trsf_held_image_view view(file.image, image);
  uint64_t best = UINT64_MAX;
  for (const int filter : {filtered_kind ? 5 : 0, filtered_kind ? 0 : 5}) {
    const uint64_t bound = std::min(limit, best);
    stats.max_idat_size = bound > overhead ? std::min<uint64_t>(bound - overhead, TRSF_MAX_CHUNK_LENGTH) : 0;
    trsf_write_output(file, nullptr, RANKING_LEVEL, 8, filtered_kind ? Z_FILTERED : Z_DEFAULT_STRATEGY, filter);
    if (stats.out_idat_size <= TRSF_MAX_CHUNK_LENGTH) best = std::min(best, stats.out_idat_size + overhead);
  }
  return best;
}

// Under -zopfli the image data is compressed by zopfli at the end, so the
// representations are ranked by the strong compressor's measure instead:
// the predictor's (libdeflate level 12) size of the unfiltered, least-sum
// and least-entropy filterings, the smallest counting, as a zlib stream.
uint64_t measure_strong(trsf_file& file, trsf_representation& image, trsf_deflate_size& predictor) {
  const uint64_t overhead = chunk_bytes(file.settings, image);
  trsf_held_image_view view(file.image, image);
  const trsf_scanlines lines = trsf_collect_scanlines(file.image);
  uint64_t best = UINT64_MAX;
  for (const int method : {TRSF_ROWS_NONE, TRSF_ROWS_MINSUM, TRSF_ROWS_ENTROPY}) {
    const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, method);
    best = std::min<uint64_t>(best, predictor.deflate_size(filtered.data(), filtered.size()) + 6);
  }
  return best + overhead;
}

// The ranking measure: zlib's quick trials, or the strong one under -zopfli,
// whose scan lines, filtering and predictor buffer are leased by `fits`
// before each measure.
struct ranking_measure {
  trsf_file& file;
  std::unique_ptr<trsf_deflate_size> predictor;
  trsf_budget_lease scratch;
  explicit ranking_measure(trsf_file& f) : file(f) {
    if (f.settings.zopfli) predictor = std::make_unique<trsf_deflate_size>(TRSF_PREDICTOR_LEVEL);
  }
  bool fits(const trsf_representation& image) {
    if (!predictor) return true;
    const uint64_t filtered = uint64_t{image.row_bytes() + 1} * image.height;
    return trsf_lease_file_memory(file, scratch, 3 * filtered + 65536);
  }
  uint64_t operator()(trsf_representation& image, uint64_t limit) {
    if (!predictor) return measure(file, image, limit);
    const uint64_t size = measure_strong(file, image, *predictor);
    scratch.release();
    return size < limit ? size : UINT64_MAX;
  }
};

// The copies of the image that the candidates hold, leased from the file's
// budget. A copy that does not fit leaves its candidate out; under -v that
// is said once.
struct candidate_memory {
  trsf_file& file;
  const char* fewer;  // what the -v line says when a candidate is left out
  trsf_budget_lease lease;
  bool left_out = false;

  bool take(uint64_t bytes) {
    if (trsf_lease_file_memory(file, lease, bytes)) return true;
    left_out_one();
    return false;
  }
  void left_out_one() {
    if (!left_out) trsf_print_memory_fallback(file, fewer);
    left_out = true;
  }
  trsf_copy_room room() {
    return {[this](uint64_t bytes) { return take(bytes); }, [this](uint64_t held) { lease.shrink_to(held); }};
  }
};

uint64_t held_rows_bytes(const trsf_image_record& image) {
  const uint64_t row_bytes = trsf_row_bytes(image.width, trsf_pixel_bits(image.bit_depth, image.color_type));
  return std::max<uint64_t>(row_bytes, 1) * image.height;
}

// Makes `image` the held image, leasing its rows with the held image's
// before the copy is made; the rows it replaces then let go of theirs.
// False, with the record unchanged, when the rows do not fit.
bool adopt(trsf_file& file, const trsf_representation& image) {
  const uint64_t old_rows = held_rows_bytes(file.image);
  const uint64_t bytes = uint64_t{std::max<size_t>(image.row_bytes(), 1)} * image.height;
  if (!trsf_lease_file_memory(file, file.image_memory, bytes)) return false;
  trsf_adopt_representation(file.image, image);
  const uint64_t held = file.image_memory.bytes();
  file.image_memory.shrink_to(held > old_rows ? held - old_rows : 0);
  return true;
}

void add_candidate(std::vector<candidate>* candidates, trsf_representation&& image) {
  for (const candidate& other : *candidates)
    if (trsf_same_representation(other.image, image)) return;
  candidates->push_back(candidate{std::move(image)});
}

// The default rules' result first, then the representations it passed over
// that fit the budget beside it; none when the copy of the held image does
// not fit.
std::vector<candidate> gather_candidates(trsf_file& file, const trsf_representation_input& input,
                                         candidate_memory& memory) {
  std::vector<candidate> candidates;
  if (!memory.take(trsf_filtered_size(file.image))) return candidates;
  std::vector<trsf_representation> images = trsf_representation_candidates(
      trsf_held_representation(file.image), input.unreduced.pixels.empty() ? nullptr : &input.unreduced, input.allowed,
      memory.room());
  for (trsf_representation& image : images) candidates.push_back(candidate{std::move(image)});
  return candidates;
}

// Measures a candidate, printing its line; false (nothing printed) when the
// measure's buffers do not fit the budget.
bool rank(ranking_measure& measure, candidate* entry, uint64_t best) {
  trsf_file& file = measure.file;
  const trsf_ui& ui = file.ui;
  if (!measure.fits(entry->image)) return false;
  ui.print_message("  ");
  print_name(file, entry->image, entry->order);
  entry->size = measure(entry->image, best);
  if (entry->size == UINT64_MAX) ui.print_message("\t\tsize > %" PRIu64 "\n", best);
  else ui.print_message("\t\tsize = %" PRIu64 "\n", entry->size);
  return true;
}

struct ranking {
  std::unique_ptr<trsf_representation> winner;        // none: the rules' choice stays
  std::unique_ptr<trsf_representation> rules_choice;  // when there is a winner
  trsf_budget_lease memory;                           // what the two hold of the budget
  uint64_t winner_size = 0, rules_size = 0;
  int winner_order = TRSF_PALETTE_KEPT;
};

constexpr const char* FEWER_REPRESENTATIONS = "fewer representations are measured";

// Ranks the candidates, printing a line for each.
ranking rank_candidates(trsf_file& file, const trsf_representation_input& input) {
  ranking result;
  candidate_memory memory{file, FEWER_REPRESENTATIONS, trsf_file_lease(file)};
  std::vector<candidate> candidates = gather_candidates(file, input, memory);
  if (candidates.size() < 2) return result;

  trsf_file_stats& stats = file.stats;
  const trsf_file_stats saved = stats;
  file.ui.print_message("\nTrying representations:\n");
  ranking_measure measure(file);
  size_t best = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!rank(measure, &candidates[i], i == 0 ? UINT64_MAX : candidates[best].size)) {
      memory.left_out_one();
      // Without the rules' choice there is nothing to compare the others with.
      if (i == 0) {
        stats = saved;
        return result;
      }
      candidates[i].size = UINT64_MAX;
      continue;
    }
    if (candidates[i].size < candidates[best].size) best = i;
  }

  // The palette order that the reductions use keeps the tRNS short; the
  // orders by luminance and by neighbours keep that too, and with the row
  // filters similar colours at neighbouring indices pay. Each is made from
  // the smallest indexed candidate.
  if (input.allowed & TRSF_REDUCE_PALETTE_ENTRIES) {
    size_t indexed = candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i)
      if (candidates[i].image.color_type == PNG_COLOR_TYPE_PALETTE &&
          (indexed == candidates.size() || candidates[i].size < candidates[indexed].size))
        indexed = i;
    if (indexed < candidates.size() && !far_behind(candidates[indexed].size, candidates[best].size)) {
      for (const int order : PALETTE_ORDERS) {
        if (!memory.take(candidates[indexed].image.pixels.capacity())) break;
        trsf_representation reordered = candidates[indexed].image;
        const size_t before = candidates.size();
        if (trsf_order_palette(&reordered, order)) add_candidate(&candidates, std::move(reordered));
        if (candidates.size() == before) continue;
        candidates.back().order = order;
        if (!rank(measure, &candidates.back(), candidates[best].size)) {
          memory.left_out_one();
          candidates.back().size = UINT64_MAX;
        }
        if (candidates.back().size < candidates[best].size) best = candidates.size() - 1;
      }
    }
  }
  stats = saved;
  if (best == 0) return result;
  result.winner_size = candidates[best].size;
  result.winner_order = candidates[best].order;
  result.rules_size = candidates[0].size;
  result.winner = std::make_unique<trsf_representation>(std::move(candidates[best].image));
  result.rules_choice = std::make_unique<trsf_representation>(std::move(candidates[0].image));
  candidates.clear();
  memory.lease.shrink_to(result.winner->pixels.capacity() + result.rules_choice->pixels.capacity());
  result.memory = std::move(memory.lease);
  return result;
}

// The figures of one trial search that the selection needs.
struct search_result {
  trsf_file_stats stats;
  uint64_t total;  // best image data and chunk_bytes; UINT64_MAX when no trial completed
  bool measured;   // trials ran (a single planned trial may be skipped)
};

// Plans and runs the trial search on the held image. A trial must beat
// `limit` (the whole, chunks included) to complete, unless -full is set.
// The input's metadata chunks that the held representation does without
// count in its favour, those it adds against it.
search_result search(trsf_file& file, const trsf_representation_input& input, uint32_t in_palette_bytes,
                     uint64_t limit) {
  trsf_file_stats& stats = file.stats;
  const trsf_representation held = trsf_held_representation(file.image, false);
  // Unknown input metadata (nothing kept) counts as the held image's own.
  const uint32_t metadata = metadata_bytes(file.settings, held);
  const uint32_t input_metadata = input.kept ? input.chunk_bytes : metadata;
  stats.in_palette_bytes = in_palette_bytes + (input_metadata > metadata ? input_metadata - metadata : 0);
  trsf_plan_trials(file);
  const uint64_t overhead = chunk_bytes(file.settings, held);
  if (!file.settings.full && limit != UINT64_MAX)
    stats.max_idat_size = std::min<uint64_t>(stats.max_idat_size, limit > overhead ? limit - overhead : 0);
  trsf_run_trials(file);
  // The selection compares the image data and what the palette chunks add;
  // metadata that grows with the representation is added to the latter.
  // Chunk byte counts of 32 bits (overhead holds the metadata), so it fits.
  stats.out_palette_bytes =
      static_cast<uint32_t>(overhead - metadata + (metadata > input_metadata ? metadata - input_metadata : 0));
  search_result result{stats, UINT64_MAX, stats.best_idat_size > 0};
  if (result.measured && stats.best_idat_size <= TRSF_MAX_CHUNK_LENGTH) result.total = stats.best_idat_size + overhead;
  return result;
}

}  // namespace

void trsf_keep_representation_input(const trsf_settings& settings, png_structp png_ptr, png_infop info_ptr,
                                    trsf_reduction_set allowed, trsf_representation_input* input) {
  *input = trsf_representation_input{};
  input->kept = true;
  input->allowed = allowed;
  const int color_type = png_get_color_type(png_ptr, info_ptr);
  png_colorp palette = nullptr;
  int num_palette = 0;
  png_get_PLTE(png_ptr, info_ptr, &palette, &num_palette);
  input->chunk_bytes = metadata_bytes(settings, color_type, png_get_valid(png_ptr, info_ptr, PNG_INFO_bKGD) != 0,
                                      png_get_valid(png_ptr, info_ptr, PNG_INFO_sBIT) != 0,
                                      png_get_valid(png_ptr, info_ptr, PNG_INFO_hIST) ? size_t(num_palette) : 0);
  const bool gray = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool color = color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_RGB_ALPHA;
  // Only -smallest ranks the image as decoded; -alpha alone needs no copy.
  if (!settings.smallest) return;
  if (!(gray && (allowed & TRSF_REDUCE_GRAY_TO_INDEXED)) && !(color && (allowed & TRSF_REDUCE_COLOR_TO_INDEXED)))
    return;
  // The copy comes out of the file's budget; without room for it fewer
  // representations are ranked.
  trsf_file* file = trsf_reader_file(png_ptr);
  if (file != nullptr && !trsf_lease_file_memory(
                             *file, input->memory,
                             png_get_rowbytes(png_ptr, info_ptr) * uint64_t{png_get_image_height(png_ptr, info_ptr)})) {
    trsf_print_memory_fallback(*file, "the image as decoded is not kept; fewer representations are measured");
    return;
  }
  input->unreduced = trsf_copy_representation(png_ptr, info_ptr);
}

void trsf_search_representations(trsf_file& file, const trsf_representation_input& input) {
  const trsf_ui& ui = file.ui;
  trsf_file_stats& stats = file.stats;
  const uint32_t in_palette_bytes = stats.in_palette_bytes;

  // The same pixels without interlacing nearly always compress better;
  // progressive display is given up unless -i asks for a method. The
  // search still has to beat the input's image data, which stays
  // otherwise.
  // Frames kept as they were read keep the interlace method their data has.
  if (file.settings.interlace < 0 && file.image.interlace_type != PNG_INTERLACE_NONE &&
      !trsf_frames_kept_as_read(file)) {
    file.image.interlace_type = PNG_INTERLACE_NONE;
    ui.print_message("Measuring the image without interlacing\n");
  }

  ranking ranked;
  if (input.allowed != 0) ranked = rank_candidates(file, input);
  if (ranked.winner && !adopt(file, *ranked.winner)) {
    trsf_print_memory_fallback(file, FEWER_REPRESENTATIONS);
    ranked = ranking{};
  }
  if (ranked.winner) {
    ui.print_message("Reducing image to ");
    print_name(file, *ranked.winner, ranked.winner_order);
    ui.print_message("\n");
  }

  search_result result = search(file, input, in_palette_bytes, UINT64_MAX);
  // The ranking took two quick trials per candidate. A winner within reach
  // of the rules' choice may lose its lead in the full search, so that one
  // is searched too and the smaller whole wins. Over a wider margin the lead
  // holds: on 4,854 icons, comparing every time gained one byte in 4.45
  // million, so the second search is saved.
  // Under -zopfli the ranking measured with the strong compressor's
  // predictor already, and zlib's figures would judge the wrong stream.
  const bool close = !file.settings.zopfli && double(ranked.winner_size) >= CLOSE_RANKING * double(ranked.rules_size);
  if (ranked.winner && result.measured && close) {
    trsf_representation& rules_choice = *ranked.rules_choice;
    ui.print_message("\nComparing with ");
    print_summary(file, rules_choice);
    ui.print_message("\n");
    search_result other{};
    {
      trsf_held_image_view view(file.image, rules_choice);
      other = search(file, input, in_palette_bytes, result.total);
    }
    bool rules_win = other.total <= result.total;
    if (rules_win && !adopt(file, rules_choice)) {
      trsf_print_memory_fallback(file, FEWER_REPRESENTATIONS);
      rules_win = false;
    }
    if (rules_win) result = other;
    stats = result.stats;
    ui.print_message("\nChoosing ");
    print_name(file, rules_win ? rules_choice : *ranked.winner, rules_win ? TRSF_PALETTE_KEPT : ranked.winner_order);
    ui.print_message("\n");
  }
  trsf_select_params(file);
  stats.in_palette_bytes = in_palette_bytes;
}

void trsf_clean_transparent_pixels(trsf_file& file, trsf_representation_input& input) {
  const trsf_ui& ui = file.ui;
  const uint32_t status = file.stats.status;
  // An animation's frames share the header; only its first image is held.
  if ((status & TRSF_STATUS_MULTI_IMAGE) && (status & TRSF_STATUS_PNG_FILE) && !file.settings.snip) return;
  if (status & TRSF_STATUS_GIF_ANIMATION) return;
  // The cleanings are copies of the held image, leased from the budget;
  // those that do not fit are left out.
  candidate_memory memory{file, "fewer cleanings are measured", trsf_file_lease(file)};
  if (!trsf_lease_file_memory(file, memory.lease, trsf_filtered_size(file.image))) {
    trsf_print_memory_fallback(file, "transparent pixels are not cleaned");
    return;
  }
  trsf_representation held = trsf_held_representation(file.image);
  if (!trsf_has_transparent_pixels(held)) return;
  memory.lease.shrink_to(held.pixels.capacity());

  trsf_file_stats& stats = file.stats;
  const trsf_file_stats saved = stats;
  ui.print_message("\nCleaning transparent pixels (visually lossless):\n");
  ranking_measure measure(file);
  std::vector<candidate> candidates;
  std::vector<int> modes;
  candidates.push_back(candidate{std::move(held)});
  modes.push_back(-1);
  const auto held_bytes = [&candidates] {
    uint64_t bytes = 0;
    for (const candidate& c : candidates) bytes += c.image.pixels.capacity();
    return bytes;
  };
  for (int mode = 0; mode < TRSF_CLEAN_MODES; ++mode) {
    if (!memory.take(trsf_copy_bytes(candidates.front().image))) continue;
    trsf_representation cleaned = candidates.front().image;
    trsf_clean_transparent(&cleaned, mode);
    trsf_reduce_representation(&cleaned, input.allowed);
    const size_t before = candidates.size();
    add_candidate(&candidates, std::move(cleaned));
    if (candidates.size() > before) modes.push_back(mode);
    memory.lease.shrink_to(held_bytes());
  }
  size_t best = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    if (!measure.fits(candidates[i].image)) {
      memory.left_out_one();
      // Without the image as it is there is nothing to compare the others with.
      if (i == 0) break;
      candidates[i].size = UINT64_MAX;
      continue;
    }
    ui.print_message("  %s: ", modes[i] < 0 ? "as is" : trsf_clean_mode_name(modes[i]));
    print_name(file, candidates[i].image, TRSF_PALETTE_KEPT);
    const uint64_t limit = i == 0 ? UINT64_MAX : candidates[best].size;
    candidates[i].size = measure(candidates[i].image, limit);
    if (candidates[i].size == UINT64_MAX) ui.print_message("\t\tsize > %" PRIu64 "\n", limit);
    else ui.print_message("\t\tsize = %" PRIu64 "\n", candidates[i].size);
    if (candidates[i].size < candidates[best].size) best = i;
  }
  stats = saved;
  // The quick measure is a rough judge of the full search: a cleaning has
  // to win by CLEANING_MARGIN. Without one, 3 of 293 icons came out larger
  // than without the option (by up to 7 %); with 1 % none on the icons or
  // the benchmark images did, and the icons saved more.
  if (best != 0 && double(candidates[best].size) * (1 + CLEANING_MARGIN) > double(candidates[0].size)) best = 0;
  if (best == 0) return;
  if (!adopt(file, candidates[best].image)) {
    trsf_print_memory_fallback(file, "transparent pixels are not cleaned");
    return;
  }
  ui.print_message("Cleaned with %s: ", trsf_clean_mode_name(modes[best]));
  print_name(file, candidates[best].image, TRSF_PALETTE_KEPT);
  ui.print_message("\n");
  // -smallest builds its other candidates from the image as decoded.
  if (!input.unreduced.pixels.empty()) trsf_clean_transparent(&input.unreduced, modes[best]);
}
