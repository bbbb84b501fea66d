// -smallest: another frame layout that shows the same composited frames
// with less data (engine/apng/layout.cpp tells how it is chosen).
//
// Threading: used by the thread that runs the file.
#pragma once

#include <vector>

#include "engine/apng/animation.h"
#include "engine/apng/composite.h"

struct trsf_file;

// Lays out the frames of file.animation (rows in animation.format) anew:
// `layout` gets a frame for each input frame, with its control and rows
// (none for the default image). `default_rows` holds the held default
// image's rows (its control is not used). Sets `default_merged` when a
// hidden default image shows exactly the first frame and becomes it.
// Returns false when no layout was made: the first frame does not cover
// the canvas opaquely or with blend source, a shown pixel has no exact
// value in the format, or the memory budget cannot hold the canvases.
bool trsf_plan_layout(trsf_file& file, const trsf_frame_view& default_rows, int interlace,
                      std::vector<trsf_frame>* layout, bool* default_merged);
