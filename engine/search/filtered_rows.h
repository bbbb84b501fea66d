// The filtered image data of one filter choice, made once and shared by
// every trial of a search that uses that choice: the rows do not depend on
// zlib's parameters, so only the compression is left for each trial.
//
// The rows are those libpng's writer makes: they come out of an encoding
// with libpng at compression level 0, whose stored blocks carry its filter
// bytes and filtered rows unchanged. A trial then compresses them with zlib
// directly, with the parameters and in the IDAT chunks libpng's writer uses,
// so its sizes, abandonment points, warnings and kept data are those of the
// trial run through libpng (trsf_run_trial).
//
// Threading: trsf_make_filtered_rows and trsf_run_trial_on_rows touch no
// file record; any number may run at once on different threads. A
// trsf_filtered_rows is only read once made, by any number of threads.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/records.h"
#include "engine/search/trial.h"

struct trsf_filtered_rows {
  // For every row of every pass, its filter type byte and the filtered row:
  // the bytes the IDAT data compresses.
  std::vector<png_byte> data;
  // What libpng's writer raises once the image data is written, in order:
  // warnings, then perhaps an error (palette indexes beyond the palette).
  std::vector<std::string> end_warnings;
  bool end_failed = false;
  std::string end_error;
};

// The length of the held image's filtered image data (trsf_filtered_size
// of engine/png_geometry.h for its header fields).
uint64_t trsf_filtered_size(const trsf_image_record& image);

// Makes the filtered rows of `setup.image` with filter choice `filter`
// (0-5). Returns false, with `rows` left empty, when they cannot stand in
// for libpng's own filtering in a trial: the encoding failed before the
// image data was complete, or libpng raised a warning while it wrote the
// rows (a trial could not tell where in its data that warning belongs).
// Never throws.
bool trsf_make_filtered_rows(const trsf_trial_setup& setup, int filter, trsf_filtered_rows* rows);

// trsf_run_trial for an encoding whose filter choice made `rows`: the same
// result, from compressing the shared rows. Never throws.
trsf_trial_result trsf_run_trial_on_rows(const trsf_trial_setup& setup, const trsf_encoding& encoding,
                                         const trsf_filtered_rows& rows);
