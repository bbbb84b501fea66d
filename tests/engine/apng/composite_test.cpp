// The check that guards rewritten frames: two animations are the same only
// when every composited frame and every frame's own pixels are.
#include "engine/apng/composite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/apng.h"

namespace {

trsf_pixel_format rgba8() {
  trsf_pixel_format format;
  format.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  return format;
}

// Two frames on a 2x1 canvas: the whole canvas, then its right pixel.
struct animation {
  trsf_pixel_format format = rgba8();
  std::vector<std::string> rows = {std::string("\x10\x20\x30\xff\x40\x50\x60\xff", 8),
                                   std::string("\x70\x80\x90\xff", 4)};
  std::vector<trsf_frame_control> controls = {{2, 1, 0, 0, 1, 10, TRSF_DISPOSE_NONE, TRSF_BLEND_SOURCE},
                                              {1, 1, 1, 0, 1, 10, TRSF_DISPOSE_NONE, TRSF_BLEND_OVER}};
  std::vector<trsf_frame_view> views() const {
    std::vector<trsf_frame_view> out;
    for (size_t i = 0; i < rows.size(); ++i)
      out.push_back({controls[i], reinterpret_cast<const png_byte*>(rows[i].data()), rows[i].size()});
    return out;
  }
};

bool same(const animation& a, const animation& b) {
  return trsf_same_animation(2, 1, a.format, a.views(), b.format, b.views(), true);
}

// An animation whose first frame leaves its left pixel clear (its colour
// stays on the canvas) and whose second frame is clear (blended over, it
// changes nothing on the canvas).
animation with_clear_pixels() {
  animation a;
  a.rows[0][3] = 0;
  a.rows[1][3] = 0;
  return a;
}

TEST(Composite, AnyChangeAViewerCouldShowOrAFrameHoldsIsADifference) {
  const struct {
    const char* name;
    animation base;
    void (*change)(animation&);
  } cases[] = {
      {"an opaque colour", animation(), [](animation& a) { a.rows[1][0] = 0x71; }},
      {"a clear pixel's colour on the canvas", with_clear_pixels(), [](animation& a) { a.rows[0][0] = 0x11; }},
      {"a clear pixel blended over the canvas", with_clear_pixels(), [](animation& a) { a.rows[1][0] = 0x71; }},
      {"a delay", animation(), [](animation& a) { a.controls[1].delay_den = 11; }},
      {"a blend operation", with_clear_pixels(), [](animation& a) { a.controls[1].blend_op = TRSF_BLEND_SOURCE; }},
  };
  for (const auto& c : cases) {
    animation changed = c.base;
    c.change(changed);
    EXPECT_TRUE(same(c.base, c.base)) << c.name;
    EXPECT_FALSE(same(c.base, changed)) << c.name;
  }
}

TEST(Composite, DisposeToThePreviousCanvasRestoresIt) {
  // Frame 1 covers the right pixel and is disposed of by restoring; frame 2
  // blends a translucent pixel over whatever is there. Without the restore
  // the second frame would blend over frame 1's colour.
  animation restore;
  restore.rows.push_back(std::string("\x00\x00\x00\x80", 4));
  restore.controls[1].dispose_op = TRSF_DISPOSE_PREVIOUS;
  restore.controls.push_back({1, 1, 1, 0, 1, 10, TRSF_DISPOSE_NONE, TRSF_BLEND_OVER});
  animation keep = restore;
  keep.controls[1].dispose_op = TRSF_DISPOSE_NONE;
  EXPECT_FALSE(same(restore, keep));

  trsf_compositor compositor(2, 1, restore.format);
  const std::vector<trsf_frame_view> frames = restore.views();
  compositor.show(frames[0]);
  compositor.dispose();
  compositor.show(frames[1]);
  compositor.dispose();
  // Back to the first frame's pixel 0x40 0x50 0x60, opaque.
  EXPECT_EQ(compositor.canvas()[4], 0x4040);
  EXPECT_EQ(compositor.canvas()[5], 0x5050);
  compositor.show(frames[2]);
  // Half-transparent black over that: about half of each colour, opaque.
  EXPECT_NEAR(compositor.canvas()[4], 0x4040 * 127 / 255, 64);
  EXPECT_EQ(compositor.canvas()[7], 65535);
}

// A translucent source pixel over a destination pixel, both 8-bit RGBA
// (scaled by 257 to 16 bits), and what the APNG blend-over formula gives
// for them in 16-bit samples, worked out by hand and rounded to the nearest
// value (a truncating compositor is one lower where the fraction is .5 or
// more):
//   alpha = as + ad (1 - as),  colour = (cs as + cd ad (1 - as)) / alpha
// with as, ad the alphas as fractions of 1. The first, for instance: as =
// 128/255, ad = 1, alpha 1, red = (51400 * 128 + 2570 * 127) / 255 =
// 27080.75 -> 27081.
struct blend_case {
  unsigned src[4], dst[4];
  uint16_t out[4];
};
const blend_case blend_cases[] = {
    {{200, 100, 50, 128}, {10, 20, 250, 255}, {27081, 15460, 38449, 65535}},
    {{255, 0, 0, 64}, {0, 0, 255, 128}, {26235, 0, 39300, 41088}},          // 26234.58, 39300.42, 41087.75
    {{1, 2, 3, 254}, {250, 251, 252, 1}, {258, 515, 772, 65279}},           // 257.99, 514.99, 771.99, 65279.01
    {{90, 180, 30, 200}, {200, 40, 120, 90}, {25631, 43077, 9756, 56389}},  // 43076.78, 56388.82
};

std::string rgba8(const unsigned (&p)[4]) { return {char(p[0]), char(p[1]), char(p[2]), char(p[3])}; }

TEST(Composite, BlendOverRoundsTheFormulaToTheNearestValue) {
  for (const blend_case& c : blend_cases) {
    std::vector<uint16_t> canvas, source;
    for (int i = 0; i < 4; ++i) {
      canvas.push_back(uint16_t(c.dst[i] * 257));
      source.push_back(uint16_t(c.src[i] * 257));
    }
    trsf_draw_pixels(canvas, 1, {1, 1, 0, 0, 1, 10, TRSF_DISPOSE_NONE, TRSF_BLEND_OVER}, source);
    EXPECT_EQ(canvas, std::vector<uint16_t>(c.out, c.out + 4)) << "source alpha " << c.src[3];
  }
}

// The tests' own compositor (support/apng), which checks the program's
// outputs, against the same values: a 1x1 animation whose second frame
// blends the source over the first.
TEST(Composite, TheTestDecoderBlendsOverByTheSameFormula) {
  for (const blend_case& c : blend_cases) {
    apng_spec spec;
    spec.width = spec.height = 1;
    spec.color_type = 6;
    spec.default_rows = {rgba8(c.dst)};
    spec.frames.push_back({1, 1, 0, 0, 1, 10, 0, 0, {}});
    spec.frames.push_back({1, 1, 0, 0, 1, 10, 0, 1, {rgba8(c.src)}});
    apng_decoded decoded;
    std::string error;
    ASSERT_TRUE(decode_apng(make_apng(spec), &decoded, &error)) << error;
    ASSERT_EQ(decoded.canvases.size(), 2u);
    EXPECT_EQ(decoded.canvases[1].samples, std::vector<uint16_t>(c.out, c.out + 4));
  }
}

TEST(Composite, APaletteShowingTheSameColoursIsTheSameAnimation) {
  const animation truecolour;
  animation indexed;
  indexed.format.color_type = PNG_COLOR_TYPE_PALETTE;
  indexed.format.palette = {{0x10, 0x20, 0x30}, {0x40, 0x50, 0x60}, {0x70, 0x80, 0x90}};
  indexed.rows = {std::string("\x00\x01", 2), std::string("\x02", 1)};
  EXPECT_TRUE(trsf_same_animation(2, 1, truecolour.format, truecolour.views(), indexed.format, indexed.views(), true));
  indexed.format.trans_alpha = {255, 255, 254};
  EXPECT_FALSE(trsf_same_animation(2, 1, truecolour.format, truecolour.views(), indexed.format, indexed.views(), true));
}

}  // namespace

