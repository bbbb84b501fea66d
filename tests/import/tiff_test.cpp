#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "import/imgport.h"
#include "import/tiff_directory.h"
#include "support/png_reader.h"
#include "support/import_outcome.h"
#include "support/scratch.h"
#include "support/tiff_builder.h"
#include "support/tiff_writer.h"

using namespace std::string_literals;

namespace {

using samples = std::vector<unsigned>;
// A typed empty list, so that EXPECT_EQ compares two vectors and prints the warnings that were not
// expected.
const std::vector<std::string> no_warnings;

// Takes the finished bytes of a file, so a test can cut, pad or corrupt what the builder made
// before it is read.
imported_image read_tiff(const std::string& bytes) { return import_with(imgport_read_tiff, bytes); }

// Sample bytes in the builder's byte order.
std::string shorts(char order, std::vector<unsigned> values) {
  // Borrows the builder's own number encoding, so pixel data and tags agree on the order: 480,
  // which is 0x01E0, becomes E0 01 for 'I' and 01 E0 for 'M'.
  tiff_builder b;
  b.order = order;
  std::string s;
  for (unsigned v : values) s += b.u16(v);
  return s;
}

struct conversion_case {
  const char* name;
  tiff_builder file;
  int bit_depth, color_type;
  std::vector<samples> rows;
  std::vector<std::string> warnings;
  // The number of pages counted, 1 for a file with a single directory.
  int result;
};

// Works on a copy, so the result can be written inline in a table of cases.
tiff_builder two_pages(tiff_builder b) {
  b.second_page = true;
  return b;
}

TEST(TiffReader, ConvertsUncompressedChunkyStrips) {
  const std::vector<conversion_case> cases = {
      {"8-bit RGB, little-endian",
       tiff_image('I', 2, 2, 8, 3, 2, "\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0A\x0B\x0C"),
       8,
       PNG_COLOR_TYPE_RGB,
       {{1, 2, 3, 4, 5, 6}, {7, 8, 9, 10, 11, 12}},
       {},
       1},
      {"16-bit grey, little-endian, is byte-swapped",
       tiff_image('I', 2, 1, 16, 1, 1, "\x34\x12\x00\xFF"s),
       16,
       PNG_COLOR_TYPE_GRAY,
       {{0x1234, 0xFF00}},
       {},
       1},
      {"16-bit grey, big-endian, is copied",
       tiff_image('M', 2, 1, 16, 1, 1, "\x12\x34\xFF\x00"s),
       16,
       PNG_COLOR_TYPE_GRAY,
       {{0x1234, 0xFF00}},
       {},
       1},
      {"16-bit RGBA, big-endian",
       tiff_image('M', 1, 1, 16, 4, 2, "\x00\x01\x02\x03\x04\x05\xFF\xFE"s),
       16,
       PNG_COLOR_TYPE_RGB_ALPHA,
       {{0x0001, 0x0203, 0x0405, 0xFFFE}},
       {},
       1},
      {"12-bit grey, two samples in three bytes, scaled",
       tiff_image('I', 4, 1, 12, 1, 1, "\xFF\xF8\x00\x00\x00\x01"s),
       16,
       PNG_COLOR_TYPE_GRAY,
       {{65535, (2048 * 65535 + 2047) / 4095, 0, (65535 + 2047) / 4095}},
       {},
       1},
      {"12-bit grey, big-endian, each row padded to a byte",
       tiff_image('M', 1, 2, 12, 1, 1, "\x00\x10\x80\x00"s),
       16,
       PNG_COLOR_TYPE_GRAY,
       {{(65535 + 2047) / 4095}, {(2048 * 65535 + 2047) / 4095}},
       {},
       1},
      {"4-bit grey, two samples to a byte",
       tiff_image('I', 3, 1, 4, 1, 1, "\x0F\x70"s),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 255, 119}},
       {},
       1},
      {"8-bit WhiteIsZero is inverted",
       tiff_image('M', 3, 1, 8, 1, 0, "\x00\xFF\x10"s),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{255, 0, 0xEF}},
       {},
       1},
      {"4-bit WhiteIsZero is inverted, then scaled",
       tiff_image('I', 2, 1, 4, 1, 0, "\x0F"s),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{255, 0}},
       {},
       1},
      {"grey-alpha with two SHORTs of BitsPerSample in the value field",
       tiff_image('I', 2, 1, 8, 2, 1, "\x01\x02\x03\x04"),
       8,
       PNG_COLOR_TYPE_GRAY_ALPHA,
       {{1, 2, 3, 4}},
       {},
       1},
      {"1-bit bilevel, eight samples to a byte",
       tiff_image('M', 9, 1, 1, 1, 1, "\x5A\x80"s),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 255, 0, 255, 255, 0, 255, 0, 255}},
       {},
       1},
      {"two pages: the first is decoded and counted with the other",
       two_pages(tiff_image('I', 1, 1, 8, 1, 1, "\x2A")),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{42}},
       {},
       2},
      {"EXIF and GPS directories, an orientation of 6: read as stored, nothing shown",
       tiff_image('I', 2, 1, 8, 1, 1, "\x01\x02")
           .add(274, TIFF_SHORT, {6})
           .add(34665, TIFF_LONG, {0})
           .add(34853, TIFF_LONG, {0}),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{1, 2}},
       {},
       1},
      {"ignored, unknown and metadata tags leave no trace",
       tiff_image('M', 1, 1, 8, 1, 1, "\x05")
           .add(305, TIFF_ASCII, {'t', 'e', 's', 't', 0})
           .add(700, TIFF_BYTE, {1})
           .add(33723, TIFF_LONG, {1})
           .add(339, TIFF_SHORT, {1})
           .add(50000, TIFF_LONG, {1, 2})
           .add(284, TIFF_SHORT, {1})
           .add(317, TIFF_SHORT, {1})
           .add(254, TIFF_LONG, {0}),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{5}},
       {},
       1},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image out = read_tiff(c.file.build());
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.bit_depth, c.bit_depth);
    EXPECT_EQ(out.color_type, c.color_type);
    EXPECT_FALSE(out.has_sbit);
    ASSERT_EQ(out.rows.size(), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row_samples(out, y), c.rows[y]) << "row " << y;
    EXPECT_EQ(out.warnings, c.warnings);
  }
}

