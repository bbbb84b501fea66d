// Reduction of 8-bit grey and truecolour images with few distinct
// colour-and-alpha tuples to indexed colour.
#include <cstdint>
#include <cstring>

#include "reduce/info_edit.h"
#include "reduce/trsfreduc.h"

namespace {

// Sign of (a - b) over the keys in order.
int compare(unsigned a0, unsigned a1, unsigned a2, unsigned b0, unsigned b1, unsigned b2) {
  if (a0 != b0) return a0 < b0 ? -1 : 1;
  if (a1 != b1) return a1 < b1 ? -1 : 1;
  if (a2 != b2) return a2 < b2 ? -1 : 1;
  return 0;
}

struct tuple {
  unsigned red, green, blue, alpha;
  bool operator==(const tuple& other) const {
    return red == other.red && green == other.green && blue == other.blue && alpha == other.alpha;
  }
};

// Matches no pixel: real alphas stop at 255.
const tuple no_tuple{0, 0, 0, 0xFFFFu};

// Grey fills all three colour fields, because palette entries are RGB and one search can then
// serve both kinds of image.
tuple tuple_at(png_const_bytep row, png_const_bytep alpha_row, png_uint_32 x, int channels, bool color) {
  png_const_bytep pixel = row + size_t(x) * static_cast<size_t>(channels);
  return color ? tuple{pixel[0], pixel[1], pixel[2], alpha_row[x]} : tuple{pixel[0], pixel[0], pixel[0], alpha_row[x]};
}

// The alpha row lives for one call and goes back to libpng's allocator.
struct alpha_buffer {
  png_structp png_ptr;
  png_bytep bytes;
  alpha_buffer(png_structp png, png_uint_32 width)
      : png_ptr(png), bytes(static_cast<png_bytep>(png_malloc(png, width))) {}
  ~alpha_buffer() { png_free(png_ptr, bytes); }
  alpha_buffer(const alpha_buffer&) = delete;
  alpha_buffer& operator=(const alpha_buffer&) = delete;
};

}  // namespace

// Binary search with insertion. The table has two sorted parts: the first num_trans entries have
// alpha below 255 and are ordered by alpha, then colour; the opaque rest is ordered by colour
// alone. Returns 0 for an entry found, 1 for one inserted and -1 when there is no room. An
// insertion shifts later entries, so indices returned earlier may no longer hold.
int trsf_find_tuple(png_colorp palette, int* num_palette, png_bytep trans_alpha, int* num_trans, int max_tuples,
                    unsigned red, unsigned green, unsigned blue, unsigned alpha, int* index) {
  // A failed insertion leaves the counts at -1, so further calls with that table fail here at
  // once.
  if (*num_palette < 0) return -1;
  // The table holds 8-bit samples; comparing anything wider against them
  // would break its order.
  red &= 0xFF;
  green &= 0xFF;
  blue &= 0xFF;
  const bool opaque = alpha >= 255;
  // Only the part that fits the alpha is searched. With 2 translucent entries out of 5, an opaque
  // colour looks at 2 to 4. For an empty part low exceeds high, and low is already the place to
  // insert.
  int low = opaque ? *num_trans : 0;
  int high = opaque ? *num_palette - 1 : *num_trans - 1;
  while (low <= high) {
    const int mid = (low + high) / 2;
    const png_color& entry = palette[mid];
    int order = compare(red, green, blue, entry.red, entry.green, entry.blue);
    // A different alpha overrules the colour order, which keeps the translucent part sorted by
    // alpha first.
    if (!opaque && alpha != trans_alpha[mid]) order = alpha < trans_alpha[mid] ? -1 : 1;
    if (order == 0) {
      *index = mid;
      return 0;
    }
    if (order < 0) high = mid - 1;
    else low = mid + 1;
  }
  // A caller that accepts any alpha can also take a translucent entry of its colour. This scan is
  // linear, since equal colours need not be neighbours in a part sorted by alpha. It leaves low
  // alone, so the insertion below still has its place.
  if (alpha == TRSF_ANY_ALPHA) {
    for (int i = 0; i < *num_trans; ++i) {
      if (palette[i].red == red && palette[i].green == green && palette[i].blue == blue) {
        *index = i;
        return 0;
      }
    }
  }
  // Tested only after the search, so a full table still finds the colours it has.
  if (*num_palette >= max_tuples) {
    *index = *num_trans = *num_palette = -1;
    return -1;
  }
  // Opens a gap at low, where the search ended, which keeps the order. A translucent insertion
  // also moves the whole opaque part up by one, and the larger num_trans moves the boundary with
  // it.
  std::memmove(palette + low + 1, palette + low, size_t(*num_palette - low) * sizeof(png_color));
  palette[low] = png_color{png_byte(red), png_byte(green), png_byte(blue)};
  ++*num_palette;
  if (!opaque) {
    std::memmove(trans_alpha + low + 1, trans_alpha + low, size_t(*num_trans - low));
    trans_alpha[low] = png_byte(alpha);
    ++*num_trans;
  }
  *index = low;
  return 1;
}

