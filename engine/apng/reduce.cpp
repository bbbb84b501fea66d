// Reductions across an animation's frames: the reductions run once on an
// image that holds the default image's rows and every frame's, so that a
// colour type, bit depth or palette is chosen only when it holds every
// frame's pixels, and is then given to all of them alike.
#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/apng/rows.h"
#include "engine/file.h"
#include "engine/png_geometry.h"
#include "engine/report.h"
#include "engine/search/held_image.h"
#include "engine/search/representations.h"
#include "engine/strong/deflate_size.h"
#include "engine/trap.h"
#include "reduce/channels.h"
#include "reduce/representation.h"

namespace {

// A frame row of `width` pixels made `canvas_width` wide by repeating its
// last pixel: no value the frame lacks, so no reduction it would forbid is
// made possible, and none it permits is prevented.
void put_padded_row(png_byte* out, const png_byte* row, uint32_t width, uint32_t canvas_width, int bits_per_pixel) {
  if (bits_per_pixel >= 8) {
    const size_t bytes = static_cast<size_t>(bits_per_pixel / 8);
    std::memcpy(out, row, width * bytes);
    for (uint32_t x = width; x < canvas_width; ++x) std::memcpy(out + x * bytes, row + (width - 1) * bytes, bytes);
    return;
  }
  std::memcpy(out, row, static_cast<size_t>(trsf_row_bytes(width, static_cast<unsigned>(bits_per_pixel))));
  const unsigned last = trsf_packed_sample(row, width - 1, bits_per_pixel);
  for (uint32_t x = width; x < canvas_width; ++x) trsf_put_packed_sample(out, x, bits_per_pixel, last);
}

// The first `width` pixels of a row, the bits past them 0.
void take_row(png_byte* out, const png_byte* row, uint32_t width, int bits_per_pixel) {
  const size_t bits = size_t{width} * static_cast<size_t>(bits_per_pixel);
  std::memcpy(out, row, (bits + 7) / 8);
  if (bits % 8 != 0) out[bits / 8] &= static_cast<png_byte>(0xFF << (8 - bits % 8));
}

// A quick measure of a representation of the stacked rows: each frame's
// rows (the default image's, then every later frame's, `sizes` giving
// their widths and heights) on its own, as each is its own stream, the
// smaller of the unfiltered and the least-sum filtering deflated by
// libdeflate at a middle level; and the chunks the representation adds.
uint64_t measure(const trsf_settings& settings, trsf_deflate_size& deflater, const trsf_representation& image,
                 const std::vector<std::pair<uint32_t, uint32_t>>& sizes) {
  uint64_t total = trsf_representation_chunk_bytes(settings, image);
  png_uint_32 at = 0;
  for (const auto& [width, height] : sizes) {
    std::vector<png_bytep> rows;
    total +=
        trsf_quick_rows_size(deflater, trsf_record_of_rows(width, height, image.bit_depth, image.color_type,
                                                           PNG_INTERLACE_NONE, image.row(at), image.stride, &rows));
    at += height;
  }
  return total;
}

// -smallest: the representation of every frame's rows (`all`, unreduced)
// that measures smallest among the rules' choice (`rules`, first), the
// same reductions without indexing, indexed at 8 bits and packed, and the
// rules' palette unpacked or expanded. The frames are not searched twice
// to settle a close race, so another choice is taken only when it
// measures at least LEAD of the rules' and LEAD_PER_FRAME bytes a frame
// smaller (on small frames the quick measure misjudges each stream by a
// few bytes). Prints a line for each.
constexpr double LEAD = 0.98;
constexpr uint64_t LEAD_PER_FRAME = 8;
trsf_representation smallest_of(trsf_file& file, const trsf_representation& all, trsf_representation&& rules,
                                trsf_reduction_set allowed) {
  // Indexing may be tried where the settings allow it for the input's kind.
  const bool grey = all.color_type == PNG_COLOR_TYPE_GRAY || all.color_type == PNG_COLOR_TYPE_GRAY_ALPHA;
  const bool colour = all.color_type == PNG_COLOR_TYPE_RGB || all.color_type == PNG_COLOR_TYPE_RGB_ALPHA;
  const bool indexable =
      (grey && (allowed & TRSF_REDUCE_GRAY_TO_INDEXED)) || (colour && (allowed & TRSF_REDUCE_COLOR_TO_INDEXED));
  std::vector<trsf_representation> candidates =
      trsf_representation_candidates(std::move(rules), indexable ? &all : nullptr, allowed);
  if (candidates.size() < 2) return std::move(candidates.front());
  const trsf_ui& ui = file.ui;
  ui.print_message("\nTrying representations (all frames):\n");
  std::vector<std::pair<uint32_t, uint32_t>> sizes = {{all.width, file.image.height}};
  for (const trsf_frame& frame : file.animation.frames)
    if (!frame.default_image) sizes.emplace_back(frame.control.width, frame.control.height);
  trsf_deflate_size deflater(6);
  size_t best = 0;
  uint64_t rules_size = 0, best_size = UINT64_MAX;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const uint64_t size = measure(file.settings, deflater, candidates[i], sizes);
    ui.print_message("  ");
    {
      trsf_held_image_view view(file.image, candidates[i]);
      trsf_print_image_summary(ui, file.image, 0, 0);
    }
    ui.print_message("\t\tsize = %" PRIu64 "\n", size);
    if (i == 0) rules_size = size;
    if (size < best_size) {
      best_size = size;
      best = i;
    }
  }
  const uint64_t frames = file.animation.frames.size();
  if (best != 0 && double(best_size + LEAD_PER_FRAME * frames) > LEAD * double(rules_size)) best = 0;
  return std::move(candidates[best]);
}

}  // namespace

