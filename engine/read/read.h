// Reading one input file into the held image and the per-file facts.
//
// Threading: on the thread that runs the file; different files may be read
// on different threads at once.
#pragma once

#include <png.h>

#include "engine/input.h"

#include "engine/records.h"

struct trsf_file;
struct trsf_representation_input;

// Reads `input` into file.image and the reading fields of file.stats,
// reducing the image as file.settings allow. Throws a trsf_error on
// failure; the record is then empty.
// With `representation`, also keeps what choosing the representation by
// measured size needs from the image before its reductions.
void trsf_read_file(trsf_file& file, const trsf_input& input, trsf_representation_input* representation = nullptr);

// Clears `image` and fills it from the libpng read structures. The
// record only points at the data, which the info still owns until the read
// step hands it over.
void trsf_capture_image(png_structp png_ptr, png_infop info_ptr, trsf_image_record* image);
