// Another frame layout for the same composited frames.
//
// The frames as shown are composited from the input, then laid out again
// one after the other: before each frame the canvas is what the previous
// frame's dispose operation leaves (none, background or previous, tried in
// turn), the frame covers the rectangle where the shown frame differs from
// that canvas (or the same grown to hold the previous frame's rectangle),
// and it is drawn either with blend source (the shown pixels themselves)
// or, where the written format has a transparent value, with blend over
// (the pixels that change, all opaque, and transparent ones where nothing
// changes). Over is exact in every compositor only for opaque and fully
// transparent source pixels, so a changing pixel that is not opaque rules
// it out. The input frame's own pixels, cut to the rectangle that changes,
// with its own blend operation, are a third choice, kept when drawing them
// on the canvas shows exactly the frame (the only choice left for a frame
// whose translucent pixels blend into colours the format cannot hold). The
// choice of each frame is the one whose rows compress smallest by a quick
// measure.
//
// The written format is the animation's, or the same with a transparent
// key that no pixel uses (engine/apng/key.h), which gives blend over a
// transparent value in grey, RGB and palette images that have none.
//
// A hidden default image that holds exactly the first frame's pixels
// becomes the first frame itself, and the first frame's data is dropped.
//
// The layout is computed on canvases of 16-bit RGBA samples (the
// compositor's) and every pixel is written back in the written format; a
// frame that none of the choices shows exactly ends the attempt.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/apng/composite.h"
#include "engine/apng/key.h"
#include "engine/apng/layout.h"
#include "engine/apng/rows.h"
#include "engine/file.h"
#include "engine/png_geometry.h"
#include "engine/strong/deflate_size.h"
#include "reduce/channels.h"

namespace {

using canvas = std::vector<uint16_t>;  // RGBA, 4 samples a pixel, row after row

struct rectangle {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Writes RGBA pixels of 16-bit samples as samples of a pixel format, when
// the format holds them exactly.
class pixel_writer {
 public:
  explicit pixel_writer(const trsf_pixel_format& format)
      : format_(format), depth_(format.bit_depth), step_(65535u / ((1u << format.bit_depth) - 1)) {
    if (format.color_type == PNG_COLOR_TYPE_PALETTE) {
      for (size_t i = format.palette.size(); i-- > 0;) {
        const png_color& c = format.palette[i];
        const uint16_t alpha = i < format.trans_alpha.size() ? uint16_t(format.trans_alpha[i] * 257u) : 65535;
        index_[key(c.red * 257u, c.green * 257u, c.blue * 257u, alpha)] = static_cast<unsigned>(i);
        if (alpha == 0) clear_index_ = static_cast<int>(i);
      }
    }
  }

  // Whether a fully transparent pixel can be written.
  bool has_clear() const { return trsf_has_clear_value(format_); }

  // Pixel `x` of `row` set to the RGBA value `p`; false when the format
  // cannot hold it exactly.
  bool put(png_byte* row, uint32_t x, const uint16_t* p) const {
    const size_t first = size_t{x} * static_cast<size_t>(trsf_channels_of(format_.color_type));
    const png_color_16& t = format_.trans_color;
    switch (format_.color_type) {
      case PNG_COLOR_TYPE_PALETTE: {
        const auto found = index_.find(key(p[0], p[1], p[2], p[3]));
        if (found == index_.end()) return false;
        put_sample(row, first, found->second);
        return true;
      }
      case PNG_COLOR_TYPE_GRAY: {
        unsigned v;
        if (p[0] != p[1] || p[0] != p[2] || !narrow(p[0], &v)) return false;
        const bool keyed = format_.has_trans_color && v == t.gray;
        if (p[3] != (keyed ? 0 : 65535)) return false;
        put_sample(row, first, v);
        return true;
      }
      case PNG_COLOR_TYPE_RGB: {
        unsigned r, g, b;
        if (!narrow(p[0], &r) || !narrow(p[1], &g) || !narrow(p[2], &b)) return false;
        const bool keyed = format_.has_trans_color && r == t.red && g == t.green && b == t.blue;
        if (p[3] != (keyed ? 0 : 65535)) return false;
        put_sample(row, first, r);
        put_sample(row, first + 1, g);
        put_sample(row, first + 2, b);
        return true;
      }
      case PNG_COLOR_TYPE_GRAY_ALPHA: {
        unsigned v, a;
        if (p[0] != p[1] || p[0] != p[2] || !narrow(p[0], &v) || !narrow(p[3], &a)) return false;
        put_sample(row, first, v);
        put_sample(row, first + 1, a);
        return true;
      }
      default: {
        unsigned v[4];
        for (int i = 0; i < 4; ++i)
          if (!narrow(p[i], &v[i])) return false;
        for (size_t i = 0; i < 4; ++i) put_sample(row, first + i, v[i]);
        return true;
      }
    }
  }

