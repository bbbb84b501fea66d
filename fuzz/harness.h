// Runs one format reader over fuzz input the way the engine does: a libpng
// read structure whose error hook throws, the input in a stream, and every
// row released afterwards. Warnings are ignored; errors are expected.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

#include "engine/trap.h"
#include "import/imgport.h"

namespace fuzz {

inline void throw_error(png_structp, png_const_charp message) { trsf_throw(message); }
inline void ignore_warning(png_structp, png_const_charp) {}

inline int run_reader(imgport_reader reader, const uint8_t* data, size_t size) {
  std::FILE* stream = std::tmpfile();
  if (stream == nullptr) return 0;
  if (size > 0) std::fwrite(data, 1, size, stream);
  std::rewind(stream);
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, ignore_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  // Keep the fuzzer's memory use sane: images of up to 16 million pixels.
  png_set_user_limits(png_ptr, 4096, 4096);
  try {
    reader(png_ptr, info_ptr, stream);
  } catch (const trsf_error&) {
  }
  png_data_freer(png_ptr, info_ptr, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ALL);
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  std::fclose(stream);
  return 0;
}

}  // namespace fuzz