void trsf_reduce_animation(trsf_file& file) {
  trsf_animation& animation = file.animation;
  if (!animation.frames_read || animation.allowed == 0) return;
  const trsf_image_record& image = file.image;
  if (image.row_pointers == nullptr) return;
  const uint32_t width = image.width;
  const int bits = trsf_channels_of(image.color_type) * image.bit_depth;

  trsf_representation all = trsf_held_representation(image, false);
  uint64_t height = image.height;
  for (const trsf_frame& frame : animation.frames)
    if (!frame.default_image) height += frame.control.height;
  if (height > TRSF_PNG_UINT_MAX) return;  // more rows than one image may have: left as it is
  all.height = static_cast<png_uint_32>(height);
  all.stride = all.row_bytes() > 0 ? all.row_bytes() : 1;
  all.pixels.resize(all.stride * all.height);
  for (png_uint_32 y = 0; y < image.height; ++y) std::memcpy(all.row(y), image.row_pointers[y], all.row_bytes());
  png_uint_32 at = image.height;
  for (const trsf_frame& frame : animation.frames) {
    if (frame.default_image) continue;
    for (uint32_t y = 0; y < frame.control.height; ++y)
      put_padded_row(all.row(at++), &frame.rows[size_t{y} * frame.row_bytes], frame.control.width, width, bits);
  }

  // The candidates of -smallest, each a copy of every frame's rows at most
  // as large as the input's.
  if (file.settings.smallest && file.image_memory.reserve(uint64_t{all.pixels.size()} * 6)) {
    trsf_representation rules = all;
    trsf_reduce_representation(&rules, animation.allowed);
    trsf_representation chosen = smallest_of(file, all, std::move(rules), animation.allowed);
    if (trsf_same_representation(chosen, all)) return;
    all = std::move(chosen);
  } else if (trsf_reduce_representation(&all, animation.allowed) == 0) {
    return;
  }

  // The input's rows and format stay for the check of the new frames.
  trsf_representation input_default = trsf_held_representation(image, true);
  animation.input_format = animation.format;
  animation.input_default_rows = std::move(input_default.pixels);
  animation.input_default_row_bytes = input_default.stride;
  const int new_bits = trsf_channels_of(all.color_type) * all.bit_depth;
  at = image.height;
  for (trsf_frame& frame : animation.frames) {
    if (frame.default_image) continue;
    frame.input_rows = std::move(frame.rows);
    frame.input_row_bytes = frame.row_bytes;
    frame.row_bytes = static_cast<size_t>(trsf_row_bytes(frame.control.width, static_cast<unsigned>(new_bits)));
    frame.rows.assign(frame.row_bytes * frame.control.height, 0);
    for (uint32_t y = 0; y < frame.control.height; ++y)
      take_row(&frame.rows[size_t{y} * frame.row_bytes], all.row(at++), frame.control.width, new_bits);
  }
  trsf_representation reduced_default = all;
  reduced_default.height = image.height;
  reduced_default.pixels.resize(reduced_default.stride * image.height);
  trsf_adopt_representation(file.image, reduced_default);
  animation.format = trsf_format_of(file.image);
  animation.reduced = true;
  // The input's image data no longer matches the header: never copied.
  file.stats.status |= TRSF_STATUS_NEW_IDAT;

  const trsf_ui& ui = file.ui;
  ui.print_message("Reducing image to ");
  trsf_print_image_summary(ui, file.image, 0, 0);
  ui.print_message(" (all frames)\n");
}
