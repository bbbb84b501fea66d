// Builds TIFF files byte by byte in either byte order: the header, the
// image bytes right after it (at offset 8), out-of-line arrays, then the
// first directory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum : uint16_t { TIFF_BYTE = 1, TIFF_ASCII = 2, TIFF_SHORT = 3, TIFF_LONG = 4, TIFF_RATIONAL = 5 };

struct tiff_builder {
  char order = 'I';          // 'I' little-endian, 'M' big-endian
  std::string image;         // placed at offset 8
  bool second_page = false;  // the directory is written twice, the first pointing at the copy

  struct field {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint32_t> values;  // encoded by type; in the value field when they fit
    bool literal;                  // `value_field` is written as it stands
    std::string value_field;
  };
  std::vector<field> fields;

  tiff_builder& add(uint16_t tag, uint16_t type, std::vector<uint32_t> values);
  // An entry with a given count and exactly these 4 value-field bytes.
  tiff_builder& add_literal(uint16_t tag, uint16_t type, uint32_t count, const std::string& value_field);
  // Drops every entry with this tag.
  tiff_builder& remove(uint16_t tag);

  std::string u16(uint32_t v) const;
  std::string u32(uint32_t v) const;
  std::string build() const;
};

// An uncompressed chunky image in one strip at offset 8: ImageWidth,
// ImageLength, BitsPerSample (one SHORT per sample), Compression 1,
// PhotometricInterpretation, StripOffsets, SamplesPerPixel, RowsPerStrip
// (the height) and StripByteCounts.
tiff_builder tiff_image(char order, uint32_t width, uint32_t height, uint32_t bits, uint32_t samples_per_pixel,
                        uint32_t photometric, const std::string& pixels);

// An old-style JPEG TIFF (Compression 6) as scanners wrote them: YCbCr
// subsampled 2 by 2, the whole JPEG stream (encoded here from `rgb`, three
// bytes a pixel, row by row) at offset 8, named both by JPEGInterchangeFormat
// and as the one strip. With `claimed_height`, ImageLength claims that many
// rows instead, in strips of `height` of which only the first exists.
std::string old_style_jpeg_tiff(uint32_t width, uint32_t height, const std::vector<uint8_t>& rgb,
                                uint32_t claimed_height = 0);
