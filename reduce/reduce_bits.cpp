// 16-bit samples to 8, truecolour to grey, opaque alpha removed: grey and
// truecolour images of 8 or 16 bits.
#include <algorithm>
#include <cstddef>

#include "reduce/info_edit.h"
#include "reduce/trsfreduc.h"

namespace {

// What the scan may grant; other bits of `allowed` are masked away.
const trsf_reduction_set bit_reductions =
    TRSF_REDUCE_SAMPLE_DEPTH | TRSF_REDUCE_COLOR_TO_GRAY | TRSF_REDUCE_OPAQUE_ALPHA;

// A 16-bit value survives the cut to 8 bits when its two bytes are equal.
bool bytes_equal(unsigned value) { return (value >> 8) == (value & 0xFF); }

// `samples` counts every channel, alpha included, so one sample such as 0x7F80 in any of them
// rules out the cut.
bool row_has_equal_bytes(png_const_bytep row, size_t samples) {
  for (size_t i = 0; i < samples; ++i)
    if (row[2 * i] != row[2 * i + 1]) return false;
  return true;
}

// Compares the first byte of red, green and blue, then at 16 bits the second bytes at offsets 1, 3
// and 5. Stepping by pixel_size skips an alpha sample.
bool row_is_grey(png_const_bytep row, png_uint_32 width, size_t pixel_size, int byte_depth) {
  for (png_uint_32 x = 0; x < width; ++x, row += pixel_size) {
    if (row[0] != row[byte_depth] || row[0] != row[2 * byte_depth]) return false;
    if (byte_depth == 2 && (row[1] != row[3] || row[1] != row[5])) return false;
  }
  return true;
}

// Alpha is the last sample of the pixel: byte 3 of 8-bit RGBA, bytes 6 and 7 at 16 bits. Only the
// full value, 0xFF or 0xFFFF, counts as opaque.
bool row_is_opaque(png_const_bytep row, png_uint_32 width, size_t pixel_size, int byte_depth) {
  for (png_const_bytep alpha = row + pixel_size - byte_depth; width > 0; --width, alpha += pixel_size) {
    if (alpha[0] != 0xFF) return false;
    if (byte_depth == 2 && alpha[1] != 0xFF) return false;
  }
  return true;
}

}  // namespace

// Changes nothing: it starts from the allowed reductions and strikes out each one that the format,
// the background or a row rules out. Each is judged on the original samples, independently of the
// others, so the bits left can be applied together.
trsf_reduction_set trsf_scan_bit_reductions(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  trsf_reduction_set result = allowed & bit_reductions;
  const int bit_depth = png_get_bit_depth(png_ptr, info_ptr);
  const int color_type = png_get_color_type(png_ptr, info_ptr);
  if (bit_depth < 8 || (color_type & PNG_COLOR_MASK_PALETTE)) return 0;

  // These three lines also protect the row checks, which rely on the layout: row_has_equal_bytes
  // reads two bytes per sample and would run past the end of an 8-bit row.
  if (bit_depth == 8) result &= ~TRSF_REDUCE_SAMPLE_DEPTH;
  if (!(color_type & PNG_COLOR_MASK_COLOR)) result &= ~TRSF_REDUCE_COLOR_TO_GRAY;
  if (!(color_type & PNG_COLOR_MASK_ALPHA)) result &= ~TRSF_REDUCE_OPAQUE_ALPHA;

  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background != nullptr) {
    // A background that could not be kept exactly blocks the reduction, even where every pixel
    // would allow it.
    if (!(bytes_equal(background->red) && bytes_equal(background->green) && bytes_equal(background->blue) &&
          bytes_equal(background->gray)))
      result &= ~TRSF_REDUCE_SAMPLE_DEPTH;
    if (background->red != background->green || background->red != background->blue)
      result &= ~TRSF_REDUCE_COLOR_TO_GRAY;
  }

  png_bytepp rows = png_get_rows(png_ptr, info_ptr);
  const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  const int channels = png_get_channels(png_ptr, info_ptr);
  const int byte_depth = bit_depth / 8;
  const size_t pixel_size = size_t(channels) * static_cast<size_t>(byte_depth);

  for (png_uint_32 y = 0; y < height; ++y) {
    if (result == 0) return 0;
    png_const_bytep row = rows[y];
    // A check runs only while its bit is still set, so the first row that fails is the last one it
    // reads.
    if ((result & TRSF_REDUCE_SAMPLE_DEPTH) && !row_has_equal_bytes(row, size_t(width) * static_cast<size_t>(channels)))
      result &= ~TRSF_REDUCE_SAMPLE_DEPTH;
    if ((result & TRSF_REDUCE_COLOR_TO_GRAY) && !row_is_grey(row, width, pixel_size, byte_depth))
      result &= ~TRSF_REDUCE_COLOR_TO_GRAY;
    if ((result & TRSF_REDUCE_OPAQUE_ALPHA) && !row_is_opaque(row, width, pixel_size, byte_depth))
      result &= ~TRSF_REDUCE_OPAQUE_ALPHA;
  }
  return result;
}

