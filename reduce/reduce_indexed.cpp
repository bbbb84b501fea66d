// Palette reduction of indexed images: used entries, PLTE repair, tRNS and
// PLTE trimming, index packing and the conversion of grey palettes to grey.
#include <algorithm>
#include <cstring>

#include "reduce/info_edit.h"
#include "reduce/trsfreduc.h"

namespace {

// Index of pixel x in a row packed at `bit_depth` bits from the top bit.
unsigned packed_index(png_const_bytep row, png_uint_32 x, int bit_depth) {
  if (bit_depth == 8) return row[x];
  // Pixel 5 at 2 bits starts at bit 10, so it sits in byte 1 with a shift of 8 - 2 - 2 = 4, and
  // the mask 3 drops its left neighbours.
  const size_t bit = size_t(x) * static_cast<size_t>(bit_depth);
  const int shift = 8 - bit_depth - int(bit % 8);
  return (row[bit / 8] >> shift) & ((1u << bit_depth) - 1);
}

// Borrows the array that belongs to the info structure, so a view taken before png_set_PLTE is
// stale afterwards and has to be fetched again.
struct palette_view {
  png_colorp entries = nullptr;
  int size = 0;
  // Indices beyond the PLTE read as black.
  png_color at(int i) const { return i < size ? entries[i] : png_color{0, 0, 0}; }
};

palette_view get_palette(png_structp png_ptr, png_infop info_ptr) {
  palette_view palette;
  // Without a PLTE the view falls back to size 0, and at() then answers black for any index.
  if (!png_get_PLTE(png_ptr, info_ptr, &palette.entries, &palette.size)) palette = palette_view{};
  return palette;
}

// A result above 0 implies that *trans_alpha is not null, so callers test only the count before
// indexing it.
int get_transparency(png_structp png_ptr, png_infop info_ptr, png_bytep* trans_alpha) {
  int num_trans = 0;
  *trans_alpha = nullptr;
  if (!(png_get_tRNS(png_ptr, info_ptr, trans_alpha, &num_trans, nullptr) & PNG_INFO_tRNS) || *trans_alpha == nullptr)
    return 0;
  return num_trans;
}

}  // namespace

// Lengthens the palette when a pixel or the bKGD refers past its end, so that later steps can rely
// on each index in use being below the palette size. It never shortens one; trsf_reduce_indexed
// does that.
void trsf_check_palette_range(png_structp png_ptr, png_infop info_ptr) {
  if (png_get_color_type(png_ptr, info_ptr) != PNG_COLOR_TYPE_PALETTE) return;
  const int bit_depth = png_get_bit_depth(png_ptr, info_ptr);
  const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  png_bytepp rows = png_get_rows(png_ptr, info_ptr);
  unsigned highest = 0;
  for (png_uint_32 y = 0; y < height; ++y)
    for (png_uint_32 x = 0; x < width; ++x) highest = std::max(highest, packed_index(rows[y], x, bit_depth));
  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background != nullptr)
    highest = std::max(highest, unsigned(background->index));
  // An index equal to the entry count is already one too many.
  if (int(highest) < get_palette(png_ptr, info_ptr).size) return;
  png_warning(png_ptr, "Too few colors in PLTE");
  // With a highest index of 9 and 8 entries in the PLTE, the palette grows to 10 and entries 8 and
  // 9 are black.
  trsf_resize_palette(png_ptr, info_ptr, int(highest) + 1);
}

// Cuts the palette or pads it with black entries, and gives the hIST the same length with zero
// counts for the padding.
void trsf_resize_palette(png_structp png_ptr, png_infop info_ptr, int num_palette) {
  if (num_palette < 1 || num_palette > PNG_MAX_PALETTE_LENGTH) png_error(png_ptr, "Invalid palette length");
  const palette_view old = get_palette(png_ptr, info_ptr);
  if (old.size == num_palette) return;
  const int kept = std::min(old.size, num_palette);

  // libpng releases the old arrays before copying, so copies are passed.
  png_color entries[PNG_MAX_PALETTE_LENGTH] = {};
  if (kept > 0) std::memcpy(entries, old.entries, static_cast<size_t>(kept) * sizeof(png_color));
  png_uint_16p hist = nullptr;
  png_uint_16 counts[PNG_MAX_PALETTE_LENGTH] = {};
  const bool has_hist = png_get_hIST(png_ptr, info_ptr, &hist) && hist != nullptr;
  if (has_hist && kept > 0) std::memcpy(counts, hist, static_cast<size_t>(kept) * sizeof(png_uint_16));

  png_set_PLTE(png_ptr, info_ptr, entries, num_palette);
  // This has to follow png_set_PLTE, because libpng takes the number of counts from the palette
  // length stored in the info.
  if (has_hist) png_set_hIST(png_ptr, info_ptr, counts);
}