// FillOrder 2 stores the bits of every byte from the least significant: a
// file and its FillOrder 1 twin, whose bytes are bit-reversed, decode alike.
TEST(TiffReader, FillOrderTwoDecodesLikeItsBitReversedTwin) {
  const auto reversed = [](std::string bytes) {
    for (char& c : bytes) {
      unsigned b = static_cast<unsigned char>(c), r = 0;
      for (int i = 0; i < 8; ++i) r |= ((b >> i) & 1u) << (7 - i);
      c = static_cast<char>(r);
    }
    return bytes;
  };
  struct twin_case {
    const char* name;
    char order;
    uint32_t width, bits, samples_per_pixel, photometric;
    std::string pixels;
  };
  const std::vector<twin_case> cases = {
      {"16-bit grey, little-endian", 'I', 3, 16, 1, 1, shorts('I', {480, 1, 0xFF00})},
      {"16-bit RGB, big-endian", 'M', 1, 16, 3, 2, shorts('M', {0x1234, 0x8001, 7})},
      {"8-bit RGB", 'I', 2, 8, 3, 2, "\x01\x02\x03\x80\xC0\x55"s},
      {"4-bit WhiteIsZero", 'M', 3, 4, 1, 0, "\x01\x0E\x00"s},
  };
  for (const twin_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image msb =
        read_tiff(tiff_image(c.order, c.width, 1, c.bits, c.samples_per_pixel, c.photometric, c.pixels)
                      .add(266, TIFF_SHORT, {1})
                      .build());
    const imported_image lsb =
        read_tiff(tiff_image(c.order, c.width, 1, c.bits, c.samples_per_pixel, c.photometric, reversed(c.pixels))
                      .add(266, TIFF_SHORT, {2})
                      .build());
    ASSERT_EQ(msb.error, "");
    ASSERT_EQ(lsb.error, "");
    EXPECT_EQ(lsb.bit_depth, msb.bit_depth);
    EXPECT_EQ(lsb.color_type, msb.color_type);
    EXPECT_EQ(lsb.rows, msb.rows);
    if (c.bits == 16 && c.samples_per_pixel == 1) {
      EXPECT_EQ(row_samples(lsb, 0), (samples{480, 1, 0xFF00}));
    }
  }
}

tiff_builder with(tiff_builder b, uint16_t tag, uint16_t type, std::vector<uint32_t> values) {
  // The old entry is removed first because a directory with the same tag twice is refused, as the
  // two_tables case below shows.
  b.remove(tag).add(tag, type, std::move(values));
  return b;
}

// Works on its own copy, so calls can be nested to drop several tags from one base image.
tiff_builder without(tiff_builder b, uint16_t tag) { return b.remove(tag); }

// libtiff's scanline reading of a BlackIsZero or RGB file as PNG samples:
// each value spread over the range of the PNG depth.
std::vector<samples> libtiff_png_rows(const std::string& file) {
  const libtiff_scan scan = libtiff_scanlines(file);
  const uint32_t maxval = (1u << scan.bits) - 1, top = scan.bits <= 8 ? 255 : 65535;
  std::vector<samples> rows;
  for (const std::vector<uint32_t>& row : scan.rows) {
    rows.emplace_back();
    for (uint32_t v : row) rows.back().push_back(static_cast<uint32_t>((v * uint64_t{top} + maxval / 2) / maxval));
  }
  return rows;
}

