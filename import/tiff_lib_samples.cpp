/*
 * Turns the samples libtiff decodes into PNG rows. The output format is chosen from the layout
 * first, because the placing, expanding and size code all read the depth, colour type and map
 * flags set there. Decoded lines or tiles are then placed into rows piece by piece. A palette with
 * alpha takes a detour: placing stores index and alpha pairs, which are tested for one alpha per
 * index and then expanded into the final rows. Undoing associated alpha comes last, on finished
 * rows.
 */
#include "import/tiff_lib_samples.h"

#include <cstring>

#include "reduce/channels.h"

namespace {

// Samples below 16 bits are packed most significant bit first, without regard to byte borders.
// With 12 bits, index 1 starts at bit 12: byte 1, skip 4, span 2, and the low 12 bits of those two
// bytes are the sample.
uint32_t sample_at(const uint8_t* src, size_t index, unsigned bits) {
  if (bits == 8) return src[index];
  // Read in the machine's own byte order; memcpy because the buffer need not be aligned for
  // uint16_t.
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, src + 2 * index, 2);
    return v;
  }
  const uint64_t bit = uint64_t{index} * bits;
  const uint8_t* p = src + bit / 8;
  const unsigned skip = static_cast<unsigned>(bit % 8);
  const unsigned span = (skip + bits + 7) / 8;  // at most 3 bytes; never past the sample
  uint32_t acc = 0;
  for (unsigned k = 0; k < span; ++k) acc = acc << 8 | p[k];
  return acc >> (span * 8 - skip - bits) & ((uint32_t{1} << bits) - 1);
}

// PNG samples of 8 or 16 bits.
void put(png_bytep row, size_t index, uint32_t v, int depth) { trsf_put_sample(row, index, depth, v); }
uint32_t get(png_const_bytep row, size_t index, int depth) { return trsf_sample(row, index, depth); }

size_t map_size(const tiff_lib_layout& l) { return size_t{1} << l.bits; }

// A sample of `maxval` at most spread over 0..`top`; exact for 1, 2, 4, 8
// and 16 bits, and every value keeps its own result at other depths.
uint32_t scale(uint32_t v, uint32_t maxval, uint32_t top) {
  // Adding half of `maxval` rounds to nearest: a 3-bit 3 becomes (3 * 255 + 3) / 7 = 109.
  return maxval == top ? v : static_cast<uint32_t>((uint64_t{v} * top + maxval / 2) / maxval);
}

// A colour map entry at the PNG depth.
uint32_t map_value(const tiff_lib_layout& l, unsigned channel, uint32_t index, int depth) {
  const uint32_t v = l.map[channel][index];
  // Dividing by 257 loses nothing at depth 8, since a map with any other kind of entry is expanded
  // to 16 bits: 65535 gives 255.
  return depth == 16 ? v : l.map_8bit ? v : v / 257;
}

}  // namespace

void tiff_lib_choose_output(tiff_lib_layout* layout) {
  tiff_lib_layout& l = *layout;
  if (l.palette) {
    bool all_small = true, all_exact = true;
    for (const uint16_t* channel : l.map)
      for (size_t i = 0; i < map_size(l); ++i) {
        all_small = all_small && channel[i] < 256;
        all_exact = all_exact && channel[i] % 257 == 0;
      }
    // A map whose every entry is below 256 was written with 8-bit values;
    // libtiff's own colour conversion reads it the same way.
    l.map_8bit = all_small;
    // One entry such as 4660, neither below 256 nor a multiple of 257, is enough to give up the
    // 8-bit palette.
    l.map_expanded = !all_small && !all_exact;
    l.png_depth = l.map_expanded ? 16 : 8;
    if (l.alpha) {
      // The widest form, used for the first header and the memory checks; tiff_lib_decode_indexed
      // may narrow it to a palette once the pixels are known.
      l.png_color_type = PNG_COLOR_TYPE_RGB_ALPHA;
      l.png_channels = 4;
      return;
    }
    l.png_color_type = l.map_expanded ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_PALETTE;
    l.png_channels = l.map_expanded ? 3 : 1;
    return;
  }
  l.png_depth = l.bits <= 8 ? 8 : 16;
  l.png_channels = l.channels + (l.alpha ? 1 : 0);
  static const int types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                              PNG_COLOR_TYPE_RGB_ALPHA};
  l.png_color_type = types[l.png_channels - 1];
}

uint64_t tiff_lib_image_bytes(const tiff_lib_layout& l) {
  return uint64_t{l.width} * l.height * static_cast<uint64_t>(l.png_channels) * static_cast<uint64_t>(l.png_depth / 8);
}

// Rounds up to whole bytes: 10 one-bit samples need 2. The decoder compares this with libtiff's
// line size, so that sample_at stays inside the buffer.
uint64_t tiff_lib_packed_bytes(uint64_t count, uint64_t per_pixel, uint64_t bits) {
  return (count * per_pixel * bits + 7) / 8;
}

