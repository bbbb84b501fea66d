/*
 * Moves an image between the engine's record, whose parts are malloc blocks, and a
 * trsf_representation, which keeps them in vectors. An image can be copied out of the record, lent
 * to it for a scope, or put in place of the one it holds. Lending and replacing both go through
 * point_at, which leaves the record borrowing vector memory; the view ends that by restoring the
 * saved record, the replacement by putting in malloc copies.
 */
#include "engine/search/held_image.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "engine/trap.h"

namespace {

template <typename T>
T* data_or_null(const std::vector<T>& values) {
  // The record's pointers are not const; nothing writes through them while
  // they point into a representation.
  return values.empty() ? nullptr : const_cast<T*>(values.data());
}

// Points a record's representation fields at `image`; everything else
// (size, methods, raw chunks) stays as the record has it.
void point_at(trsf_image_record* record, const trsf_representation& image, png_bytepp rows) {
  record->bit_depth = image.bit_depth;
  record->color_type = image.color_type;
  record->row_pointers = rows;
  record->palette = data_or_null(image.palette);
  record->num_palette = int(image.palette.size());
  record->trans_alpha = data_or_null(image.trans_alpha);
  record->num_trans = int(image.trans_alpha.size());
  record->has_trans_color = image.has_trans_color;
  record->trans_color = image.trans_color;
  // A transparent colour counts as one entry: with an empty trans_alpha, num_trans is first 0,
  // then 1 here.
  if (image.has_trans_color) record->num_trans = 1;
  record->has_background = image.has_background;
  record->background = image.background;
  record->has_sig_bit = image.has_sig_bit;
  record->sig_bit = image.sig_bit;
  record->hist = data_or_null(image.hist);
}

struct malloc_deleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using malloc_ptr = std::unique_ptr<T, malloc_deleter>;

template <typename T>
malloc_ptr<T> malloc_copy(const std::vector<T>& values) {
  // Null stands for an absent table; malloc of 0 bytes need not return null.
  if (values.empty()) return nullptr;
  malloc_ptr<T> copy(static_cast<T*>(std::malloc(values.size() * sizeof(T))));
  if (!copy) trsf_throw("Out of memory");
  std::memcpy(copy.get(), values.data(), values.size() * sizeof(T));
  return copy;
}

}  // namespace

trsf_representation trsf_held_representation(const trsf_image_record& record, bool with_pixels) {
  trsf_representation image;
  image.width = record.width;
  image.height = record.height;
  image.bit_depth = record.bit_depth;
  image.color_type = record.color_type;
  if (record.palette != nullptr) image.palette.assign(record.palette, record.palette + record.num_palette);
  if (record.color_type == PNG_COLOR_TYPE_PALETTE) {
    if (record.trans_alpha != nullptr && record.num_trans > 0)
      image.trans_alpha.assign(record.trans_alpha, record.trans_alpha + record.num_trans);
  } else if (record.has_trans_color) {
    image.has_trans_color = true;
    image.trans_color = record.trans_color;
  }
  image.has_background = record.has_background;
  image.background = record.background;
  image.has_sig_bit = record.has_sig_bit;
  image.sig_bit = record.sig_bit;
  if (record.hist != nullptr && record.num_palette > 0)
    image.hist.assign(record.hist, record.hist + record.num_palette);
  if (!with_pixels) return image;
  image.stride = image.row_bytes() > 0 ? image.row_bytes() : 1;
  image.pixels.resize(image.stride * image.height);
  // The record's rows are separate blocks, so row_pointers must be set when pixels are asked for.
  for (png_uint_32 y = 0; y < image.height; ++y) std::memcpy(image.row(y), record.row_pointers[y], image.row_bytes());
  return image;
}

// Copies no pixels: `image` must outlive the view and keep its buffers in place. The record must
// not be released or adopted into meanwhile, since that would free vector memory.
trsf_held_image_view::trsf_held_image_view(trsf_image_record& record, trsf_representation& image)
    : record_(record), saved_(record) {
  rows_.resize(image.height);
  for (png_uint_32 y = 0; y < image.height; ++y) rows_[y] = image.row(y);
  point_at(&record_, image, rows_.data());
}

// Restores the whole record, so changes to any of its fields during the view are dropped.
trsf_held_image_view::~trsf_held_image_view() { record_ = saved_; }

// The record's data comes from libpng's allocator, which is malloc
// (trsf_release_image frees it so), and so does its replacement.
void trsf_adopt_representation(trsf_image_record& record, const trsf_representation& image) {
  // Whatever can throw comes before the old image is released, so a failure leaves the record as
  // it was. The record keeps its own height, which later bounds the freeing of rows, so `image`
  // must have the same one.
  const size_t row_bytes = image.row_bytes() > 0 ? image.row_bytes() : 1;
  struct rows_holder {
    png_bytepp rows = nullptr;
    png_uint_32 height = 0;
    ~rows_holder() {
      if (rows == nullptr) return;
      for (png_uint_32 y = 0; y < height; ++y) std::free(rows[y]);
      std::free(rows);
    }
  } fresh;
  // Zeroed, so that after a failure at row 3 the holder frees rows 0 to 2 and passes null for the
  // rest.
  fresh.rows = static_cast<png_bytepp>(std::calloc(image.height, sizeof(png_bytep)));
  if (fresh.rows == nullptr) trsf_throw("Out of memory");
  fresh.height = image.height;
  for (png_uint_32 y = 0; y < image.height; ++y) {
    fresh.rows[y] = static_cast<png_bytep>(std::malloc(row_bytes));
    if (fresh.rows[y] == nullptr) trsf_throw("Out of memory");
    std::memcpy(fresh.rows[y], image.row(y), image.row_bytes());
  }
  malloc_ptr<png_color> palette = malloc_copy(image.palette);
  malloc_ptr<png_byte> trans_alpha = malloc_copy(image.trans_alpha);
  malloc_ptr<png_uint_16> hist = malloc_copy(image.hist);

  {
    trsf_image_record old = record;
    old.unknowns = nullptr;  // the raw chunks stay with the record
    old.num_unknowns = 0;
    trsf_release_image(&old);
  }
  point_at(&record, image, fresh.rows);
  // point_at left these three pointing into the vectors of `image`, which trsf_release_image must
  // not free.
  record.palette = palette.release();
  record.trans_alpha = trans_alpha.release();
  record.hist = hist.release();
  // The record owns the rows now; null keeps the holder's destructor from freeing them.
  fresh.rows = nullptr;
}
