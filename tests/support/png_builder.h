// Builds PNG datastreams byte by byte, so that each fixture shows exactly
// the case it tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

std::string be32(uint32_t value);
std::string be16(uint16_t value);

// One chunk: length, type, data and CRC (a wrong CRC when `bad_crc`).
std::string png_chunk(const std::string& type, const std::string& data, bool bad_crc = false);
std::string png_signature();
std::string png_ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace = 0);
std::string zlib_compress(const std::string& raw, int level = 9);

// Raw (unfiltered) rows, each prefixed by filter byte 0 and compressed.
std::string png_idat_data(const std::vector<std::string>& rows);

// A whole PNG file: signature, IHDR, `before_idat` chunks (already built),
// the image data split into IDAT chunks of at most `idat_split` bytes
// (0: one chunk), `after_idat` chunks and IEND.
std::string make_png(uint32_t width, uint32_t height, int bit_depth, int color_type,
                     const std::vector<std::string>& rows, const std::string& before_idat = "",
                     const std::string& after_idat = "", size_t idat_split = 0);

struct png_chunk_view {
  std::string type;
  std::string data;
  bool crc_ok;
};

// Splits a PNG file into its chunks (after the signature); stops at a
// truncated chunk.
std::vector<png_chunk_view> png_chunks(const std::string& file);
