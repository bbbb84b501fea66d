// The import layer: recognises the input format by its first bytes and
// decodes PNG, BMP, GIF, PNM and TIFF input into libpng's read structures.
#pragma once

#include <png.h>

#include <cstddef>
#include <cstdio>

// The form of every format reader. Given the engine's read structure (its
// error and warning hooks and read callback installed), its empty info
// structure and the input stream at the first byte of the file, a reader
// fills the info through libpng's setters (png_set_IHDR first, then PLTE,
// tRNS, sBIT as needed, then the rows) and returns the image count: 0 or
// less when the input is not of its format, 1 for one image, more when the
// file holds that many images and only the first was decoded. Fatal
// problems are raised with png_error, others with png_warning. The stream
// is left wherever reading ended and is never closed.
typedef int (*imgport_reader)(png_structp png_ptr, png_infop info_ptr, std::FILE* stream);

// Detects the format of the stream attached as the read structure's I/O
// pointer and decodes its first image. Sets `*format_name` as soon as a
// format is recognised. Returns the image count (0: not recognised).
int imgport_read(png_structp png_ptr, png_infop info_ptr, const char** format_name);

// Signature tests: -1 when the buffer is shorter than the test needs, 0 when
// it does not match, positive (with `*format_name` set) when it does.
// imgport_is_png raises png_error for the two PNG look-alikes it refuses.
int imgport_is_png(png_structp png_ptr, const png_byte* buf, size_t length, const char** format_name);
int imgport_is_bmp(const png_byte* buf, size_t length, const char** format_name);
int imgport_is_gif(const png_byte* buf, size_t length, const char** format_name);
int imgport_is_jpeg_family(const png_byte* buf, size_t length, const char** format_name);
int imgport_is_pnm(const png_byte* buf, size_t length, const char** format_name);
int imgport_is_tiff(const png_byte* buf, size_t length, const char** format_name);

// The name of the format that imgport_read would decode from a file
// starting with these bytes (the same tests in the same order), or null
// when it would refuse the file or not recognise it: JPEG, JPEG 2000, JNG,
// MNG, a PNG damaged by text conversion, anything else.
const char* imgport_readable_format(const png_byte* buf, size_t length);

// The format readers.
int imgport_reject_jpeg_family(png_structp png_ptr, png_infop info_ptr, std::FILE* stream);
int imgport_read_bmp(png_structp png_ptr, png_infop info_ptr, std::FILE* stream);
int imgport_read_gif(png_structp png_ptr, png_infop info_ptr, std::FILE* stream);
int imgport_read_pnm(png_structp png_ptr, png_infop info_ptr, std::FILE* stream);
int imgport_read_tiff(png_structp png_ptr, png_infop info_ptr, std::FILE* stream);

// Allocates the image rows for the header already in `info_ptr`: one
// zero-filled row of max(png_get_rowbytes, min_row_size) bytes per image
// row, from libpng's allocator, attached with png_set_rows. libpng does not
// release them (PNG_FREE_ROWS stays clear in the info's free mask); the
// engine takes them over, or tells libpng to free them on failure. An image
// whose rows do not fit the memory budget (engine/read/reader_hooks.h) raises
// png_error "Out of memory" before anything is allocated. Returns the row
// array.
png_bytepp imgport_alloc_rows(png_structp png_ptr, png_infop info_ptr, size_t min_row_size = 0);
