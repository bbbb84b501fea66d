// Compositing an animation's frames as a viewer shows them: each frame's
// rectangle put on the canvas (replacing it, or alpha-blended over it), the
// canvas shown, then the rectangle disposed of (left, cleared to
// transparent black, or restored to what it was before the frame).
//
// Threading: a compositor belongs to one thread.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

#include "engine/apng/animation.h"

// One frame to composite: its control and its decoded rows.
struct trsf_frame_view {
  trsf_frame_control control;
  const png_byte* rows;
  size_t row_bytes;
};

// A canvas of RGBA pixels with 16-bit samples (lower depths scaled up
// exactly, palette and transparency applied), starting transparent black.
class trsf_compositor {
 public:
  trsf_compositor(uint32_t width, uint32_t height, const trsf_pixel_format& format);

  // Composites the next frame; canvas() is then the frame as shown.
  void show(const trsf_frame_view& frame);
  // Disposes of the frame last shown.
  void dispose();

  const std::vector<uint16_t>& canvas() const { return canvas_; }

  // The frame's own pixels as RGBA, row after row.
  std::vector<uint16_t> frame_pixels(const trsf_frame_view& frame) const;

 private:
  uint32_t width_;
  trsf_pixel_format format_;
  std::vector<uint16_t> canvas_, saved_;
  trsf_frame_control shown_{};
  bool first_ = true;
  bool shown_first_ = false;
};

// Draws a frame's RGBA pixels (as frame_pixels gives them) on a canvas of
// `width` pixels a row, in the frame's rectangle with its blend operation.
void trsf_draw_pixels(std::vector<uint16_t>& canvas, uint32_t width, const trsf_frame_control& control,
                      const std::vector<uint16_t>& pixels);

// Whether two animations of the same canvas show the same frames: every
// composited canvas equal (transparent pixels' colours included), the
// delays equal, and with `same_layout` every frame's own pixels equal
// where the two frames cover the same rectangle.
bool trsf_same_animation(uint32_t width, uint32_t height, const trsf_pixel_format& format_a,
                         const std::vector<trsf_frame_view>& a, const trsf_pixel_format& format_b,
                         const std::vector<trsf_frame_view>& b, bool same_layout);
