#include <cstring>
#include <new>
#include <vector>

#include "import/fill_limit.h"
#include "import/imgport.h"
#include "import/pnm_format.h"

namespace {

// Bits needed for samples up to `maxval`: the smallest v >= 1 with
// 2^v - 1 >= maxval.
int pnm_precision(uint32_t maxval) {
  int v = 1;
  while (v < 32 && ((uint64_t{1} << v) - 1) < maxval) ++v;
  return v;
}

// Records the sample precision where libpng could not recover it itself:
// grey at 1, 2 or 4 bits is reduced to that depth exactly, so only other
// depths, and every depth below 8 or 16 in RGB, get an sBIT chunk.
void pnm_store_precision(png_structp png_ptr, png_infop info_ptr, const pnm_header& header) {
  const int v = pnm_precision(header.maxval);
  if ((uint64_t{1} << v) - 1 != header.maxval) {
    png_warning(png_ptr, "Possibly inexact sample conversion from PNM to PNG");
    return;
  }
  if (v % 8 == 0 || (header.depth == 1 && 8 % v == 0)) return;
  png_color_8 sig_bit{};
  sig_bit.red = sig_bit.green = sig_bit.blue = sig_bit.gray = static_cast<png_byte>(v);
  png_set_sBIT(png_ptr, info_ptr, &sig_bit);
}

// Raw samples already at the PNG range are read straight into the rows.
// Returns false at the first short row, which is left zero.
bool pnm_read_raw_rows(png_bytepp rows, png_uint_32 height, size_t row_size, std::FILE* stream) {
  for (png_uint_32 y = 0; y < height; ++y) {
    if (std::fread(rows[y], 1, row_size, stream) != row_size) {
      std::memset(rows[y], 0, row_size);
      return false;
    }
  }
  return true;
}

// Every other case: samples through a row buffer, scaled to 8 or 16 bits.
// Returns false at the first incomplete row, which is left zero.
bool pnm_read_scaled_rows(const pnm_header& header, png_bytepp rows, int bit_depth, std::vector<uint32_t>& values,
                          bool* overflow, std::FILE* stream) {
  const size_t count = values.size();
  const uint32_t top = bit_depth == 8 ? 255 : 65535;
  const uint64_t maxval = header.maxval;
  for (png_uint_32 y = 0; y < header.height; ++y) {
    if (pnm_read_samples(header, values.data(), 1, stream) < 1) return false;
    png_bytep out = rows[y];
    for (size_t i = 0; i < count; ++i) {
      const uint32_t s = values[i];
      uint32_t v;
      if (s > maxval) {
        v = top;
        *overflow = true;
      } else if (maxval == top) {
        v = s;
      } else {
        v = static_cast<uint32_t>((s * uint64_t{top} + maxval / 2) / maxval);
      }
      if (bit_depth == 8) {
        *out++ = static_cast<png_byte>(v);
      } else {
        *out++ = static_cast<png_byte>(v >> 8);
        *out++ = static_cast<png_byte>(v);
      }
    }
  }
  return true;
}

// The part of the PNG rows (`image_bytes`) that the rest of the file can
// fill: raw samples take their bytes, PBM rows a bit per pixel from a new
// byte, plain PBM a character per pixel, and other plain samples a digit and
// a separator each.
uint64_t pnm_fillable(const pnm_header& header, uint64_t image_bytes, std::FILE* stream) {
  const uint64_t left = imgport_bytes_left(stream);
  if (left == UINT64_MAX) return image_bytes;
  const uint64_t samples = uint64_t{header.width} * header.height * header.depth;
  switch (header.format) {
    case 1: return imgport_fillable(image_bytes, samples, left);
    case 2:
    case 3: return imgport_fillable(image_bytes, samples, left / 2 + 1);
    case 4: return imgport_fillable(image_bytes, (uint64_t{header.width} + 7) / 8 * header.height, left);
    default: return imgport_fillable(image_bytes, samples * (header.maxval < 256 ? 1 : 2), left);
  }
}

// Bytes after the image: blanks are allowed after plain data, nothing after
// raw data.
bool pnm_has_extra_data(const pnm_header& header, std::FILE* stream) {
  const int c = header.format <= 3 ? pnm_skip_blank(stream) : std::getc(stream);
  if (c == EOF) return false;
  std::ungetc(c, stream);
  return true;
}

}  // namespace

int imgport_read_pnm(png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
  pnm_header header;
  if (pnm_read_header(&header, stream) != 1) return 0;
  if (header.width > 0x3FFFFFFFu / header.depth) png_error(png_ptr, "Can't handle exceedingly large PNM dimensions");
  if (header.maxval > 65535) png_error(png_ptr, "Can't handle PNM samples larger than 16 bits");

  const int bit_depth = header.maxval < 256 ? 8 : 16;
  png_set_IHDR(png_ptr, info_ptr, header.width, header.height, bit_depth,
               header.depth == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  pnm_store_precision(png_ptr, info_ptr, header);
  const uint64_t image_bytes = uint64_t{png_get_rowbytes(png_ptr, info_ptr)} * header.height;
  imgport_check_fill(png_ptr, image_bytes, pnm_fillable(header, image_bytes, stream));
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr);

  bool complete;
  bool overflow = false;
  if (header.format >= 5 && (header.maxval == 255 || header.maxval == 65535)) {
    const size_t row_size = static_cast<size_t>(header.width) * header.depth * static_cast<size_t>(bit_depth / 8);
    complete = pnm_read_raw_rows(rows, header.height, row_size, stream);
  } else {
    std::vector<uint32_t> values;
    try {
      values.resize(static_cast<size_t>(header.width) * header.depth);
    } catch (const std::bad_alloc&) {
      png_error(png_ptr, "Out of memory");
    }
    complete = pnm_read_scaled_rows(header, rows, bit_depth, values, &overflow, stream);
  }
  if (overflow) png_warning(png_ptr, "Overflow in PNM samples");
  if (!complete) png_error(png_ptr, "Error in PNM image file");

  if (pnm_has_extra_data(header, stream)) png_warning(png_ptr, "Extraneous data found after PNM image");
  return 1;
}