  // Pixel `x` of `row` set to a fully transparent value (has_clear()).
  void put_clear(png_byte* row, uint32_t x) const {
    const size_t channels = static_cast<size_t>(trsf_channels_of(format_.color_type));
    const size_t first = size_t{x} * channels;
    const png_color_16& t = format_.trans_color;
    switch (format_.color_type) {
      case PNG_COLOR_TYPE_PALETTE: put_sample(row, first, static_cast<unsigned>(clear_index_)); break;
      case PNG_COLOR_TYPE_GRAY: put_sample(row, first, t.gray); break;
      case PNG_COLOR_TYPE_RGB:
        put_sample(row, first, t.red);
        put_sample(row, first + 1, t.green);
        put_sample(row, first + 2, t.blue);
        break;
      default:
        for (size_t i = 0; i < channels; ++i) put_sample(row, first + i, 0);
    }
  }

 private:
  static uint64_t key(unsigned r, unsigned g, unsigned b, unsigned a) {
    return (uint64_t{r} << 48) | (uint64_t{g} << 32) | (uint64_t{b} << 16) | a;
  }
  bool narrow(uint16_t value, unsigned* sample) const {
    if (value % step_ != 0) return false;
    *sample = value / step_;
    return true;
  }
  void put_sample(png_byte* row, size_t index, unsigned value) const { trsf_put_sample(row, index, depth_, value); }

