// The report pieces of the per-file output: the held image's summary and
// the change between two sizes. Both print through the given
// print_message callback, without a line end; the caller frames them.
#pragma once

#include <cstdint>

#include "engine/records.h"
#include "engine/trsf.h"

// Describes `image`, for example
// "640x480 pixels, 3x8 bits/pixel, RGB" (size and interlacing shown) or
// "4 bits/pixel, 14 colors in palette" (neither shown).
void trsf_print_image_summary(const trsf_ui& ui, const trsf_image_record& image, int show_size, int show_interlace);

// Describes the change from `initial` to `final` bytes: "no change",
// "1 byte decrease", "110 bytes = 13.75% decrease", "1990 bytes = 199x increase".
// The ratio appears only with `show_ratio` and a non-zero `initial`.
void trsf_print_size_change(const trsf_ui& ui, uint64_t initial, uint64_t final, int show_ratio);