// Tags that TIFF gives a value when they are absent take that value:
// SamplesPerPixel 1, RowsPerStrip the whole image, BitsPerSample 1,
// Compression 1, PlanarConfiguration 1. Each file decodes as libtiff reads
// it.
TEST(TiffReader, AbsentTagsTakeTheirDefaults) {
  const tiff_builder grey = tiff_image('I', 3, 2, 8, 1, 1, "\x01\x02\x03\x04\x05\x06");
  tiff_builder two_strips = grey;
  two_strips.remove(273)
      .remove(278)
      .remove(279)
      .add(273, TIFF_SHORT, {8, 11})
      .add(278, TIFF_SHORT, {1})
      .add(279, TIFF_SHORT, {3, 3});
  tiff_builder bilevel = tiff_image('M', 9, 2, 1, 1, 1, "\x5A\x80\xFF\x00"s);
  struct default_case {
    const char* name;
    tiff_builder file;
    int bit_depth, color_type;
    std::vector<samples> rows;
  };
  const std::vector<default_case> cases = {
      {"no SamplesPerPixel, two strips", without(two_strips, 277), 8, PNG_COLOR_TYPE_GRAY, {{1, 2, 3}, {4, 5, 6}}},
      {"no RowsPerStrip", without(grey, 278), 8, PNG_COLOR_TYPE_GRAY, {{1, 2, 3}, {4, 5, 6}}},
      {"no SamplesPerPixel and no RowsPerStrip",
       without(without(grey, 277), 278),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{1, 2, 3}, {4, 5, 6}}},
      {"no Compression, PlanarConfiguration 1",
       without(grey, 259).add(284, TIFF_SHORT, {1}),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{1, 2, 3}, {4, 5, 6}}},
      {"no BitsPerSample: one bit, eight samples to a byte",
       without(bilevel, 258),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 255, 0, 255, 255, 0, 255, 0, 255}, {255, 255, 255, 255, 255, 255, 255, 255, 0}}},
      {"16-bit RGB, big-endian, no RowsPerStrip",
       without(tiff_image('M', 1, 2, 16, 3, 2, shorts('M', {1, 2, 3, 0xFFFF, 0x8000, 7})), 278),
       16,
       PNG_COLOR_TYPE_RGB,
       {{1, 2, 3}, {0xFFFF, 0x8000, 7}}},
  };
  for (const default_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = c.file.build();
    const imported_image out = read_tiff(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.warnings, no_warnings);
    EXPECT_EQ(out.bit_depth, c.bit_depth);
    EXPECT_EQ(out.color_type, c.color_type);
    ASSERT_EQ(out.rows.size(), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row_samples(out, y), c.rows[y]) << "row " << y;
    EXPECT_EQ(libtiff_png_rows(file), c.rows) << "libtiff reads the file otherwise";
  }
}

