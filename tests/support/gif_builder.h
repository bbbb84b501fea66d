// Builds GIF files block by block, so that each fixture shows exactly the
// case it tests.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// "GIF89a", the logical screen descriptor and the global table (colours as
// 0xRRGGBB; none when empty; padded with black to a power of two).
std::string gif_header(uint16_t width, uint16_t height, const std::vector<uint32_t>& global_table,
                       uint8_t background = 0);

// The data split into sub-blocks of at most `block` bytes, then the empty one.
std::string gif_sub_blocks(const std::string& data, size_t block = 255);

// Codes packed least significant bit first, each with its own width.
std::string gif_pack_codes(const std::vector<std::pair<int, int>>& codes);

// LZW data that a decoder turns into `pixels`: a clear code, every pixel as
// a literal code at the width the decoder expects, the end code.
std::string gif_lzw_literals(const std::vector<int>& pixels, int min_code_size);

struct gif_image_fields {
  uint16_t left = 0, top = 0, width = 1, height = 1;
  bool interlaced = false;
  std::vector<uint32_t> local_table;  // none when empty
  int min_code_size = 2;
};

// An image descriptor, its local table, the code size byte and `data`
// (already split into sub-blocks).
std::string gif_image(const gif_image_fields& fields, const std::string& data);

// An image whose pixels (in storage order) are encoded as literals.
std::string gif_literal_image(const gif_image_fields& fields, const std::vector<int>& pixels);

// A graphic control extension with the transparency flag and index.
std::string gif_control(bool transparent, uint8_t index);

// A graphic control extension: disposal method (0-7), delay in hundredths
// of a second, transparent index (none when negative).
std::string gif_graphic_control(int disposal, uint16_t delay, int transparent = -1);

// A NETSCAPE2.0 application extension with the loop count (0: forever).
std::string gif_loop(uint16_t count);

// LZW data as an encoder writes it: the longest known string at each step,
// the table cleared when it is full.
std::string gif_lzw_compress(const std::vector<int>& pixels, int min_code_size);

// An image whose pixels (in storage order) are LZW compressed.
std::string gif_compressed_image(const gif_image_fields& fields, const std::vector<int>& pixels);

// A 4x2 GIF of four colours, one image.
std::string gif_four_pixels();
