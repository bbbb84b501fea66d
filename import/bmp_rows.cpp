#include "import/bmp_rows.h"

#include <algorithm>
#include <cstring>

uint32_t bmp_mask_shift(uint32_t mask) {
  if (mask == 0) return 0;
  uint32_t shift = 0;
  while ((mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

uint32_t bmp_mask_width(uint32_t mask) {
  mask >>= bmp_mask_shift(mask);
  uint32_t width = 0;
  while (mask & 1) {
    mask >>= 1;
    ++width;
  }
  // Bits left above the run mean the mask is not contiguous.
  if (mask != 0 || width > 8) return 0;
  return width;
}

namespace {

// Run-length decoding of one image. Positions count pixels (RLE8) or
// nibbles (RLE4) within the stored row, which is `length` pixels long.
struct rle_decoder {
  png_bytepp rows;
  uint32_t first;
  int step;
  uint32_t count;
  uint32_t length;
  bool nibbles;
  std::FILE* stream;

  uint32_t row = 0;  // file-order index of the current row
  uint32_t pos = 0;

  png_bytep current() const { return rows[first + static_cast<int64_t>(step) * row]; }

  // The rows come zero-filled and positions only move forward, so a pixel
  // that is never stored already reads as zero.
  void put(uint32_t at, unsigned value) {
    png_bytep out = current();
    if (!nibbles) {
      out[at] = static_cast<png_byte>(value);
    } else if (at % 2 == 0) {
      out[at / 2] = static_cast<png_byte>((out[at / 2] & 0x0F) | (value << 4));
    } else {
      out[at / 2] = static_cast<png_byte>((out[at / 2] & 0xF0) | (value & 0x0F));
    }
  }

  // Moves on to the next row; true when it was the last.
  bool next_row() {
    ++row;
    pos = 0;
    return row == count;
  }

  // Returns the number of complete rows.
  uint32_t run() {
    while (row < count) {
      const int b1 = std::getc(stream);
      const int b2 = std::getc(stream);
      if (b1 == EOF || b2 == EOF) return row;
      if (b1 > 0) {
        const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(b1), length - pos);
        for (uint32_t k = 0; k < n; ++k)
          put(pos + k, static_cast<unsigned>(!nibbles ? b2 : (k % 2 == 0 ? b2 >> 4 : b2 & 0x0F)));
        pos += n;
      } else if (b2 == 0) {  // end of line
        if (next_row()) {
          // An end-of-bitmap marker may follow the last row's end of line.
          const int c = std::getc(stream);
          if (c == 0) std::getc(stream);
          else if (c != EOF) std::ungetc(c, stream);
          return count;
        }
      } else if (b2 == 1) {  // end of bitmap
        return count;
      } else if (b2 == 2) {  // delta
        const int dx = std::getc(stream);
        const int dy = std::getc(stream);
        if (dy == EOF) return row;
        const uint32_t target = std::min<uint32_t>(pos + static_cast<uint32_t>(dx), length);
        for (int j = 0; j < dy; ++j)
          if (next_row()) return count;
        pos = target;
      } else if (!absolute_run(static_cast<uint32_t>(b2))) {
        return row;
      }
    }
    return count;
  }

  // An absolute run of `asked` pixels; only those that fit the row are
  // taken, the rest of the run is left to be read as commands. False when
  // the data ended.
  bool absolute_run(uint32_t asked) {
    const uint32_t n = std::min(asked, length - pos);
    png_byte bytes[256];
    const uint32_t byte_count = nibbles ? (n + 1) / 2 : n;
    if (std::fread(bytes, 1, byte_count, stream) != byte_count) return false;
    for (uint32_t k = 0; k < n; ++k)
      put(pos + k, !nibbles ? bytes[k] : (k % 2 == 0 ? bytes[k / 2] >> 4 : bytes[k / 2] & 0x0F));
    // Runs are padded to an even number of bytes.
    if (byte_count % 2 == 1) std::getc(stream);
    pos += n;
    return true;
  }
};

}  // namespace

uint32_t bmp_read_rows(png_bytepp rows, uint32_t first, int step, uint32_t count, uint32_t stride, uint32_t compression,
                       std::FILE* stream) {
  if (stride == 0) return 0;
  if (compression == BMP_RLE8 || compression == BMP_RLE4) {
    const bool nibbles = compression == BMP_RLE4;
    rle_decoder decoder{rows, first, step, count, nibbles ? 2 * stride : stride, nibbles, stream};
    return decoder.run();
  }
  for (uint32_t row = 0; row < count; ++row) {
    png_bytep out = rows[first + static_cast<int64_t>(step) * row];
    // A partly read row keeps what was read; the rest stays zero.
    if (std::fread(out, 1, stride, stream) != stride) return row;
  }
  return count;
}

namespace {

// (value * 255 + max / 2) / max: the stored sample scaled to 8 bits.
png_byte scale_sample(uint32_t pixel, const bmp_mask& mask) {
  const uint32_t max = (1u << mask.width) - 1;
  const uint32_t value = (pixel >> mask.shift) & max;
  return static_cast<png_byte>((value * 255 + max / 2) / max);
}

void store_pixel(png_bytep out, uint32_t pixel, const bmp_mask masks[4], bool alpha) {
  out[0] = scale_sample(pixel, masks[0]);
  out[1] = scale_sample(pixel, masks[1]);
  out[2] = scale_sample(pixel, masks[2]);
  if (alpha) out[3] = scale_sample(pixel, masks[3]);
}

}  // namespace

void bmp_expand_pixels(png_bytepp rows, uint32_t width, uint32_t height, int bit_count, const bmp_mask masks[4]) {
  const bool alpha = masks[3].width != 0;
  const size_t channels = alpha ? 4 : 3;
  for (uint32_t y = 0; y < height; ++y) {
    png_bytep row = rows[y];
    if (bit_count == 24) {
      for (uint32_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    } else if (bit_count == 16) {
      // The output is wider than the input: work from the right.
      for (uint32_t x = width; x-- > 0;) {
        const uint32_t pixel = row[2 * x] | (uint32_t(row[2 * x + 1]) << 8);
        store_pixel(row + channels * x, pixel, masks, alpha);
      }
    } else if (bit_count == 32) {
      for (uint32_t x = 0; x < width; ++x) {
        const png_bytep in = row + 4 * x;
        const uint32_t pixel = in[0] | (uint32_t(in[1]) << 8) | (uint32_t(in[2]) << 16) | (uint32_t(in[3]) << 24);
        store_pixel(row + channels * x, pixel, masks, alpha);
      }
    }
  }
}