// More BitsPerSample values than samples, all the same: libtiff reads the
// first ones, and so does the reader; the file is not damaged.
TEST(TiffReader, SurplusBitsPerSampleValuesReadAsLibtiffReadsThem) {
  const tiff_builder grey = tiff_image('I', 3, 2, 8, 1, 1, "\x01\x02\x03\x04\x05\x06");
  const tiff_builder rgb = tiff_image('M', 1, 2, 8, 3, 2, "\x01\x02\x03\x04\x05\x06");
  const tiff_builder grey4 = tiff_image('I', 2, 1, 4, 1, 1, "\x1F"s);
  const std::vector<std::pair<tiff_builder, std::vector<samples>>> cases = {
      {with(grey, 258, TIFF_SHORT, {8, 8}), {{1, 2, 3}, {4, 5, 6}}},       // in the value field
      {with(grey, 258, TIFF_SHORT, {8, 8, 8}), {{1, 2, 3}, {4, 5, 6}}},    // at an offset
      {with(rgb, 258, TIFF_SHORT, {8, 8, 8, 8}), {{1, 2, 3}, {4, 5, 6}}},  // RGB with a fourth
      {with(grey4, 258, TIFF_SHORT, {4, 4, 4}), {{17, 255}}},              // packed, through libtiff
  };
  for (const auto& [builder, rows] : cases) {
    const std::string file = builder.build();
    const imported_image out = read_tiff(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.warnings, no_warnings);
    ASSERT_EQ(out.rows.size(), rows.size());
    for (size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(row_samples(out, y), rows[y]) << "row " << y;
    EXPECT_EQ(libtiff_png_rows(file), rows) << "libtiff reads the file otherwise";
  }
}

// Strips anywhere in the file, in any order, with the table read from the
// value field or from its offset, as BYTE, SHORT or LONG values.
TEST(TiffReader, FollowsTheStripTable) {
  struct strip_case {
    const char* name;
    char order;
    uint16_t type;
  };
  for (const strip_case& c : {strip_case{"LONG offsets, little-endian", 'I', TIFF_LONG},
                              strip_case{"SHORT offsets, big-endian", 'M', TIFF_SHORT},
                              strip_case{"SHORT offsets, little-endian", 'I', TIFF_SHORT}}) {
    SCOPED_TRACE(c.name);
    // Three strips of one row, stored last row first: offsets 14, 11, 8.
    tiff_builder b = tiff_image(c.order, 3, 3, 8, 1, 1, "\x07\x08\x09\x04\x05\x06\x01\x02\x03");
    // Row 0 is looked up at offset 14, where the bytes 01 02 03 lie, and row 2 at offset 8. Three
    // offsets do not fit the four-byte value field in either type, so the table is stored
    // elsewhere and reached through its offset.
    b.remove(273).remove(278).add(273, c.type, {14, 11, 8}).add(278, TIFF_SHORT, {1});
    const imported_image out = read_tiff(b.build());
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(row_samples(out, 0), (samples{1, 2, 3}));
    EXPECT_EQ(row_samples(out, 1), (samples{4, 5, 6}));
    EXPECT_EQ(row_samples(out, 2), (samples{7, 8, 9}));
  }
  // Two SHORT offsets fit in the value field; the second strip holds two rows.
  tiff_builder b = tiff_image('M', 2, 3, 8, 1, 1, "\x01\x02\xAA\x03\x04\x05\x06");
  b.remove(273).remove(278).add(273, TIFF_SHORT, {8, 11}).add(278, TIFF_LONG, {1});
  // With a height of 2, row 0 is read at 8 as 01 02 and row 1 at 11 as 03 04. The AA at offset 10
  // belongs to no strip and must be stepped over, and the last two bytes are not read.
  b.remove(257).add(257, TIFF_SHORT, {2});
  imported_image out = read_tiff(b.build());
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(row_samples(out, 0), (samples{1, 2}));
  EXPECT_EQ(row_samples(out, 1), (samples{3, 4}));
  // BitsPerSample as three BYTEs in the value field.
  tiff_builder bytes = tiff_image('I', 1, 1, 8, 3, 2, "\x09\x08\x07");
  // Three BYTEs take three of the field's four bytes, so they are read in place; the same values
  // as SHORTs would need six bytes and an offset.
  bytes.remove(258).add(258, TIFF_BYTE, {8, 8, 8});
  out = read_tiff(bytes.build());
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(row_samples(out, 0), (samples{9, 8, 7}));
}

// Refusals found before any row exists: the file fails with its message.
// These are damaged files, or layouts that libtiff cannot read either.
TEST(TiffReader, RefusesWhatItCannotDecode) {
  const tiff_builder grey = tiff_image('I', 2, 2, 8, 1, 1, "\x01\x02\x03\x04");
  const std::string header = grey.build().substr(0, 8);
  tiff_builder zero_count = grey;
  zero_count.add_literal(305, TIFF_ASCII, 0, "\0\0\0\0"s);
  tiff_builder two_tables = grey;
  two_tables.add(273, TIFF_LONG, {8});
  tiff_builder rational_bits =
      without(grey, 277).add(277, TIFF_SHORT, {2}).add_literal(258, TIFF_RATIONAL, 2, "\x10\0\0\0"s);
  // A table claiming a billion strips far beyond the end of the file.
  tiff_builder huge_table = without(with(grey, 257, TIFF_LONG, {0xFFFFFFFF}), 273);
  huge_table.add_literal(273, TIFF_LONG, 0x40000000, "\x10\0\0\0"s);

  const std::vector<std::pair<std::string, std::string>> cases = {
      {"II\x2A\x01\x08\0\0\0"s, "Not a TIFF file"},
      {"MM\x2A\0\0\0\0\x08"s, "Not a TIFF file"},
      {"II\x2A\0"s, "Error reading TIFF file"},
      {"II\x2A\0\x04\0\0\0"s, "Invalid TIFF file"},
      {"MM\0\x2A\x80\0\0\0"s, "Invalid TIFF file"},
      {"II\x2A\0\x00\x10\0\0"s, "Error reading TIFF file"},                           // directory past the end
      {grey.build().substr(0, grey.build().size() - 20), "Error reading TIFF file"},  // directory cut short
      {with(grey, 259, TIFF_RATIONAL, {1, 1}).build(), "Unsupported compression in TIFF file"},
      {with(grey, 259, TIFF_SHORT, {12345}).build(), "Unsupported compression in TIFF file (scheme 12345)"},
      {two_tables.build(), "Invalid TIFF file"},
      {with(with(grey, 262, TIFF_SHORT, {3}), 258, TIFF_SHORT, {4}).build(),
       "Unknown photometric interpretation"},  // no ColorMap
      {without(grey, 262).build(), "Unknown photometric interpretation"},
      {with(grey, 278, TIFF_SHORT, {0}).build(), "Invalid TIFF strip info"},
      {without(grey, 273).build(), "Invalid TIFF strip info"},
      {with(grey, 256, TIFF_LONG, {0}).build(), "Invalid TIFF dimensions"},
      {without(grey, 256).build(), "Invalid TIFF dimensions"},  // width and height have no default
      {with(grey, 258, TIFF_SHORT, {0}).build(), "Invalid TIFF dimensions"},
      {with(grey, 277, TIFF_SHORT, {0}).build(), "Invalid TIFF dimensions"},
      // Fewer BitsPerSample values than samples; more, but not all the same.
      {with(with(grey, 277, TIFF_SHORT, {3}), 258, TIFF_SHORT, {8, 8}).build(), "Invalid TIFF file"},
      {with(grey, 258, TIFF_SHORT, {8, 16}).build(), "Invalid TIFF file"},
      {without(with(grey, 258, TIFF_SHORT, {8, 8, 16}), 277).build(), "Invalid TIFF file"},  // one sample by default
      {with(with(grey, 277, TIFF_SHORT, {3}), 258, TIFF_SHORT, {8, 16, 8}).build(),
       "Unsupported data format in TIFF file"},
      {rational_bits.build(), "Error reading TIFF file"},                     // a type whose values are not read
      {with(grey, 273, TIFF_LONG, {8, 9, 10}).build(), "Invalid TIFF file"},  // more strips than rows
      {huge_table.build(), "Error reading TIFF file"},
      {with(grey, 256, TIFF_LONG, {1000001}).build(), "Invalid IHDR data"},  // libpng's limits
      {with(grey, 266, TIFF_SHORT, {3}).build(), "Invalid TIFF file"},       // no such FillOrder
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(message);
    const imported_image out = read_tiff(file);
    EXPECT_EQ(out.error, message);
    EXPECT_FALSE(out.has_rows) << "a refused file must leave no image to recover";
  }
}

// What the simple reader refuses for its layout goes to libtiff, which
// decodes it, fails on the damaged data, or refuses it naming what it found.
TEST(TiffReader, HandsOtherLayoutsToLibtiff) {
  const tiff_builder grey = tiff_image('I', 2, 2, 8, 1, 1, "\x01\x02\x03\x04");
  tiff_builder zero_count = grey;
  zero_count.add_literal(305, TIFF_ASCII, 0, "\0\0\0\0"s);
  const std::vector<samples> grey_rows = {{1, 2}, {3, 4}};
  struct handed_case {
    const char* name;
    std::string file;
    std::string error;          // "(any)": some libtiff decoding error
    std::vector<samples> rows;  // none: refused before the rows exist
  };
  const std::vector<handed_case> cases = {
      {"an entry of no values", zero_count.build(), "", grey_rows},
      {"separate planes of one sample", with(grey, 284, TIFF_SHORT, {2}).build(), "", grey_rows},
      {"a predictor on uncompressed data, which it does not apply to", with(grey, 317, TIFF_SHORT, {2}).build(), "",
       grey_rows},
      {"a reduced-resolution image", with(grey, 254, TIFF_LONG, {1}).build(), "", grey_rows},
      {"a width of two values, which libtiff refuses too",
       with(grey, 256, TIFF_SHORT, {2, 2}).build(),
       "Unsupported data format in TIFF file",
       {}},
      {"16-bit WhiteIsZero", tiff_image('I', 2, 1, 16, 1, 0, "\0\0\x34\x12"s).build(), "", {{65535, 65535 - 0x1234}}},
      {"raw bytes claimed to be LZW", with(grey, 259, TIFF_SHORT, {5}).build(), "(any)", {{0, 0}, {0, 0}}},
      {"raw bytes claimed to be PackBits", with(grey, 259, TIFF_SHORT, {32773}).build(), "(any)", {}},
      {"five samples",
       with(with(grey, 277, TIFF_SHORT, {5}), 258, TIFF_SHORT, {8}).build(),
       "Unsupported TIFF color space: 5 samples per pixel",
       {}},
      {"32-bit samples", with(grey, 258, TIFF_SHORT, {32}).build(), "Unsupported TIFF sample depth: 32 bits", {}},
  };
  for (const handed_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image out = read_tiff(c.file);
    if (c.error == "(any)") {
      EXPECT_NE(out.error, "");
      EXPECT_TRUE(out.has_rows) << "damaged data leaves the rows decoded before it";
      for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row_samples(out, y), c.rows[y]);
      continue;
    }
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(out.has_rows, !c.rows.empty());
    if (c.rows.empty()) continue;
    EXPECT_EQ(out.result, 1);
    ASSERT_EQ(out.rows.size(), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row_samples(out, y), c.rows[y]);
  }
}