  const trsf_pixel_format& format_;
  int depth_;
  unsigned step_;
  // The packed RGBA values differ mostly in their high bits, which the
  // standard hash of an integer (the value itself) leaves to the bucket
  // count's modulus: mixed, they spread over the buckets.
  struct mixed_hash {
    size_t operator()(uint64_t v) const {
      v ^= v >> 33;
      v *= 0xff51afd7ed558ccdULL;
      v ^= v >> 33;
      return static_cast<size_t>(v);
    }
  };
  std::unordered_map<uint64_t, unsigned, mixed_hash> index_;  // the first palette entry of each RGBA value
  int clear_index_ = -1;
};

bool same_pixel(const canvas& a, const canvas& b, size_t pixel) {
  return std::memcmp(&a[pixel * 4], &b[pixel * 4], 4 * sizeof(uint16_t)) == 0;
}

// The smallest rectangle holding every pixel where `shown` differs from
// `before`; a single pixel at the origin when none does (a frame has at
// least one).
rectangle changed_rectangle(const canvas& shown, const canvas& before, uint32_t width, uint32_t height) {
  uint32_t left = width, right = 0, top = height, bottom = 0;
  for (uint32_t y = 0; y < height; ++y) {
    const size_t row = size_t{y} * width;
    if (std::equal(&shown[row * 4], &shown[row * 4] + size_t{width} * 4, &before[row * 4])) continue;
    uint32_t x = 0;
    while (x < width && same_pixel(shown, before, row + x)) ++x;
    if (x == width) continue;
    uint32_t last = width - 1;
    while (same_pixel(shown, before, row + last)) --last;
    left = std::min(left, x);
    right = std::max(right, last);
    if (top == height) top = y;
    bottom = y;
  }
  if (top == height) return {0, 0, 1, 1};
  return {left, top, right - left + 1, bottom - top + 1};
}

// The canvas `shown` with `area` cleared to transparent black.
canvas cleared(const canvas& shown, const rectangle& area, uint32_t width) {
  canvas out = shown;
  for (uint32_t y = area.y; y < area.y + area.height; ++y) {
    uint16_t* p = &out[(size_t{y} * width + area.x) * 4];
    std::fill(p, p + size_t{area.width} * 4, 0);
  }
  return out;
}

rectangle bounding(const rectangle& a, const rectangle& b) {
  const uint32_t x0 = std::min(a.x, b.x), y0 = std::min(a.y, b.y);
  const uint32_t x1 = std::max(a.x + a.width, b.x + b.width), y1 = std::max(a.y + a.height, b.y + b.height);
  return {x0, y0, x1 - x0, y1 - y0};
}

bool same_rectangle(const rectangle& a, const rectangle& b) {
  return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

// Whether `pixels` drawn in `control`'s rectangle over `before` give
// `shown` there.
bool draws_shown(const std::vector<uint16_t>& pixels, const trsf_frame_control& control, const canvas& before,
                 const canvas& shown, uint32_t width) {
  canvas drawn(pixels.size());
  for (uint32_t y = 0; y < control.height; ++y) {
    const size_t from = ((size_t{y} + control.y_offset) * width + control.x_offset) * 4;
    std::copy_n(&before[from], size_t{control.width} * 4, &drawn[size_t{y} * control.width * 4]);
  }
  trsf_frame_control local = control;
  local.x_offset = local.y_offset = 0;
  trsf_draw_pixels(drawn, control.width, local, pixels);
  for (uint32_t y = 0; y < control.height; ++y) {
    const size_t from = ((size_t{y} + control.y_offset) * width + control.x_offset) * 4;
    if (!std::equal(&drawn[size_t{y} * control.width * 4], &drawn[size_t{y} * control.width * 4] + control.width * 4,
                    &shown[from]))
      return false;
  }
  return true;
}

// What a candidate's measure depends on: its rectangle and blend
// operation, and whether its rows are the shown pixels' or the input's.
struct candidate_key {
  rectangle area;
  uint8_t blend_op;
  bool own_rows;
  bool operator==(const candidate_key& o) const {
    return same_rectangle(area, o.area) && blend_op == o.blend_op && own_rows == o.own_rows;
  }
};

struct candidate_frame {
  rectangle area;
  uint8_t blend_op = TRSF_BLEND_SOURCE;
  std::vector<png_byte> rows;
  size_t row_bytes = 0;
  bool uses_clear = false;  // a pixel is fully transparent
};

// The rows of a frame drawn over `before` with `blend_op` that shows
// `shown`; false when there are none (a pixel the format cannot hold, or
// for blend over a changing pixel that is not opaque).
bool frame_rows(const pixel_writer& writer, const trsf_pixel_format& format, const canvas& shown, const canvas& before,
                uint32_t width, candidate_frame* frame) {
  const rectangle& r = frame->area;
  frame->row_bytes = static_cast<size_t>(trsf_row_bytes(r.width, trsf_pixel_bits(format.bit_depth, format.color_type)));
  frame->rows.assign(frame->row_bytes * r.height, 0);
  for (uint32_t y = 0; y < r.height; ++y) {
    png_byte* row = &frame->rows[size_t{y} * frame->row_bytes];
    for (uint32_t x = 0; x < r.width; ++x) {
      const size_t pixel = (size_t{y} + r.y) * width + x + r.x;
      const uint16_t* p = &shown[pixel * 4];
      if (frame->blend_op == TRSF_BLEND_OVER) {
        if (same_pixel(shown, before, pixel)) {
          writer.put_clear(row, x);
          frame->uses_clear = true;
          continue;
        }
        if (p[3] != 65535) return false;
      }
      frame->uses_clear |= p[3] == 0;
      if (!writer.put(row, x, p)) return false;
    }
  }
  return true;
}

// The input frame's own pixels within `area` (a part of its rectangle),
// drawn with its own blend operation.
void input_part(const trsf_frame& frame, const trsf_pixel_format& format, const rectangle& area, candidate_frame* out) {
  const int bits = trsf_channels_of(format.color_type) * format.bit_depth;
  out->area = area;
  out->blend_op = frame.control.blend_op;
  out->row_bytes = static_cast<size_t>(trsf_row_bytes(area.width, static_cast<unsigned>(bits)));
  out->rows.assign(out->row_bytes * area.height, 0);
  const uint32_t left = area.x - frame.control.x_offset, top = area.y - frame.control.y_offset;
  for (uint32_t y = 0; y < area.height; ++y) {
    const png_byte* row = &frame.rows[(size_t{y} + top) * frame.row_bytes];
    png_byte* to = &out->rows[size_t{y} * out->row_bytes];
    if (bits >= 8) {
      const size_t pixel_bytes = static_cast<size_t>(bits / 8);
      std::memcpy(to, row + size_t{left} * pixel_bytes, size_t{area.width} * pixel_bytes);
      continue;
    }
    for (uint32_t x = 0; x < area.width; ++x)
      trsf_put_packed_sample(to, x, bits, trsf_packed_sample(row, size_t{left} + x, bits));
  }
}

// A quick measure of a frame's rows.
uint64_t measure(trsf_deflate_size& deflater, const trsf_pixel_format& format, int interlace,
                 const candidate_frame& frame) {
  std::vector<png_bytep> rows;
  return trsf_quick_rows_size(
      deflater, trsf_record_of_rows(frame.area.width, frame.area.height, format.bit_depth, format.color_type, interlace,
                                    frame.rows.data(), frame.row_bytes, &rows));
}

// Every pixel of a frame opaque.
bool opaque(const std::vector<uint16_t>& pixels) {
  for (size_t i = 3; i < pixels.size(); i += 4)
    if (pixels[i] != 65535) return false;
  return true;
}

}  // namespace

bool trsf_plan_layout(trsf_file& file, const trsf_representation& held, const trsf_pixel_format& out_format,
                      int interlace, trsf_layout_plan* plan) {
  *plan = trsf_layout_plan{};
  std::vector<trsf_frame>* layout = &plan->frames;
  bool* default_merged = &plan->default_merged;
  const trsf_animation& animation = file.animation;
  const std::vector<trsf_frame>& frames = animation.frames;
  const trsf_pixel_format& format = animation.format;
  const uint32_t width = animation.canvas_width, height = animation.canvas_height;
  if (frames.size() < 2) return false;

  // The frames' views, in the animation's format.
  std::vector<trsf_frame_view> views;
  for (const trsf_frame& frame : frames) {
    if (frame.default_image) views.push_back({frame.control, held.pixels.data(), held.stride});
    else views.push_back({frame.control, frame.rows.data(), frame.row_bytes});
  }
  const trsf_frame_control& first = frames[0].control;
  const bool full_canvas = first.x_offset == 0 && first.y_offset == 0 && first.width == width && first.height == height;
  // Every play starts with the first frame: it must cover whatever the last
  // frame left, in this layout as in the input's.
  if (!full_canvas) return false;

  // The budget for the canvases (the two compositors' four, the last shown,
  // the one it was drawn on, and the candidates' cleared, kept and drawn
  // ones) and for the new frames' rows, each at most the canvas.
  const uint64_t canvas_bytes = uint64_t{width} * height * 8;
  const uint64_t row_bytes = trsf_row_bytes(width, trsf_pixel_bits(format.bit_depth, format.color_type));
  if (!file.image_memory.reserve(canvas_bytes * 9 + row_bytes * height * 2 * frames.size())) return false;
  trsf_compositor input(width, height, format);
  const trsf_compositor output(width, height, out_format);  // reads the candidates' rows
  const std::vector<uint16_t> first_pixels = input.frame_pixels(views[0]);
  if (first.blend_op != TRSF_BLEND_SOURCE && !opaque(first_pixels)) return false;

  layout->assign(frames.size(), trsf_frame{});
  *default_merged = !frames[0].default_image &&
                    first_pixels == input.frame_pixels(trsf_frame_view{first, held.pixels.data(), held.stride});
  trsf_frame& out_first = (*layout)[0];
  out_first.control = first;
  out_first.default_image = frames[0].default_image || *default_merged;
  if (!out_first.default_image) {
    out_first.rows = frames[0].rows;
    out_first.row_bytes = frames[0].row_bytes;
  }

  const pixel_writer writer(out_format);
  trsf_deflate_size deflater(1);  // quick: the chosen frames are searched after
  input.show(views[0]);
  canvas shown_before = input.canvas();            // the last frame shown
  canvas drawn_on(size_t{width} * height * 4, 0);  // the canvas it was drawn on
  rectangle last_area{0, 0, width, height};
  for (size_t i = 1; i < frames.size(); ++i) {
    input.dispose();
    input.show(views[i]);
    const canvas& shown = input.canvas();
    uint64_t best_size = UINT64_MAX;
    candidate_frame best;
    uint8_t best_dispose = TRSF_DISPOSE_NONE;
    canvas best_before;
    // Rows drawn with blend source, and the input's own, are the same over
    // every canvas: each is measured once per rectangle.
    std::vector<std::pair<candidate_key, uint64_t>> measured_rows;
    // `rows`: 0 for rows that depend on the canvas, 1 for the shown pixels,
    // 2 for the input's own.
    const auto consider = [&](candidate_frame&& frame, uint8_t dispose, const canvas& background, int rows) {
      const bool reusable = rows != 0;
      const candidate_key key{frame.area, frame.blend_op, rows == 2};
      uint64_t size = UINT64_MAX;
      for (const auto& [k, known] : measured_rows)
        if (reusable && k == key) size = known;
      if (size == UINT64_MAX) {
        size = measure(deflater, out_format, interlace, frame);
        if (reusable) measured_rows.emplace_back(key, size);
      }
      if (size >= best_size) return;
      best_size = size;
      best = std::move(frame);
      best_dispose = dispose;
      if (dispose == TRSF_DISPOSE_BACKGROUND) best_before = background;
    };
    for (const uint8_t dispose : {TRSF_DISPOSE_NONE, TRSF_DISPOSE_BACKGROUND, TRSF_DISPOSE_PREVIOUS}) {
      // The first frame has no canvas before it to go back to; going back
      // to the canvas that is there already is dispose none.
      if (dispose == TRSF_DISPOSE_PREVIOUS && (i == 1 || drawn_on == shown_before)) continue;
      canvas background;
      if (dispose == TRSF_DISPOSE_BACKGROUND) background = cleared(shown_before, last_area, width);
      const canvas& before = dispose == TRSF_DISPOSE_NONE         ? shown_before
                             : dispose == TRSF_DISPOSE_BACKGROUND ? background
                                                                  : drawn_on;
      const rectangle area = changed_rectangle(shown, before, width, height);
      // The changed rectangle, and the same grown to hold the previous
      // frame's: with blend over the pixels it adds are transparent, and a
      // taller or wider run of them can filter and compress better.
      std::vector<rectangle> areas = {area};
      const rectangle grown = bounding(area, last_area);
      if (!same_rectangle(grown, area) && !same_rectangle(grown, rectangle{0, 0, width, height}))
        areas.push_back(grown);
      // The shown pixels with blend source; the changing ones over the
      // canvas.
      for (const rectangle& r : areas)
        for (const uint8_t blend : {TRSF_BLEND_SOURCE, TRSF_BLEND_OVER}) {
          if (blend == TRSF_BLEND_OVER && !writer.has_clear()) continue;
          candidate_frame frame;
          frame.area = r;
          frame.blend_op = blend;
          if (frame_rows(writer, out_format, shown, before, width, &frame))
            consider(std::move(frame), dispose, background, blend == TRSF_BLEND_SOURCE ? 1 : 0);
        }
      // The input frame's own pixels, when its rectangle holds every pixel
      // that changes (the changed rectangle is the smallest that does).
      const trsf_frame_control& c = frames[i].control;
      if (area.x < c.x_offset || area.y < c.y_offset || area.x + area.width > c.x_offset + c.width ||
          area.y + area.height > c.y_offset + c.height)
        continue;
      candidate_frame frame;
      input_part(frames[i], format, area, &frame);
      // Kept only when it shows exactly the frame there.
      trsf_frame_control control = c;
      control.x_offset = area.x;
      control.y_offset = area.y;
      control.width = area.width;
      control.height = area.height;
      if (draws_shown(output.frame_pixels(trsf_frame_view{control, frame.rows.data(), frame.row_bytes}), control,
                      before, shown, width))
        consider(std::move(frame), dispose, background, 2);
    }
    if (best_size == UINT64_MAX) return false;
    plan->measured += best_size;
    plan->uses_clear |= best.uses_clear;
    (*layout)[i - 1].control.dispose_op = best_dispose;
    trsf_frame& out = (*layout)[i];
    out.control = frames[i].control;
    out.control.x_offset = best.area.x;
    out.control.y_offset = best.area.y;
    out.control.width = best.area.width;
    out.control.height = best.area.height;
    out.control.blend_op = best.blend_op;
    out.rows = std::move(best.rows);
    out.row_bytes = best.row_bytes;
    last_area = best.area;
    if (best_dispose == TRSF_DISPOSE_NONE) drawn_on = shown_before;
    else if (best_dispose == TRSF_DISPOSE_BACKGROUND) drawn_on = std::move(best_before);
    shown_before = shown;
  }
  // What the last frame leaves matters to no frame: its operation stays.
  layout->back().control.dispose_op = frames.back().control.dispose_op;
  return true;
}