// Can only shorten: without a tRNS the old count is 0 and any request ends in the error. Dropping
// the chunk altogether is done with trsf_remove_chunk.
void trsf_resize_transparency(png_structp png_ptr, png_infop info_ptr, int num_trans) {
  png_bytep trans_alpha = nullptr;
  const int old = get_transparency(png_ptr, info_ptr, &trans_alpha);
  if (num_trans < 1 || num_trans > old) png_error(png_ptr, "Invalid number of alpha values");
  if (old == num_trans) return;
  png_byte alpha[PNG_MAX_PALETTE_LENGTH];
  std::memcpy(alpha, trans_alpha, static_cast<size_t>(num_trans));
  png_set_tRNS(png_ptr, info_ptr, alpha, num_trans, nullptr);
}

// Repacks the rows in place at the smallest depth the palette length permits. The depth comes from
// that length and not from the pixels, so the indices must already lie below it, and trimming the
// palette beforehand can win a smaller depth.
trsf_reduction_set trsf_pack_indices(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  if (!(allowed & TRSF_REDUCE_INDEX_DEPTH) || png_get_color_type(png_ptr, info_ptr) != PNG_COLOR_TYPE_PALETTE) return 0;
  const int num_palette = get_palette(png_ptr, info_ptr).size;
  if (num_palette < 1 || num_palette > 16) return 0;
  // 5 to 16 entries take 4 bits, 3 or 4 take 2, and 1 or 2 take 1.
  const int new_depth = num_palette > 4 ? 4 : num_palette > 2 ? 2 : 1;
  const int old_depth = png_get_bit_depth(png_ptr, info_ptr);
  if (new_depth >= old_depth) return 0;

  png_bytepp rows = png_get_rows(png_ptr, info_ptr);
  const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_bytep row = rows[y];
    // A byte is stored only once all its pixels are read; the pixel that
    // completes output byte j lies at or beyond input byte j, and later
    // pixels lie beyond it.
    size_t out = 0;
    unsigned pending = 0;
    int filled = 0;
    for (png_uint_32 x = 0; x < width; ++x) {
      // Earlier pixels move to the higher bits, the order packed_index reads. At 2 bits the pixels
      // 1, 3, 0, 2 give 01 11 00 10, the byte 0x72.
      pending = (pending << new_depth) | packed_index(row, x, old_depth);
      filled += new_depth;
      if (filled == 8) {
        row[out++] = png_byte(pending);
        pending = 0;
        filled = 0;
      }
    }
    // A last, partly filled byte has its pixels in the low bits, so they are moved to the top:
    // three 1-bit pixels shift left by 5.
    if (filled > 0) row[out] = png_byte(pending << (8 - filled));
  }
  trsf_set_format(png_ptr, info_ptr, new_depth, PNG_COLOR_TYPE_PALETTE);
  return TRSF_REDUCE_INDEX_DEPTH;
}

