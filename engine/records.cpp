/*
 * Frees the held image's parts innermost first, rows and chunk data before the arrays that point
 * to them, then zeroes the record so a repeated release does nothing.
 */
#include "engine/records.h"

#include <cstdlib>

void trsf_release_image(trsf_image_record* image) {
  // Everything here came from libpng's default allocator, which is malloc.
  if (image->row_pointers != nullptr) {
    for (png_uint_32 y = 0; y < image->height; ++y) std::free(image->row_pointers[y]);
    std::free(image->row_pointers);
  }
  std::free(image->palette);
  std::free(image->hist);
  std::free(image->trans_alpha);
  for (int i = 0; i < image->num_unknowns; ++i) std::free(image->unknowns[i].data);
  std::free(image->unknowns);
  *image = trsf_image_record{};
}
