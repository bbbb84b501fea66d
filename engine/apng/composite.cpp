/*
 * Plays animations on a canvas and compares two of them by what they show, even if their pixel
 * formats or frame rectangles differ. Every sample is widened to 16-bit RGBA, so that both sides
 * are compared on one scale. For each frame, show() draws it, the canvas is read, and dispose()
 * prepares the canvas for the next one; this order matters, because dispose() acts on the frame
 * that show() remembered.
 */
#include "engine/apng/composite.h"

#include <algorithm>
#include <cstring>

#include "reduce/channels.h"

namespace {

// A sample scaled to 16 bits: every depth divides 65535 exactly.
uint16_t widen(unsigned value, int depth) { return static_cast<uint16_t>(value * (65535u / ((1u << depth) - 1))); }

}  // namespace

// The canvas starts as transparent black, four 16-bit values per pixel.
trsf_compositor::trsf_compositor(uint32_t width, uint32_t height, const trsf_pixel_format& format)
    : width_(width), format_(format), canvas_(size_t{width} * height * 4, 0) {}

std::vector<uint16_t> trsf_compositor::frame_pixels(const trsf_frame_view& frame) const {
  const trsf_frame_control& c = frame.control;
  std::vector<uint16_t> out(size_t{c.width} * c.height * 4);
  const int depth = format_.bit_depth;
  const size_t channels = static_cast<size_t>(trsf_channels_of(format_.color_type));
  for (uint32_t y = 0; y < c.height; ++y) {
    const png_byte* row = frame.rows + size_t{y} * frame.row_bytes;
    for (uint32_t x = 0; x < c.width; ++x) {
      uint16_t* p = &out[(size_t{y} * c.width + x) * 4];
      // Counts samples, not bytes, since below 8 bits several samples share one byte.
      const size_t first = size_t{x} * channels;
      switch (format_.color_type) {
        case PNG_COLOR_TYPE_PALETTE: {
          const unsigned index = trsf_sample(row, first, depth);
          // An index past the palette shows as opaque black in both images
          // compared; such data is reported damaged when it is read.
          png_color colour{0, 0, 0};
          if (index < format_.palette.size()) colour = format_.palette[index];
          p[0] = widen(colour.red, 8);
          p[1] = widen(colour.green, 8);
          p[2] = widen(colour.blue, 8);
          // tRNS may be shorter than the palette; entries without an alpha value are opaque.
          p[3] = index < format_.trans_alpha.size() ? widen(format_.trans_alpha[index], 8) : 65535;
          break;
        }
        case PNG_COLOR_TYPE_GRAY: {
          // The key is compared with the raw sample, before widening. At 4 bits, a sample of 5
          // under a key of 5 becomes 5 * 4369 = 21845 with alpha 0; its colour is kept.
          const unsigned v = trsf_sample(row, first, depth);
          p[0] = p[1] = p[2] = widen(v, depth);
          p[3] = format_.has_trans_color && v == format_.trans_color.gray ? 0 : 65535;
          break;
        }
        case PNG_COLOR_TYPE_RGB: {
          const unsigned r = trsf_sample(row, first, depth), g = trsf_sample(row, first + 1, depth),
                         b = trsf_sample(row, first + 2, depth);
          p[0] = widen(r, depth);
          p[1] = widen(g, depth);
          p[2] = widen(b, depth);
          const png_color_16& t = format_.trans_color;
          p[3] = format_.has_trans_color && r == t.red && g == t.green && b == t.blue ? 0 : 65535;
          break;
        }
        case PNG_COLOR_TYPE_GRAY_ALPHA:
          p[0] = p[1] = p[2] = widen(trsf_sample(row, first, depth), depth);
          p[3] = widen(trsf_sample(row, first + 1, depth), depth);
          break;
        default:
          for (size_t i = 0; i < 4; ++i) p[i] = widen(trsf_sample(row, first + i, depth), depth);
      }
    }
  }
  return out;
}

