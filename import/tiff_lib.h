// TIFF layouts beyond the simple reader's, decoded by libtiff: every
// compression it knows, old-style JPEG included, tiles, separate planes,
// packed samples, palettes, alpha stored as an extra sample, and BigTIFF. Only exact conversions are made: what a
// PNG cannot hold sample for sample (CMYK, L*a*b*, floating point, more than
// four samples) is refused with a message naming what was found.
//
// libtiff's messages reach the engine through the read structure only: its
// warnings become png_warning calls, its errors the message of png_error.
// Nothing here keeps state between calls, so different read structures may
// be used from different threads; one call is not shared between threads.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

// Decodes the first image of the TIFF file in `stream` (read from its first
// byte, whatever the current position) into the info structure, as
// imgport_read_tiff does: 8-bit or 16-bit grey, grey-alpha, RGB or RGBA
// rows, or 8-bit palette rows (with tRNS for a palette with alpha whose every
// index has one alpha). Returns 1, or 2 when further images follow.
// `refusal` is the message under which the simple reader refused the file;
// it stands when libtiff cannot read the file's directory either. Failures
// before the rows exist leave no image; a decoding error after that leaves
// the rows decoded so far, as the simple reader does.
int tiff_lib_read(png_structp png_ptr, png_infop info_ptr, std::FILE* stream, const char* refusal);

// What the first directory says about layouts the simple reader would get
// wrong or not see; all false when libtiff cannot read the directory. The
// stream's position is kept. Prints nothing.
struct tiff_lib_facts {
  bool tiled = false;
  bool associated_alpha = false;
};
tiff_lib_facts tiff_lib_probe(std::FILE* stream);

// Raises png_error "Out of memory" when decoding needs more than this
// machine allows: `image_bytes` for the rows, `buffer_bytes` for one strip
// or tile that libtiff decodes into.
void tiff_lib_check_size(png_structp png_ptr, uint64_t image_bytes, uint64_t buffer_bytes);