// Old-style JPEG decodes to subsampled YCbCr; the PNG holds the RGB that
// libtiff's RGBA reading makes of it, and libtiff's note that the
// compression is deprecated is no damage.
TEST(TiffReader, OldStyleJpegConvertsItsDecodedPixels) {
  const uint32_t width = 37, height = 21;  // partial blocks at the right and the bottom
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (size_t i = 0; i < rgb.size(); ++i)
    rgb[i] = static_cast<uint8_t>(i % 3 == 0 ? i / 3 % width * 7 : i % 3 == 1 ? i / 3 / width * 12 : 200);
  const std::string complete = old_style_jpeg_tiff(width, height, rgb);
  // Without BitsPerSample and SamplesPerPixel (their entries renamed to
  // private tags, which leaves the directory out of order too): libtiff
  // notes that it takes the only values the JPEG data can have.
  std::string untagged = complete;
  const uint32_t ifd = uint32_t(uint8_t(complete[4])) | uint32_t(uint8_t(complete[5])) << 8 |
                       uint32_t(uint8_t(complete[6])) << 16 | uint32_t(uint8_t(complete[7])) << 24;
  int renamed = 0;
  for (uint32_t i = 0; i < (uint8_t(complete[ifd]) | uint32_t(uint8_t(complete[ifd + 1])) << 8); ++i) {
    const size_t entry = ifd + 2 + 12 * i;
    const uint32_t tag = uint8_t(complete[entry]) | uint32_t(uint8_t(complete[entry + 1])) << 8;
    if (tag != 258 && tag != 277) continue;  // BitsPerSample, SamplesPerPixel
    untagged[entry] = static_cast<char>(0xE8 + renamed++);
    untagged[entry + 1] = '\xFD';  // 65000 and 65001
  }
  ASSERT_EQ(renamed, 2);
  for (const std::string& file : {complete, untagged}) {
    SCOPED_TRACE(&file == &complete ? "complete" : "without BitsPerSample and SamplesPerPixel");
    const std::vector<uint32_t> libtiff = libtiff_rgba(file);
    ASSERT_EQ(libtiff.size(), size_t{width} * height) << "libtiff decodes the fixture";

    testing::internal::CaptureStderr();
    const imported_image out = read_tiff(file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.warnings, std::vector<std::string>{});
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.bit_depth, 8);
    EXPECT_EQ(out.color_type, PNG_COLOR_TYPE_RGB);
    EXPECT_EQ(imported_rgba(out), libtiff);
    // Near the image compressed: the YCbCr was made RGB, not taken as it is.
    const samples first = row_samples(out, 0);
    EXPECT_NEAR(first[3 * 5], 35, 12);
    EXPECT_NEAR(first[3 * 5 + 2], 200, 12);
  }
}

