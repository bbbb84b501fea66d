/*
 * Runs one reader on bytes held in a memory stream and copies what it left in the libpng
 * structures into a plain struct that tests can inspect. Collection goes on after a caught error,
 * so a partly stored header or image shows up too. The helpers below turn the stored rows into
 * numbers: one unpacks small samples, one builds RGBA from them, and one handles 16-bit samples.
 */
#include "support/import_outcome.h"

#include <stdexcept>

#include "engine/trap.h"
#include "support/png_reader.h"

imported_image import_with(imgport_reader reader, const std::string& bytes) {
  imported_image out;
  test_png_reader png;
  memory_stream stream(bytes);
  try {
    out.result = reader(png.png_ptr, png.info_ptr, stream.file);
  } catch (const trsf_error& e) {
    // An empty message is replaced, so that a non-empty error string always marks a caught
    // failure. Exceptions of other types pass through to the test.
    out.error = e.message.empty() ? "(empty message)" : e.message;
  }
  out.stream_position = std::ftell(stream.file);
  out.warnings = png.warnings;
  png_structp p = png.png_ptr;
  png_infop i = png.info_ptr;
  // Field by field: png_get_IHDR would check the header again, and a header
  // that libpng refused is still stored.
  out.width = png_get_image_width(p, i);
  out.height = png_get_image_height(p, i);
  out.bit_depth = png_get_bit_depth(p, i);
  // A depth of 0 means no header was stored; colour type and interlace then keep their -1.
  if (out.bit_depth != 0) {
    out.color_type = png_get_color_type(p, i);
    out.interlace = png_get_interlace_type(p, i);
  }
  png_colorp palette = nullptr;
  int num_palette = 0;
  if (png_get_PLTE(p, i, &palette, &num_palette)) {
    out.has_palette = true;
    out.palette.assign(palette, palette + num_palette);
  }
  png_bytep trans = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  // For grey and RGB images libpng reports a single transparent colour and a null alpha array, so
  // only palette alphas are copied.
  if (png_get_tRNS(p, i, &trans, &num_trans, &trans_color) && trans != nullptr)
    out.trans.assign(trans, trans + num_trans);
  png_color_8p sbit = nullptr;
  if (png_get_sBIT(p, i, &sbit)) {
    out.has_sbit = true;
    out.sbit = *sbit;
  }
  out.has_rows = png_get_valid(p, i, PNG_INFO_IDAT) != 0;
  png_bytepp rows = png_get_rows(p, i);
  if (out.has_rows && rows != nullptr) {
    const size_t row_bytes = png_get_rowbytes(p, i);
    for (png_uint_32 y = 0; y < out.height; ++y)
      out.rows.emplace_back(reinterpret_cast<const char*>(rows[y]), row_bytes);
  }
  return out;
}

std::vector<int> imported_samples(const imported_image& image, png_uint_32 row) {
  const std::string& bytes = image.rows.at(row);
  std::vector<int> out;
  if (image.bit_depth == 8) {
    for (char c : bytes) out.push_back(static_cast<uint8_t>(c));
    return out;
  }
  // Unpacks from the high bits down: at depth 2 the byte 0x1B gives 0, 1, 2, 3. Padding at the
  // row's end is unpacked as well, so a row of width 5 at depth 2 gives 8 samples; callers must go
  // by the image width.
  const int per_byte = 8 / image.bit_depth;
  const int mask = (1 << image.bit_depth) - 1;
  for (char c : bytes)
    for (int k = 0; k < per_byte; ++k)
      out.push_back((static_cast<uint8_t>(c) >> (8 - image.bit_depth * (k + 1))) & mask);
  return out;
}

std::vector<uint32_t> imported_rgba(const imported_image& image) {
  if (image.bit_depth > 8) throw std::runtime_error("16-bit samples are not expected here");
  std::vector<uint32_t> out;
  const int max = (1 << image.bit_depth) - 1;
  for (png_uint_32 y = 0; y < image.height; ++y) {
    const std::vector<int> s = imported_samples(image, y);
    const auto sample = [&s](size_t i) { return static_cast<uint32_t>(s[i]); };
    for (png_uint_32 x = 0; x < image.width; ++x) {
      uint32_t r, g, b, a = 255;
      switch (image.color_type) {
        // Scales to 0..255 by the largest sample value: at depth 2, a 2 becomes 2 * 255 / 3 = 170.
        case PNG_COLOR_TYPE_GRAY: r = g = b = static_cast<uint32_t>(s[x] * 255 / max); break;
        case PNG_COLOR_TYPE_PALETTE: {
          const size_t index = static_cast<size_t>(s[x]);
          if (index >= image.palette.size()) throw std::runtime_error("pixel index beyond the palette");
          r = image.palette[index].red;
          g = image.palette[index].green;
          b = image.palette[index].blue;
          // The alpha list may be shorter than the palette; entries past its end stay opaque.
          if (index < image.trans.size()) a = image.trans[index];
          break;
        }
        case PNG_COLOR_TYPE_RGB: r = sample(3 * x), g = sample(3 * x + 1), b = sample(3 * x + 2); break;
        case PNG_COLOR_TYPE_RGB_ALPHA:
          r = sample(4 * x), g = sample(4 * x + 1), b = sample(4 * x + 2), a = sample(4 * x + 3);
          break;
        default: throw std::runtime_error("unexpected colour type");
      }
      out.push_back((r << 24) | (g << 16) | (b << 8) | a);
    }
  }
  return out;
}

std::vector<unsigned> row_samples(const imported_image& image, size_t row) {
  std::vector<unsigned> samples;
  const std::string& bytes = image.rows.at(row);
  // Samples below 8 bits stay packed here, one number per byte, unlike in imported_samples. At 16
  // bits the high byte comes first: 12 34 gives 0x1234.
  for (size_t i = 0; i < bytes.size(); i += image.bit_depth == 16 ? 2 : 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]);
    if (image.bit_depth == 16) v = v << 8 | static_cast<unsigned char>(bytes[i + 1]);
    samples.push_back(v);
  }
  return samples;
}
