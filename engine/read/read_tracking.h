// Watching the PNG datastream while libpng reads it: where it starts, the
// file and IDAT sizes, which chunks it holds and how each is handled.
//
// Threading: runs inside libpng's read on the thread that reads the file,
// on that file's record only.
#pragma once

#include <png.h>

struct trsf_file;

// The read callback of an input reader (engine/read/reader_hooks.h; I/O
// pointer: the input stream). Reads exactly `length` bytes or raises
// png_error.
void trsf_on_read(png_structp png_ptr, png_bytep data, size_t length);

// Decides, at a chunk header other than IDAT, PLTE and tRNS, whether libpng
// keeps the chunk as a raw chunk or discards it, and notes what it means.
void trsf_classify_chunk(trsf_file& file, png_structp png_ptr, const png_byte* chunk_type);

// Adds a chunk handling entry unless one with a non-zero handling exists:
// the first occurrence of a chunk type fixes its handling.
void trsf_register_chunk(png_structp png_ptr, int handling, const png_byte* chunk_type);
