// The held image's representation as a value: copied out, shown in the
// record for a while in place of its own, or made the record's for good.
// Size, methods and raw chunks stay the record's throughout. A record is
// used by one thread at a time.
#pragma once

#include <png.h>

#include <vector>

#include "engine/records.h"
#include "reduce/representation.h"

// A copy of `record`'s representation; without the pixels when only its
// chunks are of interest.
trsf_representation trsf_held_representation(const trsf_image_record& record, bool with_pixels = true);

// Shows `image` in `record` for as long as the view lives, so that the
// writer encodes it and the report describes it; `image` must outlive the
// view. The record's own data is untouched and comes back at the end.
class trsf_held_image_view {
 public:
  trsf_held_image_view(trsf_image_record& record, trsf_representation& image);
  ~trsf_held_image_view();
  trsf_held_image_view(const trsf_held_image_view&) = delete;
  trsf_held_image_view& operator=(const trsf_held_image_view&) = delete;

 private:
  trsf_image_record& record_;
  trsf_image_record saved_;
  std::vector<png_bytep> rows_;
};

// Replaces `record`'s representation with a copy of `image`, releasing the
// old rows, palette, tRNS and hIST. Throws "Out of memory", leaving the
// record as it was, when the copy cannot be made.
void trsf_adopt_representation(trsf_image_record& record, const trsf_representation& image);