// Failures while rows are read come after the rows exist: rows read before
// keep their converted samples, the failing row and all after it are zero.
TEST(TiffReader, KeepsTheRowsReadBeforeAFailure) {
  // 16-bit little-endian, one row per strip, the last strip cut short.
  const std::string pixels = shorts('I', {1, 2, 3, 4, 5, 6});
  tiff_builder b = tiff_image('I', 2, 3, 16, 1, 1, pixels);
  // Rows of two 16-bit samples take four bytes, so the first two strips lie at 8 and 12. The third
  // is placed at 0x7000, well past the directory, where the end of the file can be set freely.
  b.remove(273).remove(278).add(273, TIFF_LONG, {8, 12, 0x7000}).add(278, TIFF_SHORT, {1});
  // The directory sits before the last strip, of which one byte remains.
  const std::string file = b.build();
  // The padding length below is an unsigned subtraction and would wrap to a huge number if the
  // file were already longer.
  ASSERT_LT(file.size(), 0x7000u);
  // Fills up to 0x7000 and adds half a sample, so the last strip starts inside the file but has
  // one of its four bytes.
  const std::string padded = file + std::string(0x7000 - file.size(), '\0') + shorts('I', {9}).substr(0, 1);
  imported_image out = read_tiff(padded);
  EXPECT_EQ(out.error, "Error reading TIFF file");
  EXPECT_TRUE(out.has_rows);
  ASSERT_EQ(out.rows.size(), 3u);
  EXPECT_EQ(row_samples(out, 0), (samples{1, 2}));
  EXPECT_EQ(row_samples(out, 1), (samples{3, 4}));
  // The one byte that was there leaves no trace in the row.
  EXPECT_EQ(row_samples(out, 2), (samples{0, 0}));

  // A zero strip offset, and a row beyond the strip table.
  tiff_builder zero = tiff_image('M', 1, 2, 8, 1, 1, "\x07\x08");
  // Row 0 has a valid offset and row 1 an offset of 0. The bad entry is found when its row is
  // reached, not while the directory is parsed, which is why row 0 survives.
  zero.remove(273).remove(278).add(273, TIFF_SHORT, {8, 0}).add(278, TIFF_SHORT, {1});
  tiff_builder short_table = tiff_image('M', 1, 2, 8, 1, 1, "\x07\x08");
  // One row per strip now asks for two strips, while the table still has one offset, so row 1 has
  // nowhere to be read from.
  short_table.remove(278).add(278, TIFF_SHORT, {1});
  for (const tiff_builder& f : {zero, short_table}) {
    out = read_tiff(f.build());
    EXPECT_EQ(out.error, "Invalid TIFF file");
    EXPECT_TRUE(out.has_rows);
    EXPECT_EQ(row_samples(out, 0), samples{7});
    EXPECT_EQ(row_samples(out, 1), samples{0});
  }
}

