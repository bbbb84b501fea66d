// The frames' trial search, the check of the new frames and their chunks.
#include <algorithm>
#include <cinttypes>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/apng/composite.h"
#include "engine/apng/key.h"
#include "engine/apng/layout.h"
#include "engine/apng/rows.h"
#include "engine/chunks.h"
#include "engine/file.h"
#include "engine/png_geometry.h"
#include "engine/report.h"
#include "engine/search/held_image.h"
#include "engine/search/trial.h"
#include "engine/search/trials.h"
#include "engine/strong/zopfli_pass.h"
#include "engine/trap.h"
#include "reduce/channels.h"

namespace {

// A frame's search prints nothing: its result is the frame's line.
void quiet_print(void*, const char*, va_list) {}
void quiet_control(void*, int) {}
void quiet_progress(void*, uint32_t, uint32_t) {}

// The frame's rows as a held image in `format_image`'s format (which the
// frame shares), for the trial search. The record only points at them.
trsf_image_record frame_image(const trsf_image_record& format_image, const trsf_frame& frame, int interlace,
                              std::vector<png_bytep>* rows) {
  trsf_image_record image =
      trsf_record_of_rows(frame.control.width, frame.control.height, format_image.bit_depth, format_image.color_type,
                          interlace, frame.rows.data(), frame.row_bytes, rows);
  if (format_image.color_type == PNG_COLOR_TYPE_PALETTE) {
    image.palette = format_image.palette;
    image.num_palette = format_image.num_palette;
    image.trans_alpha = format_image.trans_alpha;
    image.num_trans = format_image.num_trans;
  }
  image.has_trans_color = format_image.has_trans_color && format_image.color_type != PNG_COLOR_TYPE_PALETTE;
  image.trans_color = format_image.trans_color;
  return image;
}

// Runs the trial search on one frame (and with -zopfli the strong pass,
// unless `strong_pass` is false), on a file record of its own that shares the
// file's settings and workers. Sets new_data when the best encoding is
// smaller than the frame's data, or whatever its size when `must` (damaged
// data, another interlace method).
void search_frame(trsf_file& file, trsf_frame& frame, int interlace, bool must, bool strong_pass = true) {
  trsf_file search;
  search.settings = file.settings;
  search.ui.print = quiet_print;
  search.ui.control = quiet_control;
  search.ui.progress = quiet_progress;
  search.pool = file.pool;
  search.budget = file.budget;
  search.image_memory.bind(file.budget);
  search.threads = file.threads;
  search.ahead = file.ahead;
  search.stats.status = TRSF_STATUS_PNG_STREAM | (must ? uint32_t{TRSF_STATUS_NEW_IDAT} : 0u);
  search.stats.in_idat_size = frame.data.size();
  std::vector<png_bytep> rows;
  search.image = frame_image(file.image, frame, interlace, &rows);
  // The record points at the frame's rows and the file's palette: it owns
  // nothing, and must not release them.
  struct forget {
    trsf_image_record& image;
    ~forget() { image = trsf_image_record{}; }
  } forget_image{search.image};

  trsf_plan_trials(search);
  trsf_run_trials(search);
  trsf_file_stats& stats = search.stats;
  // -zopfli: the best trial's rows compressed again, as the default
  // image's are, and kept when smaller than zlib's stream.
  if (strong_pass && search.settings.zopfli && stats.best_idat_size > 0) {
    const trsf_file_stats trials = stats;
    stats.status |= TRSF_STATUS_NEW_IDAT;  // measured against zlib's stream
    std::vector<uint8_t> strong;
    const bool smaller = trsf_zopfli_recompress(search, &strong);
    stats = trials;
    if (smaller && strong.size() + 4 <= TRSF_MAX_CHUNK_LENGTH && (must || strong.size() < frame.data.size())) {
      frame.new_data.assign(strong.begin(), strong.end());
      frame.recompressed = true;
      return;
    }
  }
  if (!must && stats.best_idat_size >= frame.data.size()) return;
  std::vector<png_byte> data;
  if (search.kept.valid && stats.best_idat_size > 0 && search.kept.data.size() == stats.best_idat_size) {
    data = std::move(search.kept.data);
  } else {
    const trsf_trial_setup setup = {&search.image, &search.settings, TRSF_MAX_CHUNK_LENGTH, nullptr,
                                    nullptr,       SIZE_MAX,         search.budget};
    trsf_trial_result result =
        trsf_run_trial(setup, trsf_encoding{stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f});
    if (result.outcome == trsf_trial_outcome::failed) std::rethrow_exception(result.error);
    if (result.outcome != trsf_trial_outcome::completed || !result.data_kept) return;
    data = std::move(result.idat_data);
  }
  if (data.size() + 4 > TRSF_MAX_CHUNK_LENGTH) return;
  if (!must && data.size() >= frame.data.size()) return;
  frame.new_data = std::move(data);
  frame.recompressed = true;
}

// Decodes the new frames of `out_frames` (in `out_format`) and compares
// every composited frame with the input's; with `same_layout` every
// frame's own pixels too. `held` is the held default image, its rows
// contiguous as a frame's; it must show the same in `out_format` as in the
// input's, since a viewer without animation shows it alone.
bool same_frames(const trsf_file& file, const trsf_representation& held, const trsf_pixel_format& out_format,
                 int interlace, const std::vector<trsf_frame>& out_frames, bool same_layout) {
  const trsf_animation& animation = file.animation;
  std::vector<std::vector<png_byte>> decoded(out_frames.size());
  std::vector<trsf_frame_view> in, out;
  for (const trsf_frame& frame : animation.frames) {
    if (frame.default_image && animation.reduced)
      in.push_back({frame.control, animation.input_default_rows.data(), animation.input_default_row_bytes});
    else if (frame.default_image) in.push_back({frame.control, held.pixels.data(), held.stride});
    else if (animation.reduced) in.push_back({frame.control, frame.input_rows.data(), frame.input_row_bytes});
    else in.push_back({frame.control, frame.rows.data(), frame.row_bytes});
  }
  for (size_t i = 0; i < out_frames.size(); ++i) {
    const trsf_frame& frame = out_frames[i];
    if (frame.default_image) {
      out.push_back({frame.control, held.pixels.data(), held.stride});
      continue;
    }
    if (!frame.recompressed) {
      out.push_back({frame.control, frame.rows.data(), frame.row_bytes});
      continue;
    }
    size_t row_bytes = 0;
    if (!trsf_decode_frame(out_format, frame.control.width, frame.control.height, interlace, frame.new_data,
                           &decoded[i], &row_bytes)
             .empty())
      return false;
    out.push_back({frame.control, decoded[i].data(), row_bytes});
  }
  const trsf_pixel_format& in_format = animation.reduced ? animation.input_format : animation.format;
  if (!trsf_same_format(out_format, animation.format)) {
    const trsf_frame_control whole{held.width, held.height, 0, 0, 0, 0, 0, 0};
    const trsf_frame_view image{whole, held.pixels.data(), held.stride};
    if (trsf_compositor(0, 0, animation.format).frame_pixels(image) !=
        trsf_compositor(0, 0, out_format).frame_pixels(image))
      return false;
  }
  return trsf_same_animation(animation.canvas_width, animation.canvas_height, in_format, in, out_format, out,
                             same_layout);
}

// The bytes of frame data the frames will be written with.
uint64_t data_bytes(const std::vector<trsf_frame>& frames) {
  uint64_t total = 0;
  for (const trsf_frame& frame : frames)
    if (!frame.default_image) total += frame.recompressed ? frame.new_data.size() : frame.data.size();
  return total;
}

const char* dispose_name(uint8_t op) {
  return op == TRSF_DISPOSE_NONE ? "none" : op == TRSF_DISPOSE_BACKGROUND ? "background" : "previous";
}

// Searches every frame of a new layout that is not the input's own frame,
// the strong pass left out unless `strong`; false when one cannot be
// encoded. Sets `changed` when any frame or operation differs.
bool search_layout(trsf_file& file, int interlace, bool strong, std::vector<trsf_frame>& layout, bool* changed) {
  const trsf_animation& animation = file.animation;
  for (size_t i = 0; i < layout.size(); ++i) {
    trsf_frame& frame = layout[i];
    const trsf_frame& input = animation.frames[i];
    const trsf_frame_control &a = frame.control, &b = input.control;
    const bool same_pixels = a.width == b.width && a.height == b.height && a.x_offset == b.x_offset &&
                             a.y_offset == b.y_offset && a.blend_op == b.blend_op &&
                             frame.default_image == input.default_image && frame.rows == input.rows;
    *changed |= !same_pixels || a.dispose_op != b.dispose_op;
    if (frame.default_image) continue;
    if (same_pixels) {
      // The frame the input's search already encoded.
      frame.data = input.data;
      frame.recompressed = input.recompressed;
      frame.new_data = input.new_data;
      continue;
    }
    frame.recompressed = false;
    frame.new_data.clear();
    search_frame(file, frame, interlace, true, strong);
    if (!frame.recompressed) return false;
  }
  return true;
}

// A frame layout and what it is written with.
struct layout_candidate {
  trsf_pixel_format format;  // the animation's, or with a transparent key
  uint64_t key_bytes = 0;    // what the key adds to PLTE and tRNS
  trsf_layout_plan plan;
};

void print_layout(const trsf_ui& ui, const layout_candidate& chosen) {
  ui.print_message("\nFrame layout:\n");
  const std::vector<trsf_frame>& layout = chosen.plan.frames;
  for (size_t i = 0; i < layout.size(); ++i) {
    const trsf_frame_control& c = layout[i].control;
    ui.print_message("  frame %zu\t\t%" PRIu32 "x%" PRIu32 " at %" PRIu32 ",%" PRIu32 ", dispose %s, blend %s", i,
                     c.width, c.height, c.x_offset, c.y_offset, dispose_name(c.dispose_op),
                     c.blend_op == TRSF_BLEND_SOURCE ? "source" : "over");
    if (layout[i].default_image) ui.print_message(", the default image\n");
    else
      ui.print_message(", fdAT size = %" PRIu64 "\n",
                       uint64_t{layout[i].recompressed ? layout[i].new_data.size() : layout[i].data.size()} + 4);
  }
  if (chosen.key_bytes == 0) return;
  const trsf_pixel_format& f = chosen.format;
  const png_color_16& t = f.trans_color;
  if (f.color_type == PNG_COLOR_TYPE_PALETTE)
    ui.print_message("  transparent key\tpalette entry %zu\n",
                     size_t(std::find(f.trans_alpha.begin(), f.trans_alpha.end(), 0) - f.trans_alpha.begin()));
  else if (f.color_type == PNG_COLOR_TYPE_GRAY) ui.print_message("  transparent key\tgrey %u\n", unsigned{t.gray});
  else ui.print_message("  transparent key\tcolour %u,%u,%u\n", unsigned{t.red}, unsigned{t.green}, unsigned{t.blue});
}

// Lays the frames out anew (engine/apng/layout.cpp), with the animation's
// format and, where it has no transparent value, with a transparent key
// (engine/apng/key.h); searches the
// layouts (under -smallest each one, else the one that measures smaller)
// and takes the smallest when its frame data and key are smaller than
// `current` bytes and it shows the same frames. The held image then gets
// the key.
bool take_new_layout(trsf_file& file, const trsf_representation& held, int interlace, uint64_t current) {
  trsf_animation& animation = file.animation;
  const trsf_settings& settings = file.settings;
  const trsf_ui& ui = file.ui;
  std::vector<layout_candidate> candidates;
  trsf_pixel_format keyed;
  const bool with_key = !trsf_has_clear_value(animation.format) && file.image_memory.reserve(uint64_t{1} << 21) &&
                        trsf_find_key(held, animation.frames, &keyed);
  // Under -smallest the layout without the key is planned too; else only
  // the one with it, which the other's choices are among.
  if (!with_key || settings.smallest) candidates.push_back({animation.format, 0, {}});
  if (with_key) candidates.push_back({keyed, trsf_key_cost(animation.format, keyed), {}});
  for (size_t i = 0; i < candidates.size();) {
    layout_candidate& c = candidates[i];
    if (!trsf_plan_layout(file, held, c.format, interlace, &c.plan)) {
      candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(i));
      continue;
    }
    // A key no frame uses is left out: the rows hold no key pixel, and
    // show the same without it.
    if (c.key_bytes > 0 && !c.plan.uses_clear) {
      c.format = animation.format;
      c.key_bytes = 0;
    }
    ++i;
  }
  if (candidates.empty()) return false;
  // Each searched with zlib; the strong pass, when asked for, runs on the
  // one kept only.
  const bool strong_now = candidates.size() == 1;
  size_t best = SIZE_MAX;
  uint64_t best_bytes = current;
  for (size_t i = 0; i < candidates.size(); ++i) {
    layout_candidate& c = candidates[i];
    bool changed = c.plan.default_merged || c.key_bytes > 0;
    if (!search_layout(file, interlace, strong_now, c.plan.frames, &changed) || !changed) continue;
    const uint64_t bytes = data_bytes(c.plan.frames) + c.key_bytes;
    if (bytes >= best_bytes) continue;
    best_bytes = bytes;
    best = i;
  }
  if (best == SIZE_MAX) return false;
  layout_candidate& chosen = candidates[best];
  if (!strong_now && settings.zopfli) {
    bool changed = false;
    if (!search_layout(file, interlace, true, chosen.plan.frames, &changed)) return false;
    if (data_bytes(chosen.plan.frames) + chosen.key_bytes >= current) return false;
  }
  if (!same_frames(file, held, chosen.format, interlace, chosen.plan.frames, false)) {
    trsf_print_warning(ui, "The new frame layout shows other frames than the input's; keeping the input's layout");
    return false;
  }
  if (settings.verbose) print_layout(ui, chosen);
  if (chosen.key_bytes > 0) {
    trsf_representation keyed_image = held;
    trsf_put_key(&keyed_image, chosen.format);
    trsf_adopt_representation(file.image, keyed_image);
    animation.format = chosen.format;
    animation.keyed = true;
  }
  animation.frames = std::move(chosen.plan.frames);
  animation.default_merged = chosen.plan.default_merged;
  return true;
}

