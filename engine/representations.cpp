#include "engine/representations.h"

#include <zlib.h>

#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "engine/report.h"
#include "engine/state.h"
#include "engine/trap.h"
#include "engine/trials.h"
#include "engine/write.h"

namespace {

constexpr uint64_t MAX_CHUNK_LENGTH = 2147483647;  // 2^31 - 1
// A ranking winner that measured at least this share of the rules' choice
// is compared with it by the full search.
constexpr double CLOSE_RANKING = 0.85;
// The ranking trials' zlib level: far faster than 9 with the full match
// distance, and on thousands of icons and the benchmark images it ranked
// them as level 9 did, but for 432 of 4.45 million bytes.
constexpr int RANKING_LEVEL = 6;
constexpr trsf_reduction_set INDEXING = TRSF_REDUCE_GRAY_TO_INDEXED | TRSF_REDUCE_COLOR_TO_INDEXED;

int channels_of(int color_type) {
  static const int channels[8] = {1, 0, 3, 1, 2, 0, 4, 0};
  return channels[color_type & 7];
}

// The bKGD, sBIT and hIST chunks of an image of this colour type, headers
// and CRCs included, as the output would hold them.
uint32_t metadata_bytes(int color_type, bool background, bool sig_bit, size_t hist_entries) {
  if (trsf_config().strip_all) return 0;
  const bool indexed = color_type == PNG_COLOR_TYPE_PALETTE;
  uint32_t bytes = 0;
  if (background) bytes += 12 + (indexed ? 1 : (color_type & PNG_COLOR_MASK_COLOR) ? 6 : 2);
  if (sig_bit) bytes += 12 + (indexed ? 3 : channels_of(color_type));
  // A hIST goes with a PLTE, which a grey image never writes.
  if (hist_entries > 0 && (color_type & PNG_COLOR_MASK_COLOR)) bytes += 12 + 2 * uint32_t(hist_entries);
  return bytes;
}

// Everything a representation adds to its image data: PLTE, tRNS and the
// metadata that depends on the colour type.
uint32_t chunk_bytes(const trsf_representation& image) {
  uint32_t bytes = 0;
  if (!image.palette.empty() && (image.color_type & PNG_COLOR_MASK_COLOR))
    bytes += 12 + 3 * uint32_t(image.palette.size());
  if (!image.trans_alpha.empty())
    bytes += 12 + uint32_t(image.trans_alpha.size());
  else if (image.has_trans_color)
    bytes += 12 + ((image.color_type & PNG_COLOR_MASK_COLOR) ? 6 : 2);
  return bytes + metadata_bytes(image.color_type, image.has_background, image.has_sig_bit, image.hist.size());
}

uint32_t metadata_bytes(const trsf_representation& image) {
  return metadata_bytes(image.color_type, image.has_background, image.has_sig_bit, image.hist.size());
}

// A copy of the held image's representation; without the pixels when only
// its chunks are of interest.
trsf_representation representation_of(const trsf_image_record& record, bool with_pixels = true) {
  trsf_representation image;
  image.width = record.width;
  image.height = record.height;
  image.bit_depth = record.bit_depth;
  image.color_type = record.color_type;
  if (record.palette != nullptr) image.palette.assign(record.palette, record.palette + record.num_palette);
  if (record.color_type == PNG_COLOR_TYPE_PALETTE) {
    if (record.trans_alpha != nullptr && record.num_trans > 0)
      image.trans_alpha.assign(record.trans_alpha, record.trans_alpha + record.num_trans);
  } else if (record.trans_color != nullptr) {
    image.has_trans_color = true;
    image.trans_color = *record.trans_color;
  }
  if (record.background != nullptr) {
    image.has_background = true;
    image.background = *record.background;
  }
  if (record.sig_bit != nullptr) {
    image.has_sig_bit = true;
    image.sig_bit = *record.sig_bit;
  }
  if (record.hist != nullptr && record.num_palette > 0) image.hist.assign(record.hist, record.hist + record.num_palette);
  if (!with_pixels) return image;
  image.stride = image.row_bytes() > 0 ? image.row_bytes() : 1;
  image.pixels.resize(image.stride * image.height);
  for (png_uint_32 y = 0; y < image.height; ++y)
    std::memcpy(image.row(y), record.row_pointers[y], image.row_bytes());
  return image;
}

template <typename T>
T* data_or_null(const std::vector<T>& values) {
  // The record's pointers are not const; nothing writes through them while
  // they point into a representation.
  return values.empty() ? nullptr : const_cast<T*>(values.data());
}

// Points a record's representation fields at `image`; everything else
// (size, methods, raw chunks) stays as the record has it.
void point_at(trsf_image_record* record, const trsf_representation& image, png_bytepp rows) {
  record->bit_depth = image.bit_depth;
  record->color_type = image.color_type;
  record->row_pointers = rows;
  record->palette = data_or_null(image.palette);
  record->num_palette = int(image.palette.size());
  record->trans_alpha = data_or_null(image.trans_alpha);
  record->num_trans = int(image.trans_alpha.size());
  record->trans_color = nullptr;
  if (image.has_trans_color) {
    record->trans_color_store = image.trans_color;
    record->trans_color = &record->trans_color_store;
    record->num_trans = 1;
  }
  record->background = nullptr;
  if (image.has_background) {
    record->background_store = image.background;
    record->background = &record->background_store;
  }
  record->sig_bit = nullptr;
  if (image.has_sig_bit) {
    record->sig_bit_store = image.sig_bit;
    record->sig_bit = &record->sig_bit_store;
  }
  record->hist = data_or_null(image.hist);
}

// Shows a representation as the held image for as long as it lives: the
// writer encodes it and the report describes it. The record's own data is
// untouched and comes back at the end.
class held_image_view {
 public:
  explicit held_image_view(trsf_representation& image) : saved_(trsf_state().image) {
    rows_.resize(image.height);
    for (png_uint_32 y = 0; y < image.height; ++y) rows_[y] = image.row(y);
    point_at(&trsf_state().image, image, rows_.data());
  }
  ~held_image_view() { restore(); }
  held_image_view(const held_image_view&) = delete;
  held_image_view& operator=(const held_image_view&) = delete;

