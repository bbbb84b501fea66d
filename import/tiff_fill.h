// The fill limit of import/fill_limit.h for TIFF images, judged from the
// strip (or tile) table before the rows are allocated.
#pragma once

#include <png.h>
#include <tiffio.h>

#include <cstdint>
#include <cstdio>

#include "import/tiff_directory.h"

// The uncompressed strips of the simple reader: each row is read from its
// strip's offset, so the bytes from there to the end of the file are all a
// strip can hold. `image_bytes` is the size of the PNG rows.
void tiff_check_strips_fill(png_structp png_ptr, const tiff_directory& dir, std::FILE* stream, uint64_t image_bytes);

// Strips or tiles decoded by libtiff: each holds at most its byte count, cut
// at the end of the file, and decodes to at most what its compression can
// make of that many bytes; old-style JPEG, whose strip tables are often
// wrong, at most what its coding can make of the whole file. Compressions
// without a useful bound (JBIG, LZMA, Zstandard, WebP, LERC) are left to the
// memory budget.
void tiff_lib_check_fill(png_structp png_ptr, TIFF* tif, std::FILE* stream, uint64_t image_bytes);
