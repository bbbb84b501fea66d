// The check that guards rewritten frames: two animations are the same only
// when every composited frame and every frame's own pixels are.
#include "engine/apng/composite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