// A frame laid out anew (-smallest) shows the same canvas with other
// pixels: the same animation only when the layouts may differ, and never
// when a canvas differs, even in a clear pixel's colour.
TEST(Composite, AnotherLayoutIsTheSameWhenEveryCanvasIs) {
  const animation base = with_clear_pixels();  // the second frame changes nothing
  animation opaque = base;                     // the same rectangle, drawing what the canvas holds
  opaque.rows[1] = base.rows[0].substr(4, 4);
  animation whole = base;  // the whole canvas again, blend source
  whole.rows[1] = base.rows[0];
  whole.controls[1] = {2, 1, 0, 0, 1, 10, TRSF_DISPOSE_NONE, TRSF_BLEND_SOURCE};
  const auto same_canvases = [](const animation& a, const animation& b) {
    return trsf_same_animation(2, 1, a.format, a.views(), b.format, b.views(), false);
  };
  EXPECT_FALSE(same(base, opaque));
  EXPECT_TRUE(same_canvases(base, opaque));
  EXPECT_TRUE(same_canvases(base, whole));
  animation clear_colour = whole;
  clear_colour.rows[1][0] = 0x11;  // the left pixel is clear: only its colour differs
  EXPECT_FALSE(same_canvases(base, clear_colour));
  animation delay = whole;
  delay.controls[1].delay_num = 2;
  EXPECT_FALSE(same_canvases(base, delay));
}