 private:
  void restore() {
    trsf_image_record& record = trsf_state().image;
    record = saved_;
    // The copy's self-pointers lead back into the record itself.
    if (saved_.background != nullptr) record.background = &record.background_store;
    if (saved_.sig_bit != nullptr) record.sig_bit = &record.sig_bit_store;
    if (saved_.trans_color != nullptr) record.trans_color = &record.trans_color_store;
  }
  trsf_image_record saved_;
  std::vector<png_bytep> rows_;
};

struct malloc_deleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, malloc_deleter>;

template <typename T>
malloc_ptr<T> malloc_copy(const std::vector<T>& values) {
  if (values.empty()) return nullptr;
  malloc_ptr<T> copy(static_cast<T*>(std::malloc(values.size() * sizeof(T))));
  if (!copy) trsf_throw("Out of memory");
  std::memcpy(copy.get(), values.data(), values.size() * sizeof(T));
  return copy;
}

// Makes `image` the held image's representation for good. The record's data
// comes from libpng's allocator, which is malloc (trsf_release_image frees it
// so), and so does its replacement.
void adopt(const trsf_representation& image) {
  trsf_image_record& record = trsf_state().image;
  const size_t row_bytes = image.row_bytes() > 0 ? image.row_bytes() : 1;
  struct rows_holder {
    png_bytepp rows = nullptr;
    png_uint_32 height = 0;
    ~rows_holder() {
      if (rows == nullptr) return;
      for (png_uint_32 y = 0; y < height; ++y) std::free(rows[y]);
      std::free(rows);
    }
  } fresh;
  fresh.rows = static_cast<png_bytepp>(std::calloc(image.height, sizeof(png_bytep)));
  if (fresh.rows == nullptr) trsf_throw("Out of memory");
  fresh.height = image.height;
  for (png_uint_32 y = 0; y < image.height; ++y) {
    fresh.rows[y] = static_cast<png_bytep>(std::malloc(row_bytes));
    if (fresh.rows[y] == nullptr) trsf_throw("Out of memory");
    std::memcpy(fresh.rows[y], image.row(y), image.row_bytes());
  }
  malloc_ptr<png_color> palette = malloc_copy(image.palette);
  malloc_ptr<png_byte> trans_alpha = malloc_copy(image.trans_alpha);
  malloc_ptr<png_uint_16> hist = malloc_copy(image.hist);

  {
    trsf_image_record old = record;
    old.unknowns = nullptr;  // the raw chunks stay with the record
    old.num_unknowns = 0;
    trsf_release_image(&old);
  }
  point_at(&record, image, fresh.rows);
  record.palette = palette.release();
  record.trans_alpha = trans_alpha.release();
  record.hist = hist.release();
  fresh.rows = nullptr;
}

void print_summary(trsf_representation& image) {
  held_image_view view(image);
  trsf_print_image_summary(0, 0);
}

struct candidate {
  trsf_representation image;
  uint64_t size = 0;       // image data and chunk_bytes; UINT64_MAX when abandoned
  bool by_luminance = false;  // its palette was reordered by luminance
};

// A representation as the report names it.
void print_name(trsf_representation& image, bool by_luminance) {
  print_summary(image);
  if (by_luminance) trsf_out().print_message(", ordered by luminance");
}

// Two trials like those of the default search that matter most: unfiltered
// and adaptively filtered, each with the strategy that suits the kind of
// image (the -o1 choice for samples of a byte or more, zlib's default for
// indices), at the faster RANKING_LEVEL. Unfiltered, palette indices
// compress alike in any order and often far worse than filtered, so both
// count. Each trial is abandoned
// once the whole would pass `limit`; the result is the smaller whole, or
// UINT64_MAX when both were abandoned.
uint64_t measure(trsf_representation& image, uint64_t limit) {
  trsf_file_stats& stats = trsf_state().stats;
  const uint64_t overhead = chunk_bytes(image);
  const bool filtered_kind = image.bit_depth >= 8 && image.palette.empty();
  held_image_view view(image);
  uint64_t best = UINT64_MAX;
  for (const int filter : {filtered_kind ? 5 : 0, filtered_kind ? 0 : 5}) {
    const uint64_t bound = std::min(limit, best);
    stats.max_idat_size = bound > overhead ? std::min<uint64_t>(bound - overhead, MAX_CHUNK_LENGTH) : 0;
    trsf_write_output(nullptr, RANKING_LEVEL, 8, filtered_kind ? Z_FILTERED : Z_DEFAULT_STRATEGY, filter);
    if (stats.out_idat_size <= MAX_CHUNK_LENGTH) best = std::min(best, stats.out_idat_size + overhead);
  }
  return best;
}

void add_candidate(std::vector<candidate>* candidates, trsf_representation&& image) {
  for (const candidate& other : *candidates)
    if (trsf_same_representation(other.image, image)) return;
  candidates->push_back(candidate{std::move(image)});
}

// The default rules' result first, then the representations it passed over.
std::vector<candidate> gather_candidates(const trsf_representation_input& input) {
  std::vector<candidate> candidates;
  candidates.push_back(candidate{representation_of(trsf_state().image)});
  const trsf_reduction_set allowed = input.allowed;
  const trsf_representation rules_choice = candidates.front().image;

  if (!input.unreduced.pixels.empty()) {
    trsf_representation plain = input.unreduced;
    trsf_reduce_representation(&plain, allowed & ~INDEXING);
    for (const trsf_reduction_set depth : {allowed, allowed & ~trsf_reduction_set(TRSF_REDUCE_INDEX_DEPTH)}) {
      trsf_representation indexed = plain;
      if (trsf_index_representation(&indexed, depth)) add_candidate(&candidates, std::move(indexed));
    }
    add_candidate(&candidates, std::move(plain));
  }

  if (rules_choice.color_type == PNG_COLOR_TYPE_PALETTE) {
    if ((allowed & TRSF_REDUCE_INDEX_DEPTH) && rules_choice.bit_depth < 8) {
      trsf_representation unpacked = rules_choice;
      trsf_unpack_indices(&unpacked);
      add_candidate(&candidates, std::move(unpacked));
    }
    if (allowed & TRSF_REDUCE_INDEXED_TO_GRAY) {
      trsf_representation expanded = rules_choice;
      trsf_expand_palette(&expanded);
      trsf_reduce_representation(&expanded, allowed & ~INDEXING);
      add_candidate(&candidates, std::move(expanded));
    }
  }
  return candidates;
}

void rank(candidate* entry, uint64_t best) {
  const trsf_ui& ui = trsf_out();
  ui.print_message("  ");
  print_name(entry->image, entry->by_luminance);
  entry->size = measure(entry->image, best);
  if (entry->size == UINT64_MAX)
    ui.print_message("\t\tsize > %" PRIu64 "\n", best);
  else
    ui.print_message("\t\tsize = %" PRIu64 "\n", entry->size);
}

struct ranking {
  std::unique_ptr<trsf_representation> winner;  // none: the rules' choice stays
  std::unique_ptr<trsf_representation> rules_choice;  // when there is a winner
  uint64_t winner_size = 0, rules_size = 0;
  bool winner_by_luminance = false;
};

// Ranks the candidates, printing a line for each.
ranking rank_candidates(const trsf_representation_input& input) {
  ranking result;
  std::vector<candidate> candidates = gather_candidates(input);
  if (candidates.size() < 2) return result;

  trsf_file_stats& stats = trsf_state().stats;
  const trsf_file_stats saved = stats;
  trsf_out().print_message("\nTrying representations:\n");
  size_t best = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    rank(&candidates[i], i == 0 ? UINT64_MAX : candidates[best].size);
    if (candidates[i].size < candidates[best].size) best = i;
  }

