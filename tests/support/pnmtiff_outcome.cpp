/*
 * Runs a reader on a fresh read structure and temporary stream, then copies the state left behind
 * into a plain value, since structure and stream are destroyed on return. The copying follows a
 * thrown trsf_error just as it follows success.
 */
#include "support/pnmtiff_outcome.h"

#include "engine/trap.h"
#include "support/png_reader.h"

reader_outcome run_format_reader(imgport_reader reader, const std::string& bytes) {
  reader_outcome out;
  test_png_reader png;
  memory_stream stream(bytes);
  try {
    out.result = reader(png.png_ptr, png.info_ptr, stream.file);
  } catch (const trsf_error& e) {
    // An empty error means that nothing was thrown, so an empty message has to be replaced.
    out.error = e.message.empty() ? "(empty message)" : e.message;
  }
  out.stream_position = std::ftell(stream.file);
  out.warnings = png.warnings;
  // Field by field: png_get_IHDR would check the header again, and a header
  // that libpng refused is still stored.
  out.width = png_get_image_width(png.png_ptr, png.info_ptr);
  out.height = png_get_image_height(png.png_ptr, png.info_ptr);
  out.bit_depth = png_get_bit_depth(png.png_ptr, png.info_ptr);
  // A depth of 0 means that no header was set; color_type then stays -1, because 0 is a real type,
  // gray.
  if (out.bit_depth != 0) out.color_type = png_get_color_type(png.png_ptr, png.info_ptr);
  png_color_8p sbit = nullptr;
  if (png_get_sBIT(png.png_ptr, png.info_ptr, &sbit) != 0) {
    out.has_sbit = true;
    out.sbit = *sbit;
  }
  out.has_rows = png_get_valid(png.png_ptr, png.info_ptr, PNG_INFO_IDAT) != 0;
  png_bytepp rows = png_get_rows(png.png_ptr, png.info_ptr);
  if (out.has_rows && rows != nullptr) {
    const size_t row_size = png_get_rowbytes(png.png_ptr, png.info_ptr);
    for (png_uint_32 y = 0; y < out.height; ++y)
      out.rows.emplace_back(reinterpret_cast<const char*>(rows[y]), row_size);
  }
  return out;
}

std::vector<unsigned> row_samples(const reader_outcome& outcome, size_t row) {
  std::vector<unsigned> samples;
  const std::string& bytes = outcome.rows.at(row);
  // At 16 bits, bytes 12 34 (hex) make 0x1234, or 4660; below 8 bits a value is a whole packed
  // byte, not a pixel.
  for (size_t i = 0; i < bytes.size(); i += outcome.bit_depth == 16 ? 2 : 1) {
    unsigned v = static_cast<unsigned char>(bytes[i]);
    if (outcome.bit_depth == 16) v = v << 8 | static_cast<unsigned char>(bytes[i + 1]);
    samples.push_back(v);
  }
  return samples;
}
