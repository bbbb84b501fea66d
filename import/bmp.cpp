// BMP files: the OS/2 1.x form (12-byte header) and the Windows forms
// (headers of 40 bytes and more), palette and true-colour pixels,
// run-length encoding, bit-field masks and embedded PNG data.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "import/bmp_rows.h"
#include "import/fill_limit.h"
#include "import/imgport.h"

namespace {

// Of a longer header only this much is read; it holds every mask.
constexpr uint32_t BMP_MAX_HEADER = 124;
constexpr uint32_t BMP_FILE_HEADER = 14;

uint32_t le16(const png_byte* p) { return p[0] | (uint32_t(p[1]) << 8); }
uint32_t le32(const png_byte* p) {
  return p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The length of one stored row, a multiple of 4 bytes, or 0 when it does
// not fit 32 bits.
uint32_t bmp_stride(uint32_t width, uint32_t bit_count) {
  if (bit_count <= 8) {
    const uint32_t per_word = 32 / bit_count;
    return (width / per_word + (width % per_word != 0)) * 4;
  }
  uint32_t stride = 0;
  if (bit_count == 16) stride = (2 * width + 3) & ~3u;
  if (bit_count == 24) stride = (3 * width + 3) & ~3u;
  if (bit_count == 32) stride = 4 * width;
  // The 32-bit products wrap for huge widths; a wrapped stride is always
  // too short for the pixels it should hold.
  if (stride / width < bit_count / 8) return 0;
  return stride;
}

bool bit_count_allowed(uint32_t compression, uint32_t bit_count) {
  switch (compression) {
    case BMP_RGB:
      return bit_count == 1 || bit_count == 2 || bit_count == 4 || bit_count == 8 || bit_count == 16 ||
             bit_count == 24 || bit_count == 32;
    case BMP_RLE8: return bit_count == 8;
    case BMP_RLE4: return bit_count == 4;
    case BMP_BITFIELDS: return bit_count == 16 || bit_count == 32;
    default: return false;
  }
}

// libpng allocates the rows of the embedded image itself, so its header is
// judged first: a deflate stream yields at most 1032 bytes per byte.
void bmp_check_embedded_png(png_structp png_ptr, std::FILE* stream) {
  const off_t here = ftello(stream);
  if (here < 0) return;
  png_byte head[8 + 8 + 13];
  const size_t got = std::fread(head, 1, sizeof head, stream);
  const uint64_t left = imgport_bytes_left(stream);
  fseeko(stream, here, SEEK_SET);
  const png_byte* chunk = got > 0 && head[0] == 0 ? head : head + 8;
  if (got < static_cast<size_t>(chunk - head) + 21 || std::memcmp(chunk + 4, "IHDR", 4) != 0 || left == UINT64_MAX)
    return;
  const png_byte* ihdr = chunk + 8;
  const uint64_t width = png_get_uint_32(ihdr), height = png_get_uint_32(ihdr + 4);
  const uint64_t depth = ihdr[8];
  static const uint64_t channels_of[7] = {1, 0, 3, 1, 2, 0, 4};
  const uint64_t channels = ihdr[9] <= 6 ? channels_of[ihdr[9]] : 0;
  // Anything else libpng refuses by itself.
  if (width == 0 || height == 0 || width > PNG_UINT_31_MAX || height > PNG_UINT_31_MAX || channels == 0 || depth == 0 ||
      depth > 16)
    return;
  const uint64_t image_bytes = imgport_mul_sat((width * channels * depth + 7) / 8, height);
  imgport_check_fill(png_ptr, image_bytes, std::min(image_bytes, imgport_mul_sat(left, 1032)));
}

// The pixel data is a whole PNG datastream, which libpng reads on its own
// from the stream, past the engine's read callback.
int bmp_read_embedded_png(png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
  bmp_check_embedded_png(png_ptr, stream);
  const int c = std::getc(stream);
  if (c != EOF) std::ungetc(c, stream);
  // A datastream starting with a zero byte is taken to be one without the
  // signature, beginning with the IHDR chunk's length.
  if (c == 0) png_set_sig_bytes(png_ptr, 8);
  png_set_read_fn(png_ptr, stream, nullptr);
  png_read_png(png_ptr, info_ptr, PNG_TRANSFORM_IDENTITY, nullptr);
  return 1;
}

// The part of the rows (`image_bytes`) that the pixel data from
// `data_offset` to the end of the file can fill. Stored rows take their
// bytes. A run-length command of two bytes fills at most the rest of one
// row (a run, or an end of line that zeroes it); what deltas and an early
// end of bitmap skip is not counted as filled.
uint64_t bmp_fillable(uint64_t image_bytes, uint32_t stride, uint32_t height, uint32_t compression,
                      uint32_t data_offset, std::FILE* stream) {
  const uint64_t size = imgport_file_size(stream);
  if (size == UINT64_MAX) return image_bytes;
  const uint64_t data = size > data_offset ? size - data_offset : 0;
  const uint64_t stored = uint64_t{stride} * height;
  if (compression == BMP_RLE8 || compression == BMP_RLE4)
    return imgport_fillable(image_bytes, stored, imgport_mul_sat(data / 2 + 1, stride));
  return imgport_fillable(image_bytes, stored, data);
}

}  // namespace

int imgport_read_bmp(png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
  // The header bytes, indexed by file offset.
  png_byte head[BMP_FILE_HEADER + BMP_MAX_HEADER + 16] = {};
  if (std::fread(head, 1, 18, stream) != 18) return 0;
  const uint32_t data_offset = le32(head + 10);
  const uint32_t full_header = le32(head + 14);
  if (data_offset > 0x7FFFFFFF || full_header > 0x7FFFFFFF) return 0;
  if (full_header != 12 && full_header < 40) return 0;
  if (data_offset < BMP_FILE_HEADER + full_header) return 0;

  uint32_t header = full_header < BMP_MAX_HEADER ? full_header : BMP_MAX_HEADER;
  if (std::fread(head + 18, 1, header - 4, stream) != header - 4) return 0;
  if (full_header > header && std::fseek(stream, full_header - header, SEEK_CUR) != 0) return 0;
  uint32_t palette_area = data_offset - BMP_FILE_HEADER - full_header;

  uint32_t width, height, bit_count, compression;
  bool top_down = false;
  if (full_header == 12) {
    width = le16(head + 18);
    height = le16(head + 20);
    bit_count = le16(head + 24);
    compression = BMP_RGB;
  } else {
    const int32_t signed_width = static_cast<int32_t>(le32(head + 18));
    const int32_t signed_height = static_cast<int32_t>(le32(head + 22));
    width = signed_width <= 0 ? 0 : static_cast<uint32_t>(signed_width);
    height = static_cast<uint32_t>(signed_height);
    if (signed_height < 0) {
      height = 0u - height;
      top_down = true;
    }
    bit_count = le16(head + 28);
    compression = le32(head + 30);
  }

  // A plain 40-byte header of a bit-field image is followed by its masks.
  if (full_header == 40 && compression == BMP_BITFIELDS) {
    const uint32_t extra = palette_area < 16 ? palette_area : 16;
    if (std::fread(head + BMP_FILE_HEADER + 40, 1, extra, stream) != extra) return 0;
    header += extra;
    palette_area -= extra;
  }

  uint32_t mask_bits[4] = {0, 0, 0, 0};
  if (bit_count > 8) {
    if (compression == BMP_RGB && bit_count == 16) {
      mask_bits[0] = 0x7C00;
      mask_bits[1] = 0x03E0;
      mask_bits[2] = 0x001F;
      compression = BMP_BITFIELDS;
    } else if (compression == BMP_RGB) {
      mask_bits[0] = 0xFF0000;
      mask_bits[1] = 0x00FF00;
      mask_bits[2] = 0x0000FF;
    } else if (compression == BMP_BITFIELDS) {
      if (header < 52) png_error(png_ptr, "Missing color mask in BMP file");
      mask_bits[0] = le32(head + 54);
      mask_bits[1] = le32(head + 58);
      mask_bits[2] = le32(head + 62);
    }
    // 24-bit pixels have no room for alpha, so an alpha mask in their header
    // means nothing.
    if (header >= 56 && bit_count != 24) mask_bits[3] = le32(head + 66);
  }

  if (compression == BMP_JPEG) png_error(png_ptr, "JPEG-compressed BMP files are not supported");
  if (compression == BMP_PNG) return bmp_read_embedded_png(png_ptr, info_ptr, stream);
  if (compression > BMP_PNG) png_error(png_ptr, "Unsupported compression method in BMP file");
  if (!bit_count_allowed(compression, bit_count)) bit_count = 0;

  if (width == 0 || height == 0) png_error(png_ptr, "Invalid image dimensions in BMP file");
  if (bit_count == 0) png_error(png_ptr, "Invalid pixel depth in BMP file");
  const uint32_t stride = bmp_stride(width, bit_count);
  if (stride == 0) png_error(png_ptr, "Exceedingly large image dimensions in BMP file");

  const uint32_t entry_size = full_header == 12 ? 3 : 4;
  uint32_t palette_entries = palette_area / entry_size;
  if (palette_entries > 256) palette_entries = 256;

  bmp_mask masks[4];
  if (bit_count <= 8) {
    const int color_type = palette_entries > 0 ? PNG_COLOR_TYPE_PALETTE : PNG_COLOR_TYPE_GRAY;
    png_set_IHDR(png_ptr, info_ptr, width, height, static_cast<int>(bit_count), color_type, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  } else {
    const int color_type = mask_bits[3] != 0 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    png_set_IHDR(png_ptr, info_ptr, width, height, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    for (int i = 0; i < 4; ++i) masks[i] = {bmp_mask_shift(mask_bits[i]), bmp_mask_width(mask_bits[i])};
    // An alpha mask that cannot be decoded is refused like a colour mask:
    // dropping it would lose the transparency silently.
    if (masks[0].width == 0 || masks[1].width == 0 || masks[2].width == 0 || (mask_bits[3] != 0 && masks[3].width == 0))
      png_error(png_ptr, "Invalid color mask in BMP file");
    if (masks[0].width != 8 || masks[1].width != 8 || masks[2].width != 8 ||
        (masks[3].width != 0 && masks[3].width != 8)) {
      png_color_8 sig_bit{};
      sig_bit.red = static_cast<png_byte>(masks[0].width);
      sig_bit.green = static_cast<png_byte>(masks[1].width);
      sig_bit.blue = static_cast<png_byte>(masks[2].width);
      sig_bit.alpha = static_cast<png_byte>(masks[3].width);
      png_set_sBIT(png_ptr, info_ptr, &sig_bit);
    }
  }

  uint32_t palette_read = 0;
  if (bit_count <= 8 && palette_entries > 0) {
    png_color palette[256];
    png_byte entry[4];
    while (palette_read < palette_entries && std::fread(entry, 1, entry_size, stream) == entry_size) {
      palette[palette_read].red = entry[2];
      palette[palette_read].green = entry[1];
      palette[palette_read].blue = entry[0];
      ++palette_read;
    }
    // Entries beyond what the pixel depth can address are never used, and
    // libpng refuses a palette longer than 2^depth.
    const uint32_t usable = 1u << bit_count;
    const uint32_t stored = palette_read < usable ? palette_read : usable;
    if (stored > 0) png_set_PLTE(png_ptr, info_ptr, palette, static_cast<int>(stored));
    if (palette_read < palette_entries) png_error(png_ptr, "Error reading color palette in BMP file");
  }

  const uint64_t image_bytes = uint64_t{std::max<size_t>(png_get_rowbytes(png_ptr, info_ptr), stride)} * height;
  imgport_check_fill(png_ptr, image_bytes, bmp_fillable(image_bytes, stride, height, compression, data_offset, stream));
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr, stride);

  const uint32_t palette_left = palette_area - palette_read * entry_size;
  if (palette_left > 0) std::fseek(stream, palette_left, SEEK_CUR);

  const uint32_t complete = top_down ? bmp_read_rows(rows, 0, 1, height, stride, compression, stream)
                                     : bmp_read_rows(rows, height - 1, -1, height, stride, compression, stream);
  if (bit_count > 8) bmp_expand_pixels(rows, width, height, static_cast<int>(bit_count), masks);
  if (complete != height) png_error(png_ptr, "Error reading BMP file");
  return 1;
}
