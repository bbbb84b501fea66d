/*
 * Builds small images in memory and moves them between three places: the engine's shared image
 * record, PNG files in strings, and back. The generators all size their rows through blank and
 * draw bytes from one deterministic generator, so the same arguments give the same image on every
 * run. A held_image lends a copy to the engine for its own lifetime. The encoding and decoding
 * functions drive libpng directly, with callbacks that collect output in a string and turn libpng
 * errors into C++ exceptions.
 */
#include "support/write_fixtures.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "engine/file.h"
#include "engine/png_geometry.h"
#include "support/engine_capture.h"
#include "support/png_builder.h"
#include "support/png_memory.h"

namespace {

size_t row_bytes(uint32_t width, int bit_depth, int color_type) {
  // The row length comes from the engine's own geometry functions, so fixture rows have the size
  // the engine computes for the same format.
  return static_cast<size_t>(trsf_row_bytes(width, trsf_pixel_bits(bit_depth, color_type)));
}

test_image blank(uint32_t width, uint32_t height, int bit_depth, int color_type) {
  test_image image;
  image.width = width;
  image.height = height;
  image.bit_depth = bit_depth;
  image.color_type = color_type;
  image.rows.assign(height, std::string(row_bytes(width, bit_depth, color_type), '\0'));
  return image;
}

// A linear congruential step modulo 2^32. Only the top byte is returned, because the low bits of
// such a generator repeat after short periods.
uint32_t next_random(uint32_t* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state >> 24;
}

template <typename T>
T* malloc_copy(const std::vector<T>& values) {
  // Allocated with malloc, not new, since ownership passes to the engine's record and
  // trsf_release_image frees it.
  T* out = static_cast<T*>(std::malloc(sizeof(T) * values.size()));
  std::memcpy(out, values.data(), sizeof(T) * values.size());
  return out;
}

struct string_sink {
  std::string bytes;
};

void append_bytes(png_structp png_ptr, png_bytep data, size_t length) {
  static_cast<string_sink*>(png_get_io_ptr(png_ptr))->bytes.append(reinterpret_cast<char*>(data), length);
}
void no_flush(png_structp) {}
// libpng requires that its error handler not return. The exception leaves the libpng call and
// reaches the catch block of the function that made it.
[[noreturn]] void throw_error(png_structp, png_const_charp message) { throw std::runtime_error(message); }
void ignore_warning(png_structp, png_const_charp) {}

}  // namespace

test_image noise_image(uint32_t width, uint32_t height, int bit_depth, int color_type, uint32_t seed) {
  test_image image = blank(width, height, bit_depth, color_type);
  uint32_t state = seed;
  for (std::string& row : image.rows)
    for (char& byte : row) byte = static_cast<char>(next_random(&state));
  return image;
}

test_image zero_image(uint32_t width, uint32_t height, int bit_depth, int color_type) {
  return blank(width, height, bit_depth, color_type);
}

test_image no_run_image(uint32_t width, uint32_t height) {
  test_image image = blank(width, height, 8, PNG_COLOR_TYPE_GRAY);
  // Filter bytes (0) sit between rows, so rows avoid 0 and change at every byte.
  uint32_t state = 7;
  for (std::string& row : image.rows) {
    // No byte equals -1, so the first draw of each row is accepted at once.
    int previous = -1;
    for (char& byte : row) {
      int value;
      // The remainder is 0 to 254, so the value is 1 to 255 and never 0. From state 7 the first
      // draw is 61, which gives 62. A draw equal to the previous byte is repeated.
      do value = 1 + static_cast<int>(next_random(&state) % 255);
      while (value == previous);
      byte = static_cast<char>(value);
      previous = value;
    }
  }
  return image;
}