// The directory parser reports every warning, which the reader then drops
// (all but the multi-image one, which becomes the image count).
TEST(TiffDirectory, ReportsEachKindOfWarningOncePerDirectory) {
  struct collected {
    std::vector<std::string> warnings;
  } sink;
  tiff_directory dir{};
  dir.on_error = [](void*, const char* message) { throw std::string(message); };
  dir.on_warning = [](void* context, const char* message) {
    static_cast<collected*>(context)->warnings.push_back(message);
  };
  dir.context = &sink;
  tiff_reset(&dir);
  tiff_builder b = tiff_image('M', 1, 1, 8, 1, 1, "\x01")
                       .add(274, TIFF_SHORT, {6})
                       .add(34665, TIFF_LONG, {0})
                       .add(34853, TIFF_LONG, {0})
                       .add(40000, TIFF_SHORT, {1})
                       .add(40001, TIFF_SHORT, {1});
  b.second_page = true;
  memory_stream stream(b.build());
  tiff_parse_directory(&dir, stream.file);
  EXPECT_EQ(sink.warnings, (std::vector<std::string>{
                               "Non-default TIFF image orientation", "Unrecognized EXIF/IPTC/XMP metadata in TIFF file",
                               "Unrecognized tag(s) in TIFF file", "Selected first image from multi-image TIFF file"}));
  EXPECT_EQ(dir.byte_order, uint32_t{'M'});
  EXPECT_EQ(dir.strip_offsets, std::vector<uint32_t>{8});
  tiff_release(&dir);
  EXPECT_TRUE(dir.strip_offsets.empty());
}

// Independent reading of a baseline uncompressed TIFF: the strips, joined in
// table order using StripByteCounts, are the image's bytes.
struct plain_tiff {
  // Byte order of the file, needed for its 16-bit pixels as well as for its tags.
  bool little = true;
  std::map<unsigned, std::vector<uint32_t>> tags;
};

uint32_t number_at(const std::string& f, size_t at, size_t size, bool little) {
  uint32_t v = 0;
  for (size_t i = 0; i < size; ++i) {
    // at() throws when a position is past the end, so a truncated file fails the test instead of
    // reading beyond the string. The cast keeps bytes above 0x7F from turning negative.
    const uint32_t byte = static_cast<unsigned char>(f.at(at + i));
    // The first byte is the lowest in little-endian order and the highest otherwise: 34 12 reads
    // as 0x1234 or as 0x3412.
    v |= little ? byte << (8 * i) : byte << (8 * (size - 1 - i));
  }
  return v;
}

plain_tiff scan_tags(const std::string& f) {
  plain_tiff t;
  t.little = f[0] == 'I';
  const uint32_t ifd = number_at(f, 4, 4, t.little);
  const uint32_t n = number_at(f, ifd, 2, t.little);
  for (uint32_t i = 0; i < n; ++i) {
    // Entries follow the two-byte count and take 12 bytes: tag, type, number of values, and a
    // field at e + 8.
    const size_t e = ifd + 2 + 12 * i;
    const unsigned tag = number_at(f, e, 2, t.little), type = number_at(f, e + 2, 2, t.little);
    const uint32_t count = number_at(f, e + 4, 4, t.little);
    // SHORT (3) and LONG (4) are enough for the sizes and strip tables used here; entries of other
    // types are skipped and do not show up in tags.
    const size_t size = type == 3 ? 2 : type == 4 ? 4 : 0;
    if (size == 0) continue;
    // Values that fit in four bytes lie in the entry itself, otherwise the field holds their
    // offset. Two SHORTs are read in place, three from elsewhere.
    const size_t at = count * size <= 4 ? e + 8 : number_at(f, e + 8, 4, t.little);
    for (uint32_t k = 0; k < count; ++k) t.tags[tag].push_back(number_at(f, at + k * size, size, t.little));
  }
  return t;
}

