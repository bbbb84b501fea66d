/*
 * Assembles a TIFF in memory as a string, without checking that the fields agree with each other
 * or with the image. Fields gather in a list through add, add_literal and remove, and build then
 * lays out header, image, long values and directory from that list, leaving the builder unchanged.
 * The two functions at the end fill a builder for common cases: one returns it for further
 * changes, the other returns finished bytes with a JPEG stream made by libjpeg as the image.
 */
#include "support/tiff_builder.h"

#include <algorithm>
#include <cstdio>  // before jpeglib.h, which uses FILE
#include <cstdlib>

#include <jpeglib.h>

namespace {

size_t type_size(uint16_t type) {
  return type == TIFF_BYTE || type == TIFF_ASCII ? 1 : type == TIFF_SHORT ? 2 : type == TIFF_RATIONAL ? 8 : 4;
}

}  // namespace

std::string tiff_builder::u16(uint32_t v) const {
  std::string s(2, '\0');
  s[order == 'I' ? 0 : 1] = static_cast<char>(v & 0xFF);
  s[order == 'I' ? 1 : 0] = static_cast<char>(v >> 8 & 0xFF);
  return s;
}

// Puts the low half first for 'I' and the high half first otherwise: 8 becomes 08 00 00 00 or 00
// 00 00 08.
std::string tiff_builder::u32(uint32_t v) const {
  return order == 'I' ? u16(v & 0xFFFF) + u16(v >> 16) : u16(v >> 16) + u16(v & 0xFFFF);
}

tiff_builder& tiff_builder::add(uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
  // A rational takes two entries of values, numerator then denominator, so {72, 1} counts as one.
  const uint32_t count = static_cast<uint32_t>(type == TIFF_RATIONAL ? values.size() / 2 : values.size());
  fields.push_back({tag, type, count, std::move(values), false, ""});
  return *this;
}

tiff_builder& tiff_builder::add_literal(uint16_t tag, uint16_t type, uint32_t count, const std::string& value_field) {
  fields.push_back({tag, type, count, {}, true, value_field});
  return *this;
}

tiff_builder& tiff_builder::remove(uint16_t tag) {
  fields.erase(std::remove_if(fields.begin(), fields.end(), [tag](const field& f) { return f.tag == tag; }),
               fields.end());
  return *this;
}

std::string tiff_builder::build() const {
  // The explicit length keeps the zero byte, at which a plain C string would end.
  std::string file = order == 'I' ? std::string("II\x2A\0", 4) : std::string("MM\0\x2A", 4);
  file += u32(0);  // patched below
  file += image;
  if (file.size() % 2) file += '\0';

  std::vector<std::string> entries;
  for (const field& f : fields) {
    std::string value_field;
    if (f.literal) {
      value_field = f.value_field;
    } else {
      std::string encoded;
      for (uint32_t v : f.values) {
        const size_t size = type_size(f.type);
        encoded += size == 1 ? std::string(1, static_cast<char>(v)) : size == 2 ? u16(v) : u32(v);
      }
      // Up to four bytes sit left-justified in the entry, in either byte order: {8} as SHORT takes
      // two and gets two zeros. {8, 8, 8} takes six, so the entry holds an offset to them instead.
      if (encoded.size() <= 4) {
        value_field = encoded + std::string(4 - encoded.size(), '\0');
      } else {
        value_field = u32(static_cast<uint32_t>(file.size()));
        file += encoded;
        if (file.size() % 2) file += '\0';
      }
    }
    entries.push_back(u16(f.tag) + u16(f.type) + u32(f.count) + value_field);
  }

  const uint32_t ifd = static_cast<uint32_t>(file.size());
  // A directory is a two-byte count, 12 bytes per entry and a four-byte link, so nine entries take
  // 114 bytes and the copy starts that far after the first.
  const uint32_t ifd_size = static_cast<uint32_t>(2 + 12 * entries.size() + 4);
  file.replace(4, 4, u32(ifd));
  for (int page = 0; page < (second_page ? 2 : 1); ++page) {
    file += u16(static_cast<uint32_t>(entries.size()));
    for (const std::string& e : entries) file += e;
    file += u32(second_page && page == 0 ? ifd + ifd_size : 0);
  }
  return file;
}

tiff_builder tiff_image(char order, uint32_t width, uint32_t height, uint32_t bits, uint32_t samples_per_pixel,
                        uint32_t photometric, const std::string& pixels) {
  tiff_builder b;
  b.order = order;
  b.image = pixels;
  b.add(256, TIFF_LONG, {width})
      .add(257, TIFF_LONG, {height})
      .add(258, TIFF_SHORT, std::vector<uint32_t>(samples_per_pixel, bits))
      .add(259, TIFF_SHORT, {1})
      .add(262, TIFF_SHORT, {photometric})
      .add(273, TIFF_LONG, {8})
      .add(277, TIFF_SHORT, {samples_per_pixel})
      .add(278, TIFF_LONG, {height})
      .add(279, TIFF_LONG, {static_cast<uint32_t>(pixels.size())});
  return b;
}

std::string old_style_jpeg_tiff(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                                uint32_t claimed_height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr jerr;
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* data = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &data, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);  // YCbCr, the luma sampled 2 by 2 against the chroma
  jpeg_set_quality(&cinfo, 75, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < height) {
    JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  // Copied before the free below: jpeg_mem_dest allocated the buffer, and destroying the
  // compressor does not release it.
  const std::string stream(reinterpret_cast<const char*>(data), size);
  jpeg_destroy_compress(&cinfo);
  std::free(data);

  tiff_builder b = tiff_image('I', width, height, 8, 3, 6, stream);
  const uint32_t length = static_cast<uint32_t>(stream.size());
  b.remove(259)
      .add(259, TIFF_SHORT, {6})
      .add(513, TIFF_LONG, {8})
      .add(514, TIFF_LONG, {length})
      .add(530, TIFF_SHORT, {2, 2});
  if (claimed_height != 0) b.remove(257).add(257, TIFF_LONG, {claimed_height});
  // The replaced and added tags were appended at the end, but TIFF wants entries in ascending tag
  // order and build keeps list order.
  std::stable_sort(b.fields.begin(), b.fields.end(),
                   [](const tiff_builder::field& x, const tiff_builder::field& y) { return x.tag < y.tag; });
  return b.build();
}