test_image palette_image(uint32_t width, uint32_t height, int bit_depth, uint32_t seed) {
  // Used for its geometry and colour type; the loop below overwrites all the noise.
  test_image image = noise_image(width, height, bit_depth, PNG_COLOR_TYPE_PALETTE, seed);
  // Smooth enough to compress: a few long runs of each index.
  uint32_t state = seed;
  const int entries = 1 << bit_depth;
  // Each group of five bytes repeats its first one: byte 7 copies byte 5. The runs count bytes, so
  // at 4 bits per pixel one spans ten pixels.
  for (std::string& row : image.rows)
    for (size_t i = 0; i < row.size(); ++i)
      row[i] = (i % 5 == 0) ? static_cast<char>(next_random(&state)) : row[i - i % 5];
  // Red and blue wrap modulo 256, while green differs for each entry, so no two colours are equal.
  // Entry 7 is (3, 248, 77).
  for (int i = 0; i < entries; ++i)
    image.palette.push_back(
        {static_cast<png_byte>(i * 37), static_cast<png_byte>(255 - i), static_cast<png_byte>(i * 11)});
  return image;
}

// There is one shared record, so constructing a second held_image replaces the image of the first.
held_image::held_image(const test_image& source) {
  engine_capture::file().stats = trsf_file_stats{};
  trsf_image_record& image = engine_capture::file().image;
  // The previous buffers must be released before the pointers to them are overwritten below.
  trsf_release_image(&image);
  image.width = source.width;
  image.height = source.height;
  image.bit_depth = source.bit_depth;
  image.color_type = source.color_type;
  image.interlace_type = source.interlace;
  image.compression_type = PNG_COMPRESSION_TYPE_BASE;
  image.filter_type = PNG_FILTER_TYPE_BASE;
  image.row_pointers = static_cast<png_bytepp>(std::malloc(sizeof(png_bytep) * source.height));
  for (uint32_t y = 0; y < source.height; ++y)
    image.row_pointers[y] = malloc_copy(std::vector<png_byte>(source.rows[y].begin(), source.rows[y].end()));
  if (!source.palette.empty()) {
    image.palette = malloc_copy(source.palette);
    image.num_palette = static_cast<int>(source.palette.size());
  }
  // In the engine's record has_trans_color is also set for an indexed image's alpha table, unlike
  // the flag of the same name in test_image.
  if (!source.trans_alpha.empty()) {
    image.trans_alpha = malloc_copy(source.trans_alpha);
    image.num_trans = static_cast<int>(source.trans_alpha.size());
    image.has_trans_color = true;
  }
  if (source.has_trans_color) {
    image.trans_color = source.trans_color;
    image.has_trans_color = true;
  }
}

held_image::~held_image() { trsf_release_image(&engine_capture::file().image); }

std::string reference_encoding(const test_image& image, int zc, int zm, int zs, int f, int window_bits) {
  // Indexed by f, which must be 0 to 5. With 5, libpng chooses among all filters row by row.
  static const int filter_sets[6] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                                     PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};
  png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, ignore_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  string_sink sink;
  std::vector<png_bytep> rows;
  // Only pointers are collected, so image must stay alive and unchanged until png_write_png
  // returns. The cast is needed because libpng's row type is not const.
  for (const std::string& row : image.rows) rows.push_back(reinterpret_cast<png_bytep>(const_cast<char*>(row.data())));
  try {
    png_set_write_fn(png_ptr, &sink, append_bytes, no_flush);
    png_set_compression_level(png_ptr, zc);
    png_set_compression_mem_level(png_ptr, zm);
    png_set_compression_strategy(png_ptr, zs);
    png_set_filter(png_ptr, PNG_FILTER_TYPE_BASE, filter_sets[f]);
    // For strategies 2 and up the window_bits argument is ignored.
    if (zs >= 2) png_set_compression_window_bits(png_ptr, 9);
    else if (window_bits > 0) png_set_compression_window_bits(png_ptr, window_bits);
    png_set_IHDR(png_ptr, info_ptr, image.width, image.height, image.bit_depth, image.color_type, image.interlace,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!image.palette.empty())
      png_set_PLTE(png_ptr, info_ptr, image.palette.data(), static_cast<int>(image.palette.size()));
    if (!image.trans_alpha.empty() || image.has_trans_color)
      png_set_tRNS(png_ptr, info_ptr, image.trans_alpha.empty() ? nullptr : image.trans_alpha.data(),
                   static_cast<int>(image.trans_alpha.size()), image.has_trans_color ? &image.trans_color : nullptr);
    png_set_rows(png_ptr, info_ptr, rows.data());
    png_write_png(png_ptr, info_ptr, PNG_TRANSFORM_IDENTITY, nullptr);
  } catch (...) {
    // libpng's structs have no destructor, so they are freed here before the error goes on to the
    // caller.
    png_destroy_write_struct(&png_ptr, &info_ptr);
    throw;
  }
  png_destroy_write_struct(&png_ptr, &info_ptr);
  return sink.bytes;
}

