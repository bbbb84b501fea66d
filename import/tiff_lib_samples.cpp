#include "import/tiff_lib_samples.h"

#include <cstring>

namespace {

uint32_t sample_at(const uint8_t* src, size_t index, unsigned bits) {
  if (bits == 8) return src[index];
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

void put(png_bytep row, size_t index, uint32_t v, int depth) {
  if (depth == 8) {
    row[index] = static_cast<png_byte>(v);
  } else {
    row[2 * index] = static_cast<png_byte>(v >> 8);  // PNG samples are big-endian
    row[2 * index + 1] = static_cast<png_byte>(v);
  }
}

uint32_t get(png_const_bytep row, size_t index, int depth) {
  return depth == 8 ? row[index] : uint32_t{row[2 * index]} << 8 | row[2 * index + 1];
}

size_t map_size(const tiff_lib_layout& l) { return size_t{1} << l.bits; }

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
    l.map_expanded = !all_small && !all_exact;
    l.png_depth = l.map_expanded ? 16 : 8;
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

uint64_t tiff_lib_packed_bytes(uint64_t count, uint64_t per_pixel, uint64_t bits) {
  return (count * per_pixel * bits + 7) / 8;
}

void tiff_lib_place(const tiff_lib_layout& l, const uint8_t* src, png_bytep row, uint32_t x, uint32_t count,
                    uint16_t plane, uint16_t per_plane) {
  const uint32_t maxval = (uint32_t{1} << l.bits) - 1;
  const uint32_t top = l.png_depth == 8 ? 255 : 65535;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t pixel = size_t{x} + i;
    for (uint16_t s = 0; s < per_plane; ++s) {
      uint32_t v = sample_at(src, size_t{i} * per_plane + s, l.bits);
      const unsigned channel = l.separate ? plane : s;
      if (l.palette) {
        if (!l.map_expanded) {
          row[pixel] = static_cast<png_byte>(v);
        } else {
          for (unsigned c = 0; c < 3; ++c) put(row, pixel * 3 + c, l.map[c][v], 16);
        }
        continue;
      }
      if (l.white_is_zero && channel < l.channels) v = maxval - v;
      // Scaling to the PNG depth: exact for 1, 2, 4, 8 and 16 bits; other
      // depths are spread over the full range as the simple reader does.
      if (maxval != top) v = static_cast<uint32_t>((uint64_t{v} * top + maxval / 2) / maxval);
      put(row, pixel * l.png_channels + channel, v, l.png_depth);
    }
  }
}

std::vector<png_color> tiff_lib_palette(const tiff_lib_layout& l) {
  std::vector<png_color> palette(map_size(l));
  for (size_t i = 0; i < palette.size(); ++i) {
    const uint16_t r = l.map[0][i], g = l.map[1][i], b = l.map[2][i];
    palette[i] = l.map_8bit ? png_color{static_cast<png_byte>(r), static_cast<png_byte>(g), static_cast<png_byte>(b)}
                            : png_color{static_cast<png_byte>(r / 257), static_cast<png_byte>(g / 257),
                                        static_cast<png_byte>(b / 257)};
  }
  return palette;
}

bool tiff_lib_unassociate(const tiff_lib_layout& l, png_bytepp rows) {
  const uint64_t top = l.png_depth == 8 ? 255 : 65535;
  for (uint32_t y = 0; y < l.height; ++y)
    for (uint32_t x = 0; x < l.width; ++x) {
      const size_t first = size_t{x} * l.png_channels;
      const uint64_t a = get(rows[y], first + l.channels, l.png_depth);
      for (unsigned c = 0; c < l.channels; ++c) {
        const uint64_t premultiplied = get(rows[y], first + c, l.png_depth);
        uint64_t straight = 0;
        if (a == 0) {
          if (premultiplied != 0) return false;
        } else {
          if (premultiplied * top % a != 0 || premultiplied > a) return false;
          straight = premultiplied * top / a;
        }
        put(rows[y], first + c, static_cast<uint32_t>(straight), l.png_depth);
      }
    }
  return true;
}
