// -smallest: another frame layout that shows the same composited frames
// with less data (engine/apng/layout.cpp tells how it is chosen).
//
// Threading: used by the thread that runs the file.
#pragma once

#include <vector>

#include "engine/apng/animation.h"
#include "reduce/representation.h"

struct trsf_file;

// Lays out the frames of file.animation (rows in animation.format) anew:
// `layout` gets a frame for each input frame, with its control and rows
// (none for the default image). `held` is the held default image, its
// rows contiguous. Sets `default_merged` when a hidden default image shows
// exactly the first frame and becomes it. Returns false when no layout was
// made: the first frame does not cover the canvas opaquely or with blend
// source, no choice shows a frame exactly, or the memory budget cannot
// hold the canvases.
bool trsf_plan_layout(trsf_file& file, const trsf_representation& held, int interlace, std::vector<trsf_frame>* layout,
                      bool* default_merged);