// Applies what the scan found in a single pass over the rows, then adjusts the chunks that hold
// sample values, and stores the new header last. Returns the reductions made, or 0 with the image
// untouched.
trsf_reduction_set trsf_reduce_bits(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed) {
  const trsf_reduction_set reductions = trsf_scan_bit_reductions(png_ptr, info_ptr, allowed);
  if (reductions == 0) return 0;
  const bool cut_depth = (reductions & TRSF_REDUCE_SAMPLE_DEPTH) != 0;
  const bool to_grey = (reductions & TRSF_REDUCE_COLOR_TO_GRAY) != 0;
  const bool drop_alpha = (reductions & TRSF_REDUCE_OPAQUE_ALPHA) != 0;

  const png_uint_32 width = png_get_image_width(png_ptr, info_ptr);
  const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
  const int src_bit_depth = png_get_bit_depth(png_ptr, info_ptr);
  const int src_color_type = png_get_color_type(png_ptr, info_ptr);
  const int dest_bit_depth = cut_depth ? 8 : src_bit_depth;
  int dest_color_type = src_color_type;
  // Clearing bits is enough, as PNG colour types are built from flags: RGBA is 6, without colour 4
  // (grey with alpha), without alpha as well 0 (grey).
  if (to_grey) dest_color_type &= ~PNG_COLOR_MASK_COLOR;
  if (drop_alpha) dest_color_type &= ~PNG_COLOR_MASK_ALPHA;

  const int dest_byte_depth = dest_bit_depth / 8;
  const int dest_channels =
      ((dest_color_type & PNG_COLOR_MASK_COLOR) ? 3 : 1) + ((dest_color_type & PNG_COLOR_MASK_ALPHA) ? 1 : 0);
  const size_t dest_sample_size = size_t(dest_byte_depth) * static_cast<size_t>(dest_channels);
  const size_t src_sample_size = size_t(src_bit_depth / 8) * png_get_channels(png_ptr, info_ptr);
  // Each reduction makes the pixel shorter, so a size that did not shrink means the set
  // contradicts the format. The copy in place depends on this too.
  if (src_bit_depth < 8 || (cut_depth && src_bit_depth != 16) ||
      (to_grey && !(src_color_type & PNG_COLOR_MASK_COLOR)) ||
      (drop_alpha && !(src_color_type & PNG_COLOR_MASK_ALPHA)) || src_sample_size <= dest_sample_size)
    png_error(png_ptr, "Inconsistent bit-depth reduction");

  // Destination byte k of a pixel comes from source byte index[k]: the
  // identity at equal depths, the high byte of each sample when it halves.
  int index[8];
  // Filled for four channels whatever the target has; the copy reads only the first
  // dest_sample_size entries. From 16 to 8 bits this gives 0, 2, 4, 6.
  for (int k = 0; k < 4 * dest_byte_depth; ++k) index[k] = k * src_bit_depth / dest_bit_depth;
  if (to_grey && (dest_color_type & PNG_COLOR_MASK_ALPHA)) {
    // Grey is red (the scan proved the three equal); alpha is channel 3.
    const int b = dest_byte_depth;
    // For 16-bit RGBA to 8-bit grey with alpha, b is 1 and index[1] becomes 6, so each pixel keeps
    // bytes 0 and 6. When both depths are 16, b is 2 and alpha comes from bytes 6 and 7. Without
    // alpha in the target no change is needed, since red comes first anyway.
    index[b] = index[3 * b];
    if (b == 2) index[b + 1] = index[3 * b + 1];
  }

  png_bytepp rows = png_get_rows(png_ptr, info_ptr);
  for (png_uint_32 y = 0; y < height; ++y) {
    png_const_bytep src = rows[y];
    png_bytep dest = rows[y];
    // index[k] >= k and the destination pixel is shorter, so no byte is
    // overwritten before it has been read.
    for (png_uint_32 x = 0; x < width; ++x, src += src_sample_size, dest += dest_sample_size)
      for (size_t k = 0; k < dest_sample_size; ++k) dest[k] = src[index[k]];
  }

  png_color_16p trans_color = nullptr;
  // libpng hands back a pointer into the info here, as it does for the background and sBIT below,
  // so assigning through it edits the stored chunk.
  if ((png_get_tRNS(png_ptr, info_ptr, nullptr, nullptr, &trans_color) & PNG_INFO_tRNS) && trans_color != nullptr) {
    bool keep = true;
    if (cut_depth) {
      // A colour whose bytes differ matched no pixel that survives the cut,
      // so it made nothing transparent.
      keep = (src_color_type & PNG_COLOR_MASK_COLOR)
                 ? bytes_equal(trans_color->red) && bytes_equal(trans_color->green) && bytes_equal(trans_color->blue)
                 : bytes_equal(trans_color->gray);
      if (keep) {
        // Both bytes are equal here, so the low one is the value at 8 bits: 0xABAB becomes 0xAB,
        // just as in the pixels.
        trans_color->red &= 0xFF;
        trans_color->green &= 0xFF;
        trans_color->blue &= 0xFF;
        trans_color->gray &= 0xFF;
      }
    }
    if (keep && to_grey) {
      // Every pixel is grey by now, so a key with unequal channels matched none of them and can go
      // without changing the image.
      keep = trans_color->red == trans_color->green && trans_color->red == trans_color->blue;
      if (keep) trans_color->gray = trans_color->red;
    }
    if (!keep) trsf_remove_chunk(png_ptr, info_ptr, PNG_FREE_TRNS, PNG_INFO_tRNS);
  }

  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background != nullptr) {
    // The scan let the cut pass only with equal bytes in the background, so masking loses nothing.
    if (cut_depth) {
      background->red &= 0xFF;
      background->green &= 0xFF;
      background->blue &= 0xFF;
      background->gray &= 0xFF;
    }
    // Red stands for all three, which the scan found equal.
    if (to_grey) background->gray = background->red;
  }

  png_color_8p sig_bit = nullptr;
  if (png_get_sBIT(png_ptr, info_ptr, &sig_bit) && sig_bit != nullptr) {
    if (cut_depth) {
      // A sample cannot have more significant bits than its depth: 12 becomes 8, while 5 stays 5.
      for (png_byte* value : {&sig_bit->red, &sig_bit->green, &sig_bit->blue, &sig_bit->gray, &sig_bit->alpha})
        *value = std::min<png_byte>(*value, 8);
    }
    // Takes the largest count so that no channel's precision is understated: 5, 6 and 5 give 6.
    if (to_grey) sig_bit->gray = std::max({sig_bit->red, sig_bit->green, sig_bit->blue});
  }

  // png_set_IHDR also works out the channel count and row bytes anew, so the getters agree with
  // the shortened rows from here on.
  trsf_set_format(png_ptr, info_ptr, dest_bit_depth, dest_color_type);
  return reductions;
}