// Gives one alpha byte per pixel of an 8-bit row, so that callers need not care where transparency
// comes from. An alpha channel takes precedence over a colour key; with neither, every pixel is
// opaque.
void trsf_alpha_of_row(const png_row_info* row_info, png_const_bytep row, png_const_color_16p trans_color,
                       png_bytep alpha_row) {
  const png_uint_32 width = row_info->width;
  const size_t channels = row_info->channels;
  if (row_info->color_type & PNG_COLOR_MASK_ALPHA) {
    for (png_uint_32 x = 0; x < width; ++x) alpha_row[x] = row[size_t(x) * channels + channels - 1];
  } else if (trans_color != nullptr && (row_info->color_type & PNG_COLOR_MASK_COLOR)) {
    // Rows hold 8-bit samples, so only the low byte of each key value takes part.
    const png_byte red = png_byte(trans_color->red), green = png_byte(trans_color->green),
                   blue = png_byte(trans_color->blue);
    for (png_uint_32 x = 0; x < width; ++x) {
      png_const_bytep pixel = row + size_t(x) * channels;
      alpha_row[x] = pixel[0] == red && pixel[1] == green && pixel[2] == blue ? 0 : 255;
    }
  } else if (trans_color != nullptr) {
    const png_byte gray = png_byte(trans_color->gray);
    for (png_uint_32 x = 0; x < width; ++x) alpha_row[x] = row[size_t(x) * channels] == gray ? 0 : 255;
  } else {
    std::memset(alpha_row, 255, width);
  }
}

namespace {

// Works in two passes: one builds the table, the other replaces pixels by indices. Every refusal
// comes before the second pass, so an image given back with 0 keeps its pixels and chunks.
trsf_reduction_set index_colors(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed, bool weigh_cost) {
  const int color_type = png_get_color_type(png_ptr, info_ptr);
  if (png_get_bit_depth(png_ptr, info_ptr) != 8 || (color_type & PNG_COLOR_MASK_PALETTE)) return 0;
  const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  const int channels = png_get_channels(png_ptr, info_ptr);
  const bool color = (color_type & PNG_COLOR_MASK_COLOR) != 0;
  png_bytepp rows = png_get_rows(png_ptr, info_ptr);

  png_row_info row_info{};
  row_info.width = width;
  row_info.rowbytes = png_get_rowbytes(png_ptr, info_ptr);
  row_info.color_type = png_byte(color_type);
  row_info.bit_depth = 8;
  row_info.channels = png_byte(channels);
  row_info.pixel_depth = png_byte(8 * channels);
  png_color_16p trans_color = nullptr;
  if (!(png_get_tRNS(png_ptr, info_ptr, nullptr, nullptr, &trans_color) & PNG_INFO_tRNS)) trans_color = nullptr;
  alpha_buffer alpha(png_ptr, width);

  // First pass: count the tuples. Indices move while the table grows, so
  // none is handed out yet.
  png_color palette[PNG_MAX_PALETTE_LENGTH];
  png_byte trans_alpha[PNG_MAX_PALETTE_LENGTH];
  int num_palette = 0, num_trans = 0, index = 0;
  tuple previous = no_tuple;
  for (png_uint_32 y = 0; y < height && num_palette >= 0; ++y) {
    trsf_alpha_of_row(&row_info, rows[y], trans_color, alpha.bytes);
    for (png_uint_32 x = 0; x < width; ++x) {
      const tuple current = tuple_at(rows[y], alpha.bytes, x, channels, color);
      // A run of equal pixels costs one search.
      if (current == previous) continue;
      // When a 257th tuple turns up, the count becomes -1, which also ends the loop over the rows.
      if (trsf_find_tuple(palette, &num_palette, trans_alpha, &num_trans, PNG_MAX_PALETTE_LENGTH, current.red,
                          current.green, current.blue, current.alpha, &index) < 0)
        break;
      previous = current;
    }
  }
  if (num_palette < 0) return 0;

  // The background reuses an entry of its colour when there is one.
  png_color_16p background = nullptr;
  int background_index = -1;
  // Done after all the pixels, so it may add an entry that no pixel uses. An image with 256 tuples
  // and a background of yet another colour is refused.
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background != nullptr) {
    const unsigned red = color ? background->red : background->gray;
    const unsigned green = color ? background->green : background->gray;
    const unsigned blue = color ? background->blue : background->gray;
    if (trsf_find_tuple(palette, &num_palette, trans_alpha, &num_trans, PNG_MAX_PALETTE_LENGTH, red, green, blue,
                        TRSF_ANY_ALPHA, &background_index) < 0)
      return 0;
  }

