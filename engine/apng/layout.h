// Another frame layout that shows the same composited frames with less
// data (engine/apng/layout.cpp tells how it is chosen).
//
// Threading: used by the thread that runs the file.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/apng/animation.h"
#include "reduce/representation.h"

struct trsf_file;

// A new frame layout: a frame for each input frame, with its control and
// rows (none for the default image).
struct trsf_layout_plan {
  std::vector<trsf_frame> frames;
  bool default_merged = false;  // a hidden default image shows exactly the first frame and became it
  uint64_t measured = 0;        // the quick measure of the new frames' rows
  bool uses_clear = false;      // some frame holds a fully transparent pixel
};

// Lays out the frames of file.animation (rows in animation.format) anew,
// written in `out_format`: the animation's format, or the same with a
// transparent key no pixel uses (engine/apng/key.h). `held` is the held
// default image, its rows contiguous. Returns false when no layout was
// made: the first frame does not cover the canvas opaquely or with blend
// source, no choice shows a frame exactly, or the memory budget cannot
// hold the canvases.
bool trsf_plan_layout(trsf_file& file, const trsf_representation& held, const trsf_pixel_format& out_format,
                      int interlace, trsf_layout_plan* plan);