// The rectangle must lie inside the canvas, which is not checked here; trsf_read_control refuses
// controls that break this.
void trsf_draw_pixels(std::vector<uint16_t>& canvas, uint32_t width, const trsf_frame_control& c,
                      const std::vector<uint16_t>& pixels) {
  for (uint32_t y = 0; y < c.height; ++y) {
    for (uint32_t x = 0; x < c.width; ++x) {
      const uint16_t* s = &pixels[(size_t{y} * c.width + x) * 4];
      uint16_t* d = &canvas[((size_t{y} + c.y_offset) * width + x + c.x_offset) * 4];
      // An opaque pixel gives the same result under both operations, so it is copied too. Under
      // TRSF_BLEND_SOURCE the copy includes the colour of transparent pixels.
      if (c.blend_op == TRSF_BLEND_SOURCE || s[3] == 65535) {
        std::memcpy(d, s, 4 * sizeof(uint16_t));
        continue;
      }
      // Leaves the canvas pixel untouched, and keeps `total` below from being 0 as a divisor.
      if (s[3] == 0) continue;
      // Non-premultiplied "over", rounded to the nearest value.
      const uint64_t as = s[3], ad = d[3];
      // White with alpha 32768 over opaque black gives total = 65535 * 65535, so each colour
      // becomes 32768 and the alpha 65535. The largest products stay near 65535 cubed, well within
      // 64 bits.
      const uint64_t dst_weight = ad * (65535 - as);
      const uint64_t total = as * 65535 + dst_weight;  // the result's alpha times 65535
      for (int i = 0; i < 3; ++i)
        d[i] = static_cast<uint16_t>((s[i] * as * 65535 + d[i] * dst_weight + total / 2) / total);
      d[3] = static_cast<uint16_t>((total + 65535 / 2) / 65535);
    }
  }
}

void trsf_compositor::show(const trsf_frame_view& frame) {
  const trsf_frame_control& c = frame.control;
  shown_ = c;
  shown_first_ = first_;
  first_ = false;
  // Saved before drawing, so that dispose() can bring back the canvas without this frame.
  if (c.dispose_op == TRSF_DISPOSE_PREVIOUS) saved_ = canvas_;
  trsf_draw_pixels(canvas_, width_, c, frame_pixels(frame));
}

void trsf_compositor::dispose() {
  const trsf_frame_control& c = shown_;
  // The first frame has nothing before it to restore: its rectangle is
  // cleared instead.
  uint8_t op = c.dispose_op;
  if (op == TRSF_DISPOSE_PREVIOUS && shown_first_) op = TRSF_DISPOSE_BACKGROUND;
  if (op == TRSF_DISPOSE_PREVIOUS) {
    // Swapping avoids a copy. What remains in saved_ is stale, but show() overwrites it before the
    // next restore.
    canvas_.swap(saved_);
  } else if (op == TRSF_DISPOSE_BACKGROUND) {
    for (uint32_t y = 0; y < c.height; ++y) {
      uint16_t* d = &canvas_[((size_t{y} + c.y_offset) * width_ + c.x_offset) * 4];
      std::fill(d, d + size_t{c.width} * 4, 0);
    }
  }
}

bool trsf_same_animation(uint32_t width, uint32_t height, const trsf_pixel_format& format_a,
                         const std::vector<trsf_frame_view>& a, const trsf_pixel_format& format_b,
                         const std::vector<trsf_frame_view>& b, bool same_layout) {
  if (a.size() != b.size()) return false;
  trsf_compositor ca(width, height, format_a), cb(width, height, format_b);
  for (size_t i = 0; i < a.size(); ++i) {
    const trsf_frame_control &x = a[i].control, &y = b[i].control;
    // Delays must match field by field: 1/10 and 10/100 count as different.
    if (x.delay_num != y.delay_num || x.delay_den != y.delay_den) return false;
    const bool same_rectangle =
        x.width == y.width && x.height == y.height && x.x_offset == y.x_offset && x.y_offset == y.y_offset;
    // Stricter than the canvas test: blended over the canvas, a fully transparent pixel leaves no
    // trace there, but a change of its colour is found here.
    if (same_layout && same_rectangle && ca.frame_pixels(a[i]) != cb.frame_pixels(b[i])) return false;
    ca.show(a[i]);
    cb.show(b[i]);
    // Compared before disposal. A difference in disposal therefore shows up in a later frame's
    // canvas, and after the last frame it is not looked at.
    if (ca.canvas() != cb.canvas()) return false;
    ca.dispose();
    cb.dispose();
  }
  return true;
}