  // The palette order that the reductions use keeps the tRNS short; the
  // order by luminance keeps that too, and with the row filters similar
  // colours at neighbouring indices pay.
  if (input.allowed & TRSF_REDUCE_PALETTE_ENTRIES) {
    size_t indexed = candidates.size();
    for (size_t i = 0; i < candidates.size(); ++i)
      if (candidates[i].image.color_type == PNG_COLOR_TYPE_PALETTE &&
          (indexed == candidates.size() || candidates[i].size < candidates[indexed].size))
        indexed = i;
    if (indexed < candidates.size()) {
      trsf_representation reordered = candidates[indexed].image;
      const size_t before = candidates.size();
      if (trsf_order_palette_by_luminance(&reordered)) add_candidate(&candidates, std::move(reordered));
      if (candidates.size() > before) {
        candidates.back().by_luminance = true;
        rank(&candidates.back(), candidates[best].size);
        if (candidates.back().size < candidates[best].size) best = candidates.size() - 1;
      }
    }
  }
  stats = saved;
  if (best == 0) return result;
  result.winner_size = candidates[best].size;
  result.winner_by_luminance = candidates[best].by_luminance;
  result.rules_size = candidates[0].size;
  result.winner = std::make_unique<trsf_representation>(std::move(candidates[best].image));
  result.rules_choice = std::make_unique<trsf_representation>(std::move(candidates[0].image));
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
search_result search(const trsf_representation_input& input, uint32_t in_palette_bytes, uint64_t limit) {
  trsf_file_stats& stats = trsf_state().stats;
  const trsf_representation held = representation_of(trsf_state().image, false);
  // Unknown input metadata (nothing kept) counts as the held image's own.
  const uint32_t metadata = metadata_bytes(held);
  const uint32_t input_metadata = input.kept ? input.chunk_bytes : metadata;
  stats.in_palette_bytes = in_palette_bytes + (input_metadata > metadata ? input_metadata - metadata : 0);
  trsf_plan_trials();
  const uint64_t overhead = chunk_bytes(held);
  if (!trsf_config().full && limit != UINT64_MAX)
    stats.max_idat_size = std::min<uint64_t>(stats.max_idat_size, limit > overhead ? limit - overhead : 0);
  trsf_run_trials();
  // The selection compares the image data and what the palette chunks add;
  // metadata that grows with the representation is added to the latter.
  stats.out_palette_bytes = overhead - metadata + (metadata > input_metadata ? metadata - input_metadata : 0);
  search_result result{stats, UINT64_MAX, stats.best_idat_size > 0};
  if (result.measured && stats.best_idat_size <= MAX_CHUNK_LENGTH) result.total = stats.best_idat_size + overhead;
  return result;
}

}  // namespace