// `x` offsets only the destination; `src` is read from its first sample. With separate planes each
// call fills one channel, and a pixel is complete after the last plane.
void tiff_lib_place(const tiff_lib_layout& l, const uint8_t* src, png_bytep row, uint32_t x, uint32_t count,
                    uint16_t plane, uint16_t per_plane) {
  const uint32_t maxval = (uint32_t{1} << l.bits) - 1;
  const uint32_t top = l.png_depth == 8 ? 255 : 65535;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t pixel = size_t{x} + i;
    for (uint16_t s = 0; s < per_plane; ++s) {
      uint32_t v = sample_at(src, size_t{i} * per_plane + s, l.bits);
      const unsigned channel = l.separate ? plane : s;
      if (l.palette && l.alpha) {
        // Here `row` is a pair row of 2 bytes a pixel, not a PNG row. Alpha stays unscaled, as the
        // later steps scale it themselves.
        row[pixel * 2 + channel] = static_cast<png_byte>(v);
        continue;
      }
      if (l.palette) {
        if (!l.map_expanded) {
          row[pixel] = static_cast<png_byte>(v);
        } else {
          for (unsigned c = 0; c < 3; ++c) put(row, pixel * 3 + c, l.map[c][v], 16);
        }
        continue;
      }
      // Inverted before scaling, and never for alpha: a 4-bit 3 becomes 12, then 204.
      if (l.white_is_zero && channel < l.channels) v = maxval - v;
      put(row, pixel * static_cast<size_t>(l.png_channels) + channel, scale(v, maxval, top), l.png_depth);
    }
  }
}

std::vector<png_color> tiff_lib_palette(const tiff_lib_layout& l) {
  std::vector<png_color> palette(map_size(l));
  for (size_t i = 0; i < palette.size(); ++i) {
    palette[i] = png_color{static_cast<png_byte>(map_value(l, 0, static_cast<uint32_t>(i), 8)),
                           static_cast<png_byte>(map_value(l, 1, static_cast<uint32_t>(i), 8)),
                           static_cast<png_byte>(map_value(l, 2, static_cast<uint32_t>(i), 8))};
  }
  return palette;
}

// On false `trans` is untouched and the caller keeps RGBA.
bool tiff_lib_alpha_per_index(const tiff_lib_layout& l, const std::vector<png_bytep>& pairs,
                              std::vector<png_byte>* trans) {
  const uint32_t maxval = (uint32_t{1} << l.bits) - 1;
  std::vector<int> alpha(map_size(l), -1);  // -1: index not seen
  for (png_bytep row : pairs)
    for (uint32_t x = 0; x < l.width; ++x) {
      int& seen = alpha[row[2 * x]];
      const int a = row[2 * x + 1];
      if (seen < 0) seen = a;
      if (seen != a) return false;
    }
  size_t used = 0;
  // PNG takes indices beyond the end of tRNS as opaque, so the table stops after the last one that
  // is not: alphas 255, 0, 255 give two entries, and all opaque gives none.
  for (size_t i = 0; i < alpha.size(); ++i)
    if (alpha[i] >= 0 && static_cast<uint32_t>(alpha[i]) != maxval) used = i + 1;
  trans->assign(used, 255);
  for (size_t i = 0; i < used; ++i)
    if (alpha[i] >= 0) (*trans)[i] = static_cast<png_byte>(scale(static_cast<uint32_t>(alpha[i]), maxval, 255));
  return true;
}

void tiff_lib_expand_indexed(const tiff_lib_layout& l, const uint8_t* pairs, png_bytep row) {
  const uint32_t maxval = (uint32_t{1} << l.bits) - 1;
  const uint32_t top = l.png_depth == 8 ? 255 : 65535;
  for (uint32_t x = 0; x < l.width; ++x) {
    const uint32_t index = pairs[2 * x], a = pairs[2 * x + 1];
    if (l.png_color_type == PNG_COLOR_TYPE_PALETTE) {
      row[x] = static_cast<png_byte>(index);
      continue;
    }
    for (unsigned c = 0; c < 3; ++c) put(row, size_t{x} * 4 + c, map_value(l, c, index, l.png_depth), l.png_depth);
    put(row, size_t{x} * 4 + 3, scale(a, maxval, top), l.png_depth);
  }
}

// Works in place and stops at the first inexact pixel, leaving earlier ones already converted, so
// the rows are unusable after false.
bool tiff_lib_unassociate(const tiff_lib_layout& l, png_bytepp rows) {
  const uint64_t top = l.png_depth == 8 ? 255 : 65535;
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      // Colour channels, then the alpha: a palette's colour is expanded by now.
      const unsigned colours = static_cast<unsigned>(l.png_channels - 1);
      const size_t first = size_t{x} * static_cast<size_t>(l.png_channels);
      const uint64_t a = get(rows[y], first + colours, l.png_depth);
      for (unsigned c = 0; c < colours; ++c) {
        const uint64_t premultiplied = get(rows[y], first + c, l.png_depth);
        uint64_t straight = 0;
        if (a == 0) {
          if (premultiplied != 0) return false;
        } else {
          // With 8 bits, colour 10 under alpha 51 gives exactly 50, but 64 under 128 leaves a
          // remainder and is refused. Colour above alpha would exceed `top`.
          if (premultiplied * top % a != 0 || premultiplied > a) return false;
          straight = premultiplied * top / a;
        }
        put(rows[y], first + c, static_cast<uint32_t>(straight), l.png_depth);
      }
    }
  return true;
}