// Counts chunk data only, without the 12 bytes of length, type and CRC around each chunk, so
// splitting the same stream into more chunks leaves the sum unchanged.
uint64_t idat_size_of(const std::string& png_file) {
  uint64_t size = 0;
  for (const png_chunk_view& chunk : png_chunks(png_file))
    if (chunk.type == "IDAT") size += chunk.data.size();
  return size;
}

std::string plain_png(const test_image& image) {
  std::string before_idat;
  if (!image.palette.empty()) {
    std::string plte;
    for (const png_color& c : image.palette) plte += {char(c.red), char(c.green), char(c.blue)};
    // PLTE goes in first because PNG requires it ahead of tRNS.
    before_idat += png_chunk("PLTE", plte);
  }
  if (!image.trans_alpha.empty())
    before_idat += png_chunk("tRNS", std::string(image.trans_alpha.begin(), image.trans_alpha.end()));
  return make_png(image.width, image.height, image.bit_depth, image.color_type, image.rows, before_idat);
}

bool load_png_image(const std::string& png_file, test_image* image) {
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, ignore_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  png_memory_source source{&png_file, 0};
  bool ok = true;
  try {
    png_set_read_fn(png_ptr, &source, png_read_memory);
    png_read_png(png_ptr, info_ptr, PNG_TRANSFORM_IDENTITY, nullptr);
    png_uint_32 width, height;
    int bit_depth, color_type, interlace;
    png_get_IHDR(png_ptr, info_ptr, &width, &height, &bit_depth, &color_type, &interlace, nullptr, nullptr);
    *image = blank(width, height, bit_depth, color_type);
    // Set after blank, whose result carries the default of no interlacing.
    image->interlace = interlace;
    png_bytepp rows = png_get_rows(png_ptr, info_ptr);
    const size_t size = png_get_rowbytes(png_ptr, info_ptr);
    // The rows belong to libpng and go away with the read struct, so their bytes are copied out
    // here.
    for (png_uint_32 y = 0; y < height; ++y) image->rows[y].assign(reinterpret_cast<char*>(rows[y]), size);
    png_colorp palette;
    int num_palette;
    if (png_get_PLTE(png_ptr, info_ptr, &palette, &num_palette) != 0)
      image->palette.assign(palette, palette + num_palette);
    png_bytep trans_alpha;
    int num_trans;
    png_color_16p trans_color;
    if (png_get_tRNS(png_ptr, info_ptr, &trans_alpha, &num_trans, &trans_color) != 0) {
      // For an indexed image tRNS is a list of alpha values, which may be shorter than the
      // palette; otherwise it is a single transparent colour.
      if (color_type == PNG_COLOR_TYPE_PALETTE) {
        image->trans_alpha.assign(trans_alpha, trans_alpha + num_trans);
      } else {
        image->has_trans_color = true;
        image->trans_color = *trans_color;
      }
    }
  } catch (const std::exception&) {
    // When png_read_png fails, *image still has its old contents, as it is assigned only after
    // that call.
    ok = false;
  }
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  return ok;
}