// The 26 bytes of an fcTL chunk: `sequence`, then the control's fields.
void put_control(png_byte* out, uint32_t sequence, const trsf_frame_control& c) {
  png_save_uint_32(out, sequence);
  png_save_uint_32(out + 4, c.width);
  png_save_uint_32(out + 8, c.height);
  png_save_uint_32(out + 12, c.x_offset);
  png_save_uint_32(out + 16, c.y_offset);
  png_save_uint_16(out + 20, c.delay_num);
  png_save_uint_16(out + 22, c.delay_den);
  out[24] = c.dispose_op;
  out[25] = c.blend_op;
}

// Replaces the held image's fcTL and fdAT chunks with those of
// animation.frames: every fcTL renumbered, each frame's data in one fdAT
// where its first fdAT was. When the default image became the first frame
// (`default_merged`), the input's first frame leaves no chunk and the new
// first fcTL follows the acTL, before the image data.
void install_frames(trsf_file& file) {
  trsf_animation& animation = file.animation;
  trsf_image_record& image = file.image;
  std::vector<png_unknown_chunk> chunks;
  struct owned_data {
    std::vector<png_bytep> blocks;
    ~owned_data() {
      for (png_bytep block : blocks) std::free(block);
    }
  } fresh;
  const auto copy_of = [&fresh](const png_unknown_chunk& chunk, const png_byte* data, size_t size) {
    png_unknown_chunk out = chunk;
    out.size = size;
    out.data = static_cast<png_bytep>(std::malloc(size > 0 ? size : 1));
    if (out.data == nullptr) trsf_throw("Out of memory");
    fresh.blocks.push_back(out.data);
    if (size > 0) std::memcpy(out.data, data, size);
    return out;
  };
  uint32_t sequence = 0;
  size_t frame_index = 0;
  bool frame_started = false;  // an fcTL was met
  bool data_written = true;    // the current frame's fdAT is in place
  uint64_t out_bytes = 0;
  const auto put_control_chunk = [&](const png_unknown_chunk& like, const trsf_frame& frame, png_byte location) {
    png_byte data[26];
    put_control(data, sequence++, frame.control);
    png_unknown_chunk chunk = like;
    std::memcpy(chunk.name, "fcTL", 5);
    chunk.location = location;
    chunks.push_back(copy_of(chunk, data, sizeof data));
  };
  // The current frame's data as one fdAT in the place of `like` (a frame
  // whose every fdAT failed its CRC gets one before the next fcTL).
  const auto put_data = [&](const png_unknown_chunk& like) {
    data_written = true;
    const trsf_frame& frame = animation.frames.at(frame_index);
    if (frame.default_image) return;
    const std::vector<png_byte>& data = frame.recompressed ? frame.new_data : frame.data;
    std::vector<png_byte> payload(4);
    png_save_uint_32(payload.data(), sequence++);
    payload.insert(payload.end(), data.begin(), data.end());
    png_unknown_chunk chunk = like;
    std::memcpy(chunk.name, "fdAT", 5);
    chunk.location = PNG_AFTER_IDAT;
    chunks.push_back(copy_of(chunk, payload.data(), payload.size()));
    out_bytes += payload.size();
  };
  for (int i = 0; i < image.num_unknowns; ++i) {
    const png_unknown_chunk& chunk = image.unknowns[i];
    if (trsf_chunk_is(chunk.name, "fcTL")) {
      if (!data_written) put_data(chunk);
      if (frame_started) ++frame_index;
      frame_started = true;
      // The input's first frame, now the default image: gone with its data.
      data_written = animation.default_merged && frame_index == 0;
      if (!data_written) put_control_chunk(chunk, animation.frames.at(frame_index), chunk.location);
    } else if (trsf_chunk_is(chunk.name, "fdAT")) {
      if (!data_written) put_data(chunk);
    } else {
      chunks.push_back(copy_of(chunk, chunk.data, chunk.size));
      if (animation.default_merged && trsf_chunk_is(chunk.name, "acTL"))
        put_control_chunk(chunk, animation.frames.at(0), PNG_HAVE_PLTE);
    }
  }
  if (!data_written) put_data(image.unknowns[image.num_unknowns - 1]);
  auto* list = static_cast<png_unknown_chunkp>(std::malloc(chunks.size() * sizeof(png_unknown_chunk) + 1));
  if (list == nullptr) trsf_throw("Out of memory");
  if (!chunks.empty()) std::memcpy(list, chunks.data(), chunks.size() * sizeof(png_unknown_chunk));
  fresh.blocks.clear();  // the list owns them now
  for (int i = 0; i < image.num_unknowns; ++i) std::free(image.unknowns[i].data);
  std::free(image.unknowns);
  image.unknowns = list;
  image.num_unknowns = static_cast<int>(chunks.size());
  animation.out_fdat_bytes = out_bytes;
  animation.rewritten = true;
  animation.copy_cursor = 0;
}

}  // namespace

