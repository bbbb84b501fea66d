/*
 * Assembles BMP files in memory from little-endian integers, the info header, the palette and the
 * pixels, computing the size and data offset from the real lengths. Field values go in unchecked,
 * so a fixture can carry odd ones.
 */
#include "support/bmp_builder.h"

std::string le16(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

std::string le32(uint32_t v) {
  return std::string{static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                     static_cast<char>(v >> 24)};
}

std::string bmp_info_header(const bmp_header_fields& f) {
  std::string h = le32(f.size);
  if (f.size == 12) {
    h += le16(static_cast<uint16_t>(f.width)) + le16(static_cast<uint16_t>(f.height)) + le16(1) + le16(f.bit_count);
    return h;
  }
  h += le32(static_cast<uint32_t>(f.width)) + le32(static_cast<uint32_t>(f.height)) + le16(1) + le16(f.bit_count);
  h += le32(f.compression) + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0);
  // A mask is written only if it fits whole: size 40 takes none, 52 the first three, 56 all four.
  for (int i = 0; i < 4 && h.size() + 4 <= f.size; ++i) h += le32(f.masks[i]);
  // Zero-fills a longer header and cuts one shorter than 40 bytes, so the length always equals the
  // size field.
  h.resize(f.size, '\0');
  return h;
}

std::string bmp_file(const bmp_header_fields& fields, const std::string& between, const std::string& pixels) {
  const std::string info = bmp_info_header(fields);
  const uint32_t offset = static_cast<uint32_t>(14 + info.size() + between.size());
  return "BM" + le32(static_cast<uint32_t>(offset + pixels.size())) + le32(0) + le32(offset) + info + between + pixels;
}

std::string bmp_palette(std::initializer_list<uint32_t> colors, bool os2) {
  std::string out;
  for (uint32_t c : colors) {
    out += static_cast<char>(c & 0xFF);
    out += static_cast<char>((c >> 8) & 0xFF);
    out += static_cast<char>((c >> 16) & 0xFF);
    if (!os2) out += '\0';
  }
  return out;
}

std::string bmp_grey_square(int32_t size, char value) {
  bmp_header_fields fields;
  fields.width = fields.height = size;
  std::string palette;
  for (uint32_t i = 0; i < 256; ++i) palette += bmp_palette({i * 0x010101});
  // Rows are padded to a multiple of four bytes: size 5 gives (5 + 3) / 4 * 4 = 8.
  const size_t row = (static_cast<size_t>(size) + 3) / 4 * 4;
  return bmp_file(fields, palette, std::string(row * static_cast<size_t>(size), value));
}
