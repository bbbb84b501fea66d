/*
 * Assembles PNG files from strings of raw bytes and takes them apart again. png_chunk frames a
 * chunk with its length and CRC, png_ihdr and make_png build on it, and png_chunks reads the same
 * framing back. Header values, rows and extra chunks are not checked against each other, so
 * malformed files can be built too.
 */
#include "support/png_builder.h"

#include <zlib.h>

#include <stdexcept>

std::string be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                     static_cast<char>(v)};
}

std::string be16(uint16_t v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v)}; }

static uint32_t read_be32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

std::string png_chunk(const std::string& type, const std::string& data, bool bad_crc) {
  const std::string body = type + data;
  // The CRC covers type and data but not the length. Flipping one bit of it is enough to guarantee
  // a mismatch.
  uint32_t crc =
      static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  if (bad_crc) crc ^= 1;
  return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
}

std::string png_signature() { return std::string("\x89PNG\r\n\x1a\n", 8); }

std::string png_ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace) {
  std::string data = be32(width) + be32(height);
  data += static_cast<char>(bit_depth);
  data += static_cast<char>(color_type);
  // The two zero bytes are the compression and filter methods, for which PNG defines no other
  // value.
  data += '\0';
  data += '\0';
  data += static_cast<char>(interlace);
  return png_chunk("IHDR", data);
}

std::string zlib_compress(const std::string& raw, int level) {
  // compressBound gives the worst case; compress2 then stores the real length in `size`, to which
  // the string is cut.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), level) != Z_OK)
    throw std::runtime_error("compress2 failed");
  out.resize(size);
  return out;
}

std::string png_idat_data(const std::vector<std::string>& rows) {
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  return zlib_compress(raw);
}

std::string make_png(uint32_t width, uint32_t height, int bit_depth, int color_type,
                     const std::vector<std::string>& rows, const std::string& before_idat,
                     const std::string& after_idat, size_t idat_split) {
  std::string file = png_signature() + png_ihdr(width, height, bit_depth, color_type) + before_idat;
  const std::string data = png_idat_data(rows);
  // The step must not be zero or the loop would not advance. With 10 bytes and a split of 4, the
  // chunks hold 4, 4 and 2 bytes.
  if (idat_split == 0) idat_split = data.size();
  for (size_t at = 0; at < data.size(); at += idat_split) file += png_chunk("IDAT", data.substr(at, idat_split));
  return file + after_idat + png_chunk("IEND", "");
}

// The signature is skipped unchecked, and a chunk with a wrong CRC is still returned, with crc_ok
// false. The 12 bytes counted below are a chunk's length, type and CRC fields.
std::vector<png_chunk_view> png_chunks(const std::string& file) {
  std::vector<png_chunk_view> chunks;
  size_t at = 8;
  while (at + 12 <= file.size()) {
    const uint32_t length = read_be32(file, at);
    if (at + 12 + length > file.size()) break;
    const std::string body = file.substr(at + 4, 4 + length);
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    chunks.push_back({body.substr(0, 4), body.substr(4), crc == read_be32(file, at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}