#ifndef LAYOUT_AT_EVERY_LEVEL
#define LAYOUT_AT_EVERY_LEVEL 1
#endif
void trsf_recompress_animation(trsf_file& file) {
  trsf_animation& animation = file.animation;
  if (!animation.frames_read) return;
  const trsf_image_record& image = file.image;
  const trsf_ui& ui = file.ui;
  if (image.row_pointers == nullptr || image.width != animation.canvas_width ||
      image.height != animation.canvas_height || !trsf_same_format(trsf_format_of(image), animation.format)) {
    trsf_print_warning(ui, "The default image changed format; the animation frames are kept as they are");
    return;
  }
  const int interlace = image.interlace_type;
  const bool new_interlace = interlace != animation.input_interlace;
  bool recompressed = false;
  if (file.settings.verbose) ui.print_message("\nAnimation frames:\n");
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    trsf_frame& frame = animation.frames[i];
    if (frame.default_image) continue;
    // Data in another format or interlace method than the default image's,
    // or damaged, cannot be kept.
    const bool must = new_interlace || animation.reduced || frame.damaged;
    search_frame(file, frame, interlace, must);
    if (must && !frame.recompressed) trsf_throw("Can't encode the animation frames anew");
    recompressed |= frame.recompressed;
    if (file.settings.verbose)
      ui.print_message("  frame %zu\t\tfdAT size = %" PRIu64 " -> %" PRIu64 "\n", i, frame.chunk_bytes,
                       frame.recompressed ? uint64_t{frame.new_data.size()} + 4 : frame.chunk_bytes);
  }
  // The frames are laid out anew at every level: on the animations of
  // bench/apng_bench.sh the layout's quick measures and the new frames'
  // searches add about a fifth to the default level's time.
  const trsf_representation held = trsf_held_representation(image);
  const bool new_layout = take_new_layout(file, held, interlace, data_bytes(animation.frames));
  if (!new_layout) {
    if (!recompressed) return;
    if (!same_frames(file, held, animation.format, interlace, animation.frames, true)) {
      // The input's frames cannot follow a default image in another format
      // or interlace method: the file is left as it is.
      if (new_interlace || animation.reduced) trsf_throw("Can't encode the animation frames anew");
      trsf_print_warning(ui, "The recompressed animation frames differ from the input's; keeping the input's frames");
      return;
    }
  }
  install_frames(file);
  file.stats.status |= TRSF_STATUS_NEW_FILE;
}