TEST(TiffCorpus, RealFilesDecodeOrEndWithTheirMessage) {
  const std::filesystem::path dir = std::filesystem::path(TERSIFY_CORPUS) / "tiff";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  // How a converted file's pixels are checked: against the strips read
  // independently (the simple reader's files), or against libtiff's RGBA
  // reading (8-bit opaque results, where that reading is exact; its high
  // bytes for a 16-bit result).
  enum check { raw_strips, libtiff_pixels, refused };
  struct expectation {
    std::string error;
    int result;
    check how;
    std::vector<std::string> warnings = {};
  };
  const std::map<std::string, expectation> expected = {
      {"custom_dir_EXIF_GPS.tiff", {"", 1, raw_strips}},
      {"minisblack-1c-16b.tiff", {"", 1, raw_strips}},
      {"minisblack-1c-8b.tiff", {"", 1, raw_strips}},
      {"rgb-3c-16b.tiff", {"", 1, raw_strips}},
      {"rgb-3c-8b.tiff", {"", 1, raw_strips}},
      {"test_two_ifds.tif", {"", 2, raw_strips}},
      {"test_ifd_loop_to_first.tif", {"", 2, raw_strips}},
      {"test_ifd_loop_to_self.tif", {"", 2, raw_strips}},
      {"miniswhite-1c-1b.tiff", {"", 1, libtiff_pixels}},
      {"palette-1c-1b.tiff", {"", 1, libtiff_pixels}},
      {"palette-1c-4b.tiff", {"", 1, libtiff_pixels}},
      {"palette-1c-8b.tiff", {"", 1, libtiff_pixels}},
      {"deflate-last-strip-extra-data.tiff", {"", 1, libtiff_pixels}},
      {"lzw-single-strip.tiff", {"", 1, libtiff_pixels}},
      {"quad-lzw-compat.tiff", {"", 1, libtiff_pixels}},
      {"quad-tile.jpg.tiff", {"", 1, libtiff_pixels}},
      {"testfax4.tiff", {"", 1, libtiff_pixels}},
      {"tiff_with_subifd_chain.tif", {"", 2, libtiff_pixels}},
      {"logluv-3c-16b.tiff", {"Unsupported TIFF color space: LogLuv", 0, refused}},
      // Premultiplied grey whose straight value is not an integer.
      {"minisblack-2c-8b-alpha.tiff", {"Associated alpha in TIFF file has no exact unassociated form", 0, refused}},
      // Old-style JPEG: the RGB that libtiff's reading makes of its YCbCr.
      {"ojpeg_chewey_subsamp21_multi_strip.tiff", {"", 1, libtiff_pixels}},
      {"ojpeg_zackthecat_subsamp22_single_strip.tiff", {"", 1, libtiff_pixels}},
      // Its directory is out of order, which libtiff reads all the same.
      {"ojpeg_single_strip_no_rowsperstrip.tiff", {"", 1, libtiff_pixels}},
      {"test_float64_predictor2_be_lzw.tif", {"Unsupported TIFF sample format: floating point", 0, refused}},
      {"test_float64_predictor2_le_lzw.tif", {"Unsupported TIFF sample format: floating point", 0, refused}},
  };
  size_t seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    SCOPED_TRACE(name);
    const auto it = expected.find(name);
    ASSERT_NE(it, expected.end()) << "a corpus file without an expectation";
    ++seen;
    const std::string file = read_file(entry.path().string());
    const imported_image out = read_tiff(file);
    EXPECT_EQ(out.error, it->second.error);
    if (it->second.how == refused) {
      EXPECT_FALSE(out.has_rows);
      continue;
    }
    EXPECT_EQ(out.result, it->second.result);
    EXPECT_EQ(out.warnings, it->second.warnings);
    if (it->second.how == libtiff_pixels) {
      EXPECT_NE(out.color_type & PNG_COLOR_MASK_ALPHA, PNG_COLOR_MASK_ALPHA);
      if (out.bit_depth == 8) {
        EXPECT_TRUE(imported_rgba(out) == libtiff_rgba(file));
        continue;
      }
      // A 16-bit colour map kept whole; libtiff's RGBA reading has its high bytes.
      ASSERT_EQ(out.color_type, PNG_COLOR_TYPE_RGB);
      std::vector<uint32_t> high;
      for (uint32_t y = 0; y < out.height; ++y) {
        const samples row = row_samples(out, y);
        for (size_t x = 0; x + 2 < row.size(); x += 3)
          high.push_back((row[x] >> 8) << 24 | (row[x + 1] >> 8) << 16 | (row[x + 2] >> 8) << 8 | 0xFF);
      }
      EXPECT_TRUE(high == libtiff_rgba(file));
      continue;
    }

    plain_tiff t = scan_tags(file);
    const uint32_t width = t.tags[256].at(0), height = t.tags[257].at(0), bits = t.tags[258].at(0);
    const uint32_t channels = t.tags[277].at(0);
    ASSERT_TRUE(bits == 8 || bits == 16);
    std::string data;
    for (size_t s = 0; s < t.tags[273].size(); ++s) data += file.substr(t.tags[273][s], t.tags[279].at(s));
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    ASSERT_EQ(out.bit_depth, static_cast<int>(bits));
    const size_t per_row = size_t{width} * channels;
    for (uint32_t y = 0; y < height; ++y) {
      samples want;
      for (size_t i = 0; i < per_row; ++i)
        want.push_back(bits == 8 ? number_at(data, y * per_row + i, 1, t.little)
                                 : number_at(data, 2 * (y * per_row + i), 2, t.little));
      ASSERT_EQ(row_samples(out, y), want) << "row " << y;
    }
  }
  EXPECT_EQ(seen, expected.size());
}

}  // namespace
