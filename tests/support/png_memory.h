// A libpng read callback over bytes held in memory, for decoding fixtures
// and outputs without a file. Header-only so that fuzz targets can use it.
#pragma once

#include <png.h>

#include <cstring>
#include <string>

struct png_memory_source {
  const std::string* bytes;
  size_t at;
};

// Install with png_set_read_fn(png_ptr, &source, png_read_memory).
inline void png_read_memory(png_structp png_ptr, png_bytep out, size_t length) {
  auto* source = static_cast<png_memory_source*>(png_get_io_ptr(png_ptr));
  if (source->at + length > source->bytes->size()) png_error(png_ptr, "unexpected end of data");
  std::memcpy(out, source->bytes->data() + source->at, length);
  source->at += length;
}