  // The narrowest PNG index depth that can number the entries: 5 entries need 4 bits, 17 need 8.
  const int target_depth = num_palette <= 2 ? 1 : num_palette <= 4 ? 2 : num_palette <= 16 ? 4 : 8;
  if (weigh_cost) {
    // Grey with more than 16 entries saves nothing per pixel, and the division below would be by
    // 0.
    if (target_depth == 8 * channels) return 0;
    // Go ahead only when the PLTE and tRNS payloads take fewer bits than
    // the pixels save.
    uint64_t cost = 8 * uint64_t(3 * num_palette + num_trans);
    // Dividing in steps avoids the product of bits saved, width and height. For RGB with 100
    // opaque colours the cost is 2400 bits, or 150 pixels at 16 bits saved each: a 10 by 10 image
    // ends at 1 and is refused, a 20 by 20 one ends at 0 and goes ahead.
    cost /= uint64_t(8 * channels - target_depth);
    cost /= width;
    cost /= height;
    if (cost >= 1) return 0;
  }

  // Second pass: the table is final, so every tuple is found. Pixel x is
  // read at byte x * channels before byte x is written.
  previous = no_tuple;
  // With previous reset, the first pixel is always looked up; an index left from the first pass
  // may have moved since.
  for (png_uint_32 y = 0; y < height; ++y) {
    png_bytep row = rows[y];
    // Must run before the row is overwritten, as it reads the alpha or the key's colour from the
    // same bytes.
    trsf_alpha_of_row(&row_info, row, trans_color, alpha.bytes);
    for (png_uint_32 x = 0; x < width; ++x) {
      const tuple current = tuple_at(row, alpha.bytes, x, channels, color);
      if (!(current == previous)) {
        // With the current count as the limit, a missing tuple gives -1 instead of growing the
        // finished table.
        if (trsf_find_tuple(palette, &num_palette, trans_alpha, &num_trans, num_palette, current.red, current.green,
                            current.blue, current.alpha, &index) != 0)
          png_error(png_ptr, "Palette table lost a colour");
        previous = current;
      }
      row[x] = png_byte(index);
    }
  }

  // Depth 8 matches the rows as they stand, one byte an index.
  trsf_set_format(png_ptr, info_ptr, 8, PNG_COLOR_TYPE_PALETTE);
  png_set_PLTE(png_ptr, info_ptr, palette, num_palette);
  // PNG matches tRNS entries to the first palette entries and takes the rest as opaque, which is
  // why the table keeps translucent ones in front. A colour key that matched no pixel leaves
  // num_trans at 0 and is dropped.
  if (num_trans > 0) png_set_tRNS(png_ptr, info_ptr, trans_alpha, num_trans, nullptr);
  else trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_TRNS, PNG_INFO_tRNS);
  // A histogram counts by palette entry, so an old one would not fit the new palette.
  trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_HIST, PNG_INFO_hIST);
  // The background was the last possible insertion, so its index still holds.
  if (background != nullptr) background->index = png_byte(background_index);
  return TRSF_REDUCE_COLOR_TO_INDEXED | trsf_pack_indices(png_ptr, info_ptr, allowed);
}

}  // namespace

trsf_reduction_set trsf_index_colors(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  return index_colors(png_ptr, info_ptr, allowed, true);
}

// Skips only the cost test, so the file may grow; the limits on depth and number of entries still
// apply.
trsf_reduction_set trsf_index_colors_at_any_cost(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  return index_colors(png_ptr, info_ptr, allowed, false);
}