void trsf_keep_representation_input(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed,
                                    trsf_representation_input* input) {
  *input = trsf_representation_input{};
  input->kept = true;
  input->allowed = allowed;
  const int color_type = png_get_color_type(png_ptr, info_ptr);
  png_colorp palette = nullptr;
  int num_palette = 0;
  png_get_PLTE(png_ptr, info_ptr, &palette, &num_palette);
  input->chunk_bytes = metadata_bytes(color_type, png_get_valid(png_ptr, info_ptr, PNG_INFO_bKGD) != 0,
                                      png_get_valid(png_ptr, info_ptr, PNG_INFO_sBIT) != 0,
                                      png_get_valid(png_ptr, info_ptr, PNG_INFO_hIST) ? size_t(num_palette) : 0);
  const bool gray = color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool color = color_type == PNG_COLOR_TYPE_RGB || color_type == PNG_COLOR_TYPE_RGB_ALPHA;
  if ((gray && (allowed & TRSF_REDUCE_GRAY_TO_INDEXED)) || (color && (allowed & TRSF_REDUCE_COLOR_TO_INDEXED)))
    input->unreduced = trsf_copy_representation(png_ptr, info_ptr);
}

void trsf_search_representations(const trsf_representation_input& input) {
  const trsf_ui& ui = trsf_out();
  trsf_file_stats& stats = trsf_state().stats;
  const uint32_t in_palette_bytes = stats.in_palette_bytes;

  ranking ranked;
  if (input.allowed != 0) ranked = rank_candidates(input);
  if (ranked.winner) {
    adopt(*ranked.winner);
    ui.print_message("Reducing image to ");
    print_name(*ranked.winner, ranked.winner_by_luminance);
    ui.print_message("\n");
  }

  search_result result = search(input, in_palette_bytes, UINT64_MAX);
  // The ranking took two quick trials per candidate. A winner within reach
  // of the rules' choice may lose its lead in the full search, so that one
  // is searched too and the smaller whole wins. Over a wider margin the lead
  // holds: on 4,854 icons, comparing every time gained one byte in 4.45
  // million, so the second search is saved.
  const bool close = double(ranked.winner_size) >= CLOSE_RANKING * double(ranked.rules_size);
  if (ranked.winner && result.measured && close) {
    trsf_representation& rules_choice = *ranked.rules_choice;
    ui.print_message("\nComparing with ");
    print_summary(rules_choice);
    ui.print_message("\n");
    search_result other{};
    {
      held_image_view view(rules_choice);
      other = search(input, in_palette_bytes, result.total);
    }
    const bool rules_win = other.total <= result.total;
    if (rules_win) {
      adopt(rules_choice);
      result = other;
    }
    stats = result.stats;
    ui.print_message("\nChoosing ");
    print_name(rules_win ? rules_choice : *ranked.winner, !rules_win && ranked.winner_by_luminance);
    ui.print_message("\n");
  }
  trsf_select_params();
  stats.in_palette_bytes = in_palette_bytes;
}
