/*
 * Decodes a PNG held in memory with libpng, whose transforms bring each colour type to four
 * channels, and then widens the samples to 16 bits. The error callback throws, so a failure while
 * reading lands in one catch block that passes on the message and releases the read structures.
 */
#include "support/pixels.h"

#include <png.h>

#include <stdexcept>

#include "support/png_memory.h"

namespace {

struct decode_failure {
  std::string message;
};

// libpng does not allow its error callback to return; throwing leaves the libpng calls and reaches
// the catch block in decode_png.
void throw_error(png_structp, png_const_charp message) { throw decode_failure{message}; }
void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

bool decode_png(const std::string& bytes, rgba_image* image, std::string* error) {
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, ignore_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  png_memory_source src{&bytes, 0};
  std::vector<png_bytep> rows;
  std::vector<uint8_t> buffer;
  try {
    png_set_read_fn(png_ptr, &src, png_read_memory);
    png_set_user_limits(png_ptr, 0x7fffffff, 0x7fffffff);
    png_set_chunk_cache_max(png_ptr, 0);
    png_set_chunk_malloc_max(png_ptr, 0);
    png_read_info(png_ptr, info_ptr);
    png_set_expand(png_ptr);
    png_set_gray_to_rgb(png_ptr);
    // Opaque alpha is added only where the expansion above has not already made alpha from tRNS.
    png_set_add_alpha(png_ptr, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png_ptr);
    png_read_update_info(png_ptr, info_ptr);
    const png_uint_32 w = png_get_image_width(png_ptr, info_ptr);
    const png_uint_32 h = png_get_image_height(png_ptr, info_ptr);
    const int depth = png_get_bit_depth(png_ptr, info_ptr);
    const size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
    buffer.resize(rowbytes * h);
    rows.resize(h);
    for (png_uint_32 y = 0; y < h; ++y) rows[y] = buffer.data() + y * rowbytes;
    png_read_image(png_ptr, rows.data());
    png_read_end(png_ptr, nullptr);
    image->width = w;
    image->height = h;
    // At 8 bits, 0x80 becomes 128 * 257 = 0x8080; at 16 bits, the bytes 0x12 0x34 become 0x1234.
    image->samples.resize(size_t(w) * h * 4);
    // After the transforms every row holds exactly width * 4 samples.
    for (size_t i = 0; i < image->samples.size(); ++i)
      image->samples[i] = depth == 16 ? uint16_t((buffer[2 * i] << 8) | buffer[2 * i + 1]) : uint16_t(buffer[i] * 257);
  } catch (const decode_failure& failure) {
    if (error) *error = failure.message;
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
    return false;
  }
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  return true;
}
