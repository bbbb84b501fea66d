/*
 * Produces GIF blocks as strings that a test concatenates in file order: header, extensions,
 * images, then the trailer byte. Image data passes through three stages: pixels become (code,
 * width) pairs, the pairs are packed into bytes, and the bytes are cut into sub-blocks. Both LZW
 * writers follow the growth of the decoder's table, because that growth decides the code width.
 */
#include "support/gif_builder.h"

#include <map>

namespace {

std::string le16s(uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The table size field and the padded entries.
std::pair<int, std::string> color_table(const std::vector<uint32_t>& colors) {
  // Finds the smallest field whose table of 2 << field entries holds all colours: 5 colours give
  // field 2 and 8 entries, the last three black. The field has three bits in the file, so at most
  // 256 colours fit.
  int field = 0;
  while ((2u << field) < colors.size()) ++field;
  std::string out;
  for (size_t i = 0; i < (2u << field); ++i) {
    const uint32_t c = i < colors.size() ? colors[i] : 0;
    out += static_cast<char>(c >> 16);
    out += static_cast<char>(c >> 8);
    out += static_cast<char>(c);
  }
  return {field, out};
}

}  // namespace

std::string gif_header(uint16_t width, uint16_t height, const std::vector<uint32_t>& global_table, uint8_t background) {
  std::string out = "GIF89a" + le16s(width) + le16s(height);
  if (global_table.empty()) return out + '\0' + static_cast<char>(background) + '\0';
  const auto [field, table] = color_table(global_table);
  // The low three bits carry the table size and 0x80 announces the table: four colours give field
  // 1 and the byte 0xF1.
  return out + static_cast<char>(0x80 | 0x70 | field) + static_cast<char>(background) + '\0' + table;
}

// The block size must be 1 to 255, as the length is stored in one byte and 0 would never advance.
// Empty data yields just the terminator.
std::string gif_sub_blocks(const std::string& data, size_t block) {
  std::string out;
  for (size_t at = 0; at < data.size(); at += block) {
    const std::string part = data.substr(at, block);
    out += static_cast<char>(part.size());
    out += part;
  }
  return out + '\0';
}

// New codes enter above the bits still held, and full bytes leave from the bottom. Codes 4, 1, 5
// of three bits each make 4 + (1 << 3) + (5 << 6) = 0x14C, written as 4C 01. A code must fit its
// width, or it would spill into the next one.
std::string gif_pack_codes(const std::vector<std::pair<int, int>>& codes) {
  std::string out;
  uint32_t acc = 0;
  int held = 0;
  for (const auto& [code, width] : codes) {
    acc |= static_cast<uint32_t>(code) << held;
    held += width;
    while (held >= 8) {
      out += static_cast<char>(acc & 0xFF);
      acc >>= 8;
      held -= 8;
    }
  }
  if (held > 0) out += static_cast<char>(acc & 0xFF);
  return out;
}

std::string gif_lzw_literals(const std::vector<int>& pixels, int min_code_size) {
  const int clear = 1 << min_code_size;
  std::vector<std::pair<int, int>> codes;
  int width = 0, next_slot = 0, limit = 0;
  bool first = true;
  auto emit_clear = [&] {
    width = min_code_size + 1;
    codes.push_back({clear, width});
    next_slot = clear + 2;
    limit = 2 * clear;
    first = true;
  };
  emit_clear();
  for (int pixel : pixels) {
    if (next_slot >= 4000) emit_clear();
    codes.push_back({pixel, width});
    // The decoder defines a table entry for every code after the first.
    if (!first && next_slot < 4096) {
      // Counts entries that no code here refers to, since they still widen the codes. With
      // min_code_size 2 the count starts at 6 and the third pixel brings it to 8, so the fourth
      // pixel takes 4 bits.
      ++next_slot;
      if (next_slot >= limit && limit < 4096) {
        limit *= 2;
        ++width;
      }
    }
    first = false;
  }
  codes.push_back({clear + 1, width});
  return gif_pack_codes(codes);
}

std::string gif_image(const gif_image_fields& f, const std::string& data) {
  std::string out = "," + le16s(f.left) + le16s(f.top) + le16s(f.width) + le16s(f.height);
  int flags = f.interlaced ? 0x40 : 0;
  std::string table;
  if (!f.local_table.empty()) {
    const auto [field, entries] = color_table(f.local_table);
    flags |= 0x80 | field;
    table = entries;
  }
  return out + static_cast<char>(flags) + table + static_cast<char>(f.min_code_size) + data;
}

std::string gif_literal_image(const gif_image_fields& fields, const std::vector<int>& pixels) {
  return gif_image(fields, gif_sub_blocks(gif_lzw_literals(pixels, fields.min_code_size)));
}

std::string gif_control(bool transparent, uint8_t index) {
  return std::string("!\xF9\x04", 3) + static_cast<char>(transparent ? 1 : 0) + std::string(2, '\0') +
         static_cast<char>(index) + '\0';
}

std::string gif_graphic_control(int disposal, uint16_t delay, int transparent) {
  // Disposal sits in bits 2 to 4 and transparency in bit 0: disposal 2 with a transparent index
  // gives 9.
  const int flags = ((disposal & 7) << 2) | (transparent >= 0 ? 1 : 0);
  return std::string("!\xF9\x04", 3) + static_cast<char>(flags) + le16s(delay) +
         static_cast<char>(transparent >= 0 ? transparent : 0) + '\0';
}

// The length 16 must match the literal: 3 bytes of introducer, label and size, 11 of identifier,
// then the sub-block's size and its leading 1.
std::string gif_loop(uint16_t count) { return std::string("!\xFF\x0BNETSCAPE2.0\x03\x01", 16) + le16s(count) + '\0'; }

std::string gif_lzw_compress(const std::vector<int>& pixels, int min_code_size) {
  const int clear = 1 << min_code_size;
  std::vector<std::pair<int, int>> codes;
  // Strings as (prefix code, pixel) pairs.
  std::map<std::pair<int, int>, int> table;
  int width = min_code_size + 1, next = clear + 2;
  codes.push_back({clear, width});
  int current = -1;
  for (int pixel : pixels) {
    if (current < 0) {
      current = pixel;
      continue;
    }
    const auto found = table.find({current, pixel});
    if (found != table.end()) {
      current = found->second;
      continue;
    }
    codes.push_back({current, width});
    // The decoder learns this string one code later; its width follows.
    if (next < 4096) {
      // The new string gets the next code, but the decoder adds it only on reading the following
      // code. Hence the test is > and not >=: at width 3, next must reach 9 before the width
      // becomes 4.
      table[{current, pixel}] = next++;
      if (next > (1 << width) && width < 12) ++width;
    } else {
      // The clear code goes out at the old width, because the decoder narrows its codes only after
      // reading it. The current pixel then starts a new string.
      codes.push_back({clear, width});
      table.clear();
      width = min_code_size + 1;
      next = clear + 2;
    }
    current = pixel;
  }
  if (current >= 0) codes.push_back({current, width});
  codes.push_back({clear + 1, width});
  return gif_pack_codes(codes);
}

std::string gif_compressed_image(const gif_image_fields& fields, const std::vector<int>& pixels) {
  return gif_image(fields, gif_sub_blocks(gif_lzw_compress(pixels, fields.min_code_size)));
}

std::string gif_four_pixels() {
  gif_image_fields fields;
  fields.width = 4;
  fields.height = 2;
  return gif_header(4, 2, {0x000000, 0xFF0000, 0x00FF00, 0x0000FF}) +
         gif_literal_image(fields, {0, 1, 2, 3, 3, 2, 1, 0}) + ";";
}
