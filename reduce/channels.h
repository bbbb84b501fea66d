// Samples per pixel of a PNG colour type, and the samples of a row.
#pragma once

#include <cstddef>

// 1 for grey and for a palette index, 2 for grey with alpha, 3 for RGB, 4
// for RGB with alpha; 0 for a value that is no colour type.
inline int trsf_channels_of(int color_type) {
  static const int channels[8] = {1, 0, 3, 1, 2, 0, 4, 0};
  return color_type >= 0 && color_type < 8 ? channels[color_type] : 0;
}

// Sample `x` of a row of `depth`-bit samples (1, 2, 4 or 8) packed from the
// most significant bit of each byte, as PNG stores them.
inline unsigned trsf_packed_sample(const unsigned char* row, size_t x, int depth) {
  if (depth == 8) return row[x];
  const size_t bit = x * static_cast<size_t>(depth);
  return (row[bit / 8] >> (8 - depth - static_cast<int>(bit % 8))) & ((1u << depth) - 1);
}

// Sets sample `x` of such a row to `value`, leaving the other bits alone.
inline void trsf_put_packed_sample(unsigned char* row, size_t x, int depth, unsigned value) {
  if (depth == 8) {
    row[x] = static_cast<unsigned char>(value);
    return;
  }
  const size_t bit = x * static_cast<size_t>(depth);
  const int shift = 8 - depth - static_cast<int>(bit % 8);
  const unsigned mask = ((1u << depth) - 1) << shift;
  row[bit / 8] = static_cast<unsigned char>((row[bit / 8] & ~mask) | ((value << shift) & mask));
}

// Sample `x` of a row of `depth`-bit samples, 16 bits (big-endian, as PNG
// stores them) as well as packed ones.
inline unsigned trsf_sample(const unsigned char* row, size_t x, int depth) {
  if (depth == 16) return (static_cast<unsigned>(row[2 * x]) << 8) | row[2 * x + 1];
  return trsf_packed_sample(row, x, depth);
}

// Sets sample `x` of such a row to `value`, leaving the other bits alone.
inline void trsf_put_sample(unsigned char* row, size_t x, int depth, unsigned value) {
  if (depth != 16) {
    trsf_put_packed_sample(row, x, depth, value);
    return;
  }
  row[2 * x] = static_cast<unsigned char>(value >> 8);
  row[2 * x + 1] = static_cast<unsigned char>(value);
}
