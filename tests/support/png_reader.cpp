/*
 * Lets tests drive libpng's C read interface from C++: the reader passes itself as libpng's error
 * pointer, which is how the warning callback finds its list, and the stream turns bytes into the
 * FILE that readers take.
 */
#include "support/png_reader.h"

#include <stdexcept>

#include "engine/trap.h"

namespace {

void throw_error(png_structp, png_const_charp message) { trsf_throw(message); }

void collect_warning(png_structp png_ptr, png_const_charp message) {
  static_cast<test_png_reader*>(png_get_error_ptr(png_ptr))->warnings.push_back(message);
}

}  // namespace

test_png_reader::test_png_reader() {
  png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, throw_error, collect_warning);
  info_ptr = png_create_info_struct(png_ptr);
  if (png_ptr == nullptr || info_ptr == nullptr) throw std::runtime_error("libpng set-up failed");
}

test_png_reader::~test_png_reader() {
  // Must run before the destroy call, which frees only the data libpng is marked as owning.
  png_data_freer(png_ptr, info_ptr, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ALL);
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
}

memory_stream::memory_stream(const std::string& bytes) {
  file = std::tmpfile();
  if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size())
    throw std::runtime_error("cannot make a temporary stream");
  std::rewind(file);
}

memory_stream::~memory_stream() { std::fclose(file); }
