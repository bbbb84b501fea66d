/*
 * Allocates zeroed row buffers for an image and attaches them to the info struct, whose header
 * must already be set because height and row size come from it. The total is reserved from the
 * budget before any allocation. A local guard owns the rows until libpng has them.
 */
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/read/reader_hooks.h"
#include "import/imgport.h"

png_bytepp imgport_alloc_rows(png_structp png_ptr, png_infop info_ptr, size_t min_row_size) {
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  size_t row_size = png_get_rowbytes(png_ptr, info_ptr);
  if (row_size < min_row_size) row_size = min_row_size;
  if (height == 0 || row_size == 0) png_error(png_ptr, "Out of memory");

  const uint64_t per_row = static_cast<uint64_t>(row_size) + sizeof(png_bytep);
  // Dividing first keeps per_row * height from wrapping past 64 bits.
  if (per_row > UINT64_MAX / height || !trsf_budget_reserve_image(png_ptr, per_row * height))
    png_error(png_ptr, "Out of memory");

  // Until the rows are attached they belong to this guard, so that a failed
  // allocation part way releases what was already taken.
  struct rows_guard {
    png_structp png_ptr;
    png_bytepp rows;
    png_uint_32 height;
    ~rows_guard() {
      if (rows == nullptr) return;
      for (png_uint_32 y = 0; y < height; ++y) png_free(png_ptr, rows[y]);
      png_free(png_ptr, rows);
    }
  } guard{png_ptr, nullptr, height};

  // Zeroed pointers let the guard free a half-filled array, as png_free ignores null.
  guard.rows = static_cast<png_bytepp>(png_calloc(png_ptr, sizeof(png_bytep) * height));
  for (png_uint_32 y = 0; y < height; ++y) guard.rows[y] = static_cast<png_bytep>(png_calloc(png_ptr, row_size));

  png_free_data(png_ptr, info_ptr, PNG_FREE_ROWS, 0);
  png_set_rows(png_ptr, info_ptr, guard.rows);
  png_data_freer(png_ptr, info_ptr, PNG_USER_WILL_FREE_DATA, PNG_FREE_ROWS);
  png_bytepp rows = guard.rows;
  // Disarms the guard, which would otherwise free the returned rows.
  guard.rows = nullptr;
  return rows;
}