// One scan marks the entries in use, and the trimming and grey decisions rest on that table.
// Trimming runs before packing, which depends on the palette length, and grey comes last because
// it applies only if the indices are still 8 bits wide.
trsf_reduction_set trsf_reduce_indexed(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  if (png_get_color_type(png_ptr, info_ptr) != PNG_COLOR_TYPE_PALETTE) return 0;
  trsf_check_palette_range(png_ptr, info_ptr);
  int bit_depth = png_get_bit_depth(png_ptr, info_ptr);
  const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  png_bytepp rows = png_get_rows(png_ptr, info_ptr);
  palette_view palette = get_palette(png_ptr, info_ptr);
  png_bytep trans_alpha = nullptr;
  int num_trans = get_transparency(png_ptr, info_ptr, &trans_alpha);

  bool used[256] = {};
  for (png_uint_32 y = 0; y < height; ++y)
    for (png_uint_32 x = 0; x < width; ++x) used[packed_index(rows[y], x, bit_depth)] = true;
  png_color_16p background = nullptr;
  // The background counts as a use; otherwise trimming could cut off the entry that the bKGD
  // names.
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background != nullptr) used[background->index] = true;

  int last_color_index = -1;
  int last_trans_index = -1;
  // At 8 bits a grey sample takes the same byte as the index it replaces, so the rows can be
  // converted in place.
  bool gray_candidate = (allowed & TRSF_REDUCE_INDEXED_TO_GRAY) && bit_depth == 8;
  for (int i = 0; i < 256; ++i) {
    if (!used[i]) continue;
    last_color_index = i;
    if (i < num_trans && trans_alpha[i] < 255) last_trans_index = i;
    const png_color entry = palette.at(i);
    if (gray_candidate && !(entry.red == entry.green && entry.red == entry.blue)) gray_candidate = false;
  }
  if (last_color_index < 0) png_error(png_ptr, "Indexed image without pixels");
  if (num_trans > palette.size) png_warning(png_ptr, "Too many alpha values in tRNS");

  // Grey with a tRNS can express only one fully transparent grey level,
  // and no opaque pixel may share it.
  int trans_gray = 0;
  if (gray_candidate && last_trans_index >= 0) {
    // The last translucent entry in use supplies the candidate level, and the loop below holds the
    // other used entries against it.
    trans_gray = palette.at(last_trans_index).red;
    const int trans_value = trans_alpha[last_trans_index];
    if (trans_value != 0) gray_candidate = false;
    // If entry 0 is grey 10 with alpha 0 and entry 1 is opaque grey 10, the conversion is given
    // up: a key of 10 would turn entry 1's pixels transparent too.
    for (int k = 0; gray_candidate && k <= last_color_index; ++k) {
      if (!used[k]) continue;
      const int alpha = k <= last_trans_index ? trans_alpha[k] : 255;
      const int gray = palette.at(k).red;
      if (alpha < 255 ? (gray != trans_gray || alpha != trans_value) : gray == trans_gray) gray_candidate = false;
    }
  }

  trsf_reduction_set result = 0;
  // No entry in use is translucent, so the tRNS has no effect on the pixels. The zero count also
  // keeps the grey branch from writing a key.
  if (num_trans > 0 && last_trans_index < 0) {
    trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_TRNS, PNG_INFO_tRNS);
    num_trans = 0;
    result |= TRSF_REDUCE_PALETTE_ENTRIES;
  }
  if (allowed & TRSF_REDUCE_PALETTE_ENTRIES) {
    // Only the tail after the last used entry goes, so no index changes: with entries 0, 3 and 7
    // in use, 8 remain.
    if (palette.size != last_color_index + 1) {
      trsf_resize_palette(png_ptr, info_ptr, last_color_index + 1);
      palette = get_palette(png_ptr, info_ptr);
      result |= TRSF_REDUCE_PALETTE_ENTRIES;
    }
    if (num_trans > 0 && num_trans != last_trans_index + 1) {
      trsf_resize_transparency(png_ptr, info_ptr, last_trans_index + 1);
      num_trans = last_trans_index + 1;
      result |= TRSF_REDUCE_PALETTE_ENTRIES;
    }
  }
  if (allowed & TRSF_REDUCE_INDEX_DEPTH) {
    result |= trsf_pack_indices(png_ptr, info_ptr, allowed);
    // Packing may have lowered the depth, and below 8 bits the grey conversion is skipped.
    bit_depth = png_get_bit_depth(png_ptr, info_ptr);
  }
  if (bit_depth < 8 || !gray_candidate) return result;

  png_byte gray_of[256];
  // Filled while the PLTE still exists, since the view reads libpng's own array.
  for (int i = 0; i < 256; ++i) gray_of[i] = palette.at(i).red;
  for (png_uint_32 y = 0; y < height; ++y)
    for (png_uint_32 x = 0; x < width; ++x) rows[y][x] = gray_of[rows[y][x]];
  if (background != nullptr) background->gray = gray_of[background->index];
  trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_HIST, PNG_INFO_hIST);
  png_color_8p sig_bit = nullptr;
  // One grey channel replaces three, so it takes the highest precision among them.
  if (png_get_sBIT(png_ptr, info_ptr, &sig_bit) && sig_bit != nullptr)
    sig_bit->gray = std::max({sig_bit->red, sig_bit->green, sig_bit->blue});

  trsf_set_format(png_ptr, info_ptr, 8, PNG_COLOR_TYPE_GRAY);
  // A count above 0 here means that last_trans_index was found, so trans_gray is the level checked
  // above. The alpha array is removed before the single key takes its place.
  if (num_trans > 0) {
    trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_TRNS, PNG_INFO_tRNS);
    png_color_16 gray_key{};
    gray_key.gray = png_uint_16(trans_gray);
    png_set_tRNS(png_ptr, info_ptr, nullptr, 1, &gray_key);
  }
  trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_PLTE, PNG_INFO_PLTE);
  // The trimmed palette no longer exists, so the flags gathered in result are left out.
  return TRSF_REDUCE_INDEXED_TO_GRAY;
}
