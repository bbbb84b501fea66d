// TIFF files written by libtiff in the layouts beyond the simple reader's:
// each converts to the samples written, and where libtiff's own RGBA reading
// is exact (8-bit, opaque) to the same pixels as that reading.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace std::string_literals;

#include "import/imgport.h"
#include "import/tiff_lib.h"
#include "support/import_outcome.h"
#include "support/scratch.h"
#include "support/tiff_writer.h"

namespace {

using samples = std::vector<unsigned>;

imported_image read_tiff(const std::string& bytes) { return import_with(imgport_read_tiff, bytes); }

// Fills in what every test file needs, and the callers add strips, tiles, maps or extra samples
// afterwards. The values run pixel by pixel with their samples interleaved, row after row, which
// is the order as_rows cuts them in.
tiff_spec image(uint32_t width, uint32_t height, uint16_t bits, uint16_t samples_per_pixel, uint16_t photometric,
                uint16_t compression, std::vector<uint32_t> values) {
  tiff_spec s;
  s.width = width;
  s.height = height;
  s.bits = bits;
  s.samples = samples_per_pixel;
  s.photometric = photometric;
  s.compression = compression;
  s.values = std::move(values);
  return s;
}

// Values 0, 1, 2... wrapping below `limit`, spread so neighbours differ.
std::vector<uint32_t> pattern(size_t count, uint32_t limit) {
  std::vector<uint32_t> v(count);
  // The i / 7 term shifts the sequence a little every seven entries: with limit 256, entries 6 and
  // 7 are 222 and (259 + 1) % 256 = 4.
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint32_t>((i * 37 + i / 7) % limit);
  return v;
}

// The written samples as PNG rows, where the conversion keeps every value.
std::vector<samples> as_rows(const tiff_spec& s) {
  std::vector<samples> rows(s.height);
  // The width is widened before the multiplication. The slices are interleaved even for specs with
  // separate planes, because the values keep pixel order whatever layout the file gets.
  const size_t per_row = size_t{s.width} * s.samples;
  for (uint32_t y = 0; y < s.height; ++y)
    rows[y].assign(s.values.data() + y * per_row, s.values.data() + (y + 1) * per_row);
  return rows;
}

// The spec is taken by value, so the change works on a copy and the caller's spec stays as it was.
// A plain function pointer accepts only lambdas without captures, so each change has to carry its
// own constants.
tiff_spec with(tiff_spec s, void (*change)(tiff_spec*)) {
  change(&s);
  return s;
}

// A map of 2^bits entries: entry i is (r, g, b) = (17 i, 255 - 17 i, 5 i) in 16 bits.
std::vector<uint16_t> exact_map(unsigned bits) {
  const size_t n = size_t{1} << bits;
  // The map is laid out as in the TIFF ColorMap: n reds, then n greens, then n blues. Entry i is
  // therefore spread over map[i], map[n + i] and map[2 * n + i], which the tests use when they
  // patch one colour.
  std::vector<uint16_t> map(3 * n);
  for (size_t i = 0; i < n; ++i) {
    // Multiplying by 257 repeats an 8-bit value in both bytes, 85 becoming 0x5555, so the entry
    // reduces to 8 bits without loss. The remainders keep the values within 255 for larger maps:
    // red repeats after 16 entries, blue after 51.
    map[i] = static_cast<uint16_t>(17 * (i % 16) * 257);
    map[n + i] = static_cast<uint16_t>((255 - 17 * (i % 16)) * 257);
    map[2 * n + i] = static_cast<uint16_t>(5 * (i % 51) * 257);
  }
  return map;
}

struct conversion_case {
  const char* name;
  tiff_spec spec;
  int bit_depth, color_type;
  std::vector<samples> rows;  // none: the written samples themselves
  bool exact_rgba;            // libtiff's RGBA reading gives the same pixels
  // The reader returns the number of pages in the file, although it converts the first one only.
  int result = 1;
};

TEST(TiffLibrary, ConvertsEveryLayoutToTheSamplesWritten) {
  const uint16_t none = COMPRESSION_NONE, lzw = COMPRESSION_LZW, deflate = COMPRESSION_ADOBE_DEFLATE,
                 packbits = COMPRESSION_PACKBITS;
  const uint16_t black = PHOTOMETRIC_MINISBLACK, white = PHOTOMETRIC_MINISWHITE, rgb = PHOTOMETRIC_RGB,
                 palette = PHOTOMETRIC_PALETTE;
  // Where rows are spelled out, the conversion changes the numbers. Two-bit grey moves in steps of
  // 255 / 3 = 85. WhiteIsZero turns a grey of 200 into 55 and leaves its alpha of 100 alone.
  // Associated alpha is divided out: colour 10 under alpha 51 becomes 10 * 255 / 51 = 50, and at
  // 16 bits 0x1111 under 0x3333 becomes 0x5555.
  const std::vector<conversion_case> cases = {
      {"LZW strips of two rows, horizontal predictor, 8-bit RGB",
       with(image(7, 5, 8, 3, rgb, lzw, pattern(7 * 5 * 3, 256)),
            [](tiff_spec* s) {
              // Five rows in strips of two make three strips, the last one holding a single row.
              s->rows_per_strip = 2;
              s->predictor = PREDICTOR_HORIZONTAL;
            }),
       8,
       PNG_COLOR_TYPE_RGB,
       {},
       true},
      {"Deflate, 16-bit grey",
       image(5, 3, 16, 1, black, deflate, pattern(15, 65536)),
       16,
       PNG_COLOR_TYPE_GRAY,
       {},
       false},
      {"PackBits, 8-bit grey with unassociated alpha",
       with(image(4, 2, 8, 2, black, packbits, {0, 255, 0, 255, 7, 7, 9, 0, 1, 1, 1, 1, 200, 100, 50, 25}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA}; }),
       8,
       PNG_COLOR_TYPE_GRAY_ALPHA,
       {},
       false},
      {"LZW tiles, cut at the right and bottom edges, 8-bit RGB",
       with(image(20, 18, 8, 3, rgb, lzw, pattern(20 * 18 * 3, 256)),
            [](tiff_spec* s) {
              // A 20 by 18 image takes four tiles of 16 by 16. The right ones hold 4 real columns
              // and the bottom ones 2 real rows, and the rest is padding that must not show up in
              // the image.
              s->tile_width = 16;
              s->tile_height = 16;
            }),
       8,
       PNG_COLOR_TYPE_RGB,
       {},
       true},
      {"uncompressed tiles, 16-bit grey",
       with(image(20, 17, 16, 1, black, none, pattern(20 * 17, 65536)),
            [](tiff_spec* s) {
              s->tile_width = 16;
              s->tile_height = 16;
            }),
       16,
       PNG_COLOR_TYPE_GRAY,
       {},
       false},
      {"separate planes, Deflate, 16-bit RGB",
       with(image(3, 2, 16, 3, rgb, deflate, pattern(18, 65536)), [](tiff_spec* s) { s->separate = true; }),
       16,
       PNG_COLOR_TYPE_RGB,
       {},
       false},
      {"separate planes in tiles, 8-bit RGBA",
       with(image(17, 3, 8, 4, rgb, lzw, pattern(17 * 3 * 4, 256)),
            [](tiff_spec* s) {
              // With separate planes each of the four channels has its own tiles, and at width 17
              // the second tile of a plane contributes one column.
              s->separate = true;
              s->tile_width = 16;
              s->tile_height = 16;
              s->extra_samples = {EXTRASAMPLE_UNASSALPHA};
            }),
       8,
       PNG_COLOR_TYPE_RGB_ALPHA,
       {},
       false},
      {"1-bit BlackIsZero, CCITT group 4",
       image(10, 2, 1, 1, black, COMPRESSION_CCITTFAX4, {0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 255, 255, 0, 0, 0, 255, 0, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 0}},
       true},
      {"1-bit WhiteIsZero, uncompressed",
       image(10, 1, 1, 1, white, none, {0, 1, 1, 0, 0, 0, 1, 0, 1, 1}),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{255, 0, 0, 255, 255, 255, 0, 255, 0, 0}},
       true},
      {"2-bit grey, Deflate",
       image(5, 1, 2, 1, black, deflate, {0, 1, 2, 3, 2}),
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 85, 170, 255, 170}},
       true},
      {"4-bit palette, LZW",
       with(image(3, 2, 4, 1, palette, lzw, {0, 5, 15, 1, 2, 3}), [](tiff_spec* s) { s->map = exact_map(4); }),
       8,
       PNG_COLOR_TYPE_PALETTE,
       {{0, 5, 15}, {1, 2, 3}},
       true},
      {"8-bit palette whose map needs 16 bits: 16-bit RGB",
       with(image(2, 1, 8, 1, palette, none, {1, 0}),
            [](tiff_spec* s) {
              s->map = exact_map(8);
              // The other entries have equal high and low bytes and would fit an 8-bit palette.
              // 0x1234 does not, and this one value makes the whole image 16-bit RGB.
              s->map[1] = 0x1234;  // red of entry 1
            }),
       16,
       PNG_COLOR_TYPE_RGB,
       {{0x1234, 238 * 257, 5 * 257, 0, 255 * 257, 0}},
       false},
      {"8-bit WhiteIsZero grey with alpha, LZW: the grey inverted, the alpha not",
       with(image(3, 1, 8, 2, white, lzw, {0, 255, 200, 100, 255, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA}; }),
       8,
       PNG_COLOR_TYPE_GRAY_ALPHA,
       {{255, 255, 55, 100, 0, 0}},
       false},
      {"16-bit grey with alpha, LZW",
       with(image(2, 1, 16, 2, black, lzw, {0x0102, 0xFFFF, 0x8000, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA}; }),
       16,
       PNG_COLOR_TYPE_GRAY_ALPHA,
       {},
       false},
      {"associated alpha, uncompressed, where every colour divides exactly",
       with(image(3, 1, 8, 4, rgb, none, {51, 10, 0, 51, 200, 100, 0, 255, 0, 0, 0, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       8,
       PNG_COLOR_TYPE_RGB_ALPHA,
       {{255, 50, 0, 51, 200, 100, 0, 255, 0, 0, 0, 0}},
       false},
      {"associated alpha at 16 bits, LZW",
       with(image(2, 1, 16, 2, black, lzw, {0x1111, 0x3333, 0x7777, 0xFFFF}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       16,
       PNG_COLOR_TYPE_GRAY_ALPHA,
       {{0x5555, 0x3333, 0x7777, 0xFFFF}},
       false},
      {"two pages, LZW: the first, and a count of two",
       with(image(2, 2, 8, 1, black, lzw, {1, 2, 3, 4}), [](tiff_spec* s) { s->second_page = true; }),
       8,
       PNG_COLOR_TYPE_GRAY,
       {},
       true,
       2},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write_tiff(c.spec);
    const imported_image out = read_tiff(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result, c.result);
    EXPECT_EQ(out.warnings, std::vector<std::string>{});
    EXPECT_EQ(out.bit_depth, c.bit_depth);
    EXPECT_EQ(out.color_type, c.color_type);
    // An empty list stands for a conversion that keeps the values, so the expectation comes from
    // the written samples.
    const std::vector<samples> rows = c.rows.empty() ? as_rows(c.spec) : c.rows;
    ASSERT_EQ(out.rows.size(), rows.size());
    for (size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(row_samples(out, y), rows[y]) << "row " << y;
    if (c.exact_rgba) {
      // A second opinion that does not depend on the numbers in the table: libtiff decodes the
      // same file by itself and both sets of pixels must agree.
      EXPECT_EQ(imported_rgba(out), libtiff_rgba(file));
    }
  }
}

// Samples of every depth libtiff stores packed, across byte boundaries and
// with each row padded to a byte, in two strips: every value the depth holds
// spreads over the PNG depth as libtiff's scanline reading gives it, and
// keeps its own value in the top bits.
TEST(TiffLibrary, PackedSamplesKeepEveryValue) {
  struct packed_case {
    uint16_t bits, samples, photometric, compression;
    std::vector<uint16_t> extra_samples;
  };
  // None of these depths is a whole number of bytes, so samples straddle byte boundaries. Colour,
  // alpha, WhiteIsZero and several compressions are mixed in, since each may take a different way
  // through the reader.
  const std::vector<packed_case> cases = {
      {3, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {}},
      {5, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, {}},
      {7, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {}},
      {9, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {}},
      {10, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE, {EXTRASAMPLE_UNASSALPHA}},
      {12, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {}},
      {12, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, {}},
      {12, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_NONE, {}},
      {15, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS, {}},
  };
  for (const packed_case& c : cases) {
    const uint32_t limit = 1u << c.bits, maxval = limit - 1;
    SCOPED_TRACE(std::to_string(c.bits) + " bits, " + std::to_string(c.samples) + " samples, photometric " +
                 std::to_string(c.photometric));
    // An odd width, so that rows end inside a byte; every value at least once.
    const uint32_t width = 13, height = std::max(2u, (limit + width * c.samples - 1) / (width * c.samples));
    std::vector<uint32_t> values(size_t{width} * height * c.samples);
    // 37 is odd and limit a power of two, so limit entries in a row run through each value exactly
    // once. An even factor would miss some. At 9 bits the height is 40, which gives 520 values for
    // the 512 needed.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<uint32_t>(i * 37 % limit);
    tiff_spec s = image(width, height, c.bits, c.samples, c.photometric, c.compression, values);
    // Rounding up gives two strips for odd and even heights alike. At 3 bits one row would already
    // hold the 8 values, and the minimum height of 2 is what leaves something for the second
    // strip.
    s.rows_per_strip = (height + 1) / 2;
    s.extra_samples = c.extra_samples;
    const std::string file = write_tiff(s);
    // An offset of 0 stands for a strip that is not there, so this check and the next together
    // prove that there are exactly two.
    ASSERT_EQ(libtiff_strip_offset(file, 2), 0u) << "two strips";
    ASSERT_GT(libtiff_strip_offset(file, 1), 0u) << "two strips";
    const libtiff_scan scan = libtiff_scanlines(file);
    ASSERT_EQ(scan.rows.size(), height);

    const imported_image out = read_tiff(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.warnings, std::vector<std::string>{});
    EXPECT_FALSE(out.has_sbit);
    // Depths 3, 5 and 7 go to 8 bits, and 9 to 15 go to 16.
    const int depth = c.bits < 8 ? 8 : 16;
    const uint32_t top = (1u << depth) - 1;
    EXPECT_EQ(out.bit_depth, depth);
    ASSERT_EQ(out.rows.size(), height);
    const bool inverted = c.photometric == PHOTOMETRIC_MINISWHITE;
    for (uint32_t y = 0; y < height; ++y) {
      // What libtiff reads is what was written; the PNG holds its value,
      // inverted for WhiteIsZero, spread over the PNG depth.
      const std::vector<uint32_t> stored(values.data() + size_t{y} * width * c.samples,
                                         values.data() + size_t{y + 1} * width * c.samples);
      // Checked before the reader's rows, so that a fault in writing the test file is not mistaken
      // for one in the conversion.
      ASSERT_EQ(scan.rows[y], stored) << "row " << y;
      samples want;
      for (uint32_t v : stored)
        want.push_back(static_cast<unsigned>((uint64_t{inverted ? maxval - v : v} * top + maxval / 2) / maxval));
      const samples got = row_samples(out, y);
      ASSERT_EQ(got, want) << "row " << y;
      // Spreading must be reversible by a shift: the 3-bit value 3 becomes (3 * 255 + 3) / 7 =
      // 109, and 109 >> 5 is 3 again.
      for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(got[i] >> (depth - c.bits), inverted ? maxval - stored[i] : stored[i]);
    }
  }
}

// BigTIFF, the header with 43 in place of 42, is recognised as TIFF and read
// through libtiff, pages counted as in TIFF.
TEST(TiffLibrary, BigTiffIsReadAsTiff) {
  // Being static, it can be reached by the lambda below, which must not capture anything if it is
  // to convert to a plain reader function.
  static const char* format;  // set by the driver before it reads, and kept when that fails
  const imgport_reader through_driver = [](png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
    // The driver is given no stream of its own, so the stream travels as libpng's I/O pointer. The
    // null function selects libpng's standard reading from a FILE.
    png_set_read_fn(png_ptr, stream, nullptr);
    // Cleared before each run so that a name left from an earlier file cannot satisfy the check.
    format = nullptr;
    return imgport_read(png_ptr, info_ptr, &format);
  };
  tiff_spec rgb = image(7, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, pattern(7 * 5 * 3, 256));
  rgb.rows_per_strip = 2;
  rgb.big = true;
  tiff_spec grey = image(3, 2, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {0, 1, 0x1234, 0xFFFF, 0x8000, 7});
  grey.big = true;
  grey.second_page = true;
  for (const tiff_spec& s : {rgb, grey}) {
    SCOPED_TRACE(s.bits);
    const std::string file = write_tiff(s);
    // The suffix keeps the zero byte: without it the expected string would be one character long
    // and could not equal the two bytes taken from the file.
    ASSERT_EQ(file.substr(2, 2), "\x2B\0"s) << "a little-endian BigTIFF";
    const imported_image out = import_with(through_driver, file);
    ASSERT_EQ(out.error, "");
    EXPECT_STREQ(format, "TIFF");
    EXPECT_EQ(out.result, s.second_page ? 2 : 1);
    EXPECT_EQ(out.warnings, std::vector<std::string>{});
    const std::vector<samples> rows = as_rows(s);
    ASSERT_EQ(out.rows.size(), rows.size());
    for (size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(row_samples(out, y), rows[y]) << "row " << y;
    // The grey image has 16-bit samples, which an 8-bit RGBA reading cannot reproduce.
    if (s.bits == 8) {
      EXPECT_EQ(imported_rgba(out), libtiff_rgba(file));
    }
  }
  // Either byte order is recognised; a BigTIFF whose header goes nowhere
  // fails with libtiff's message and leaves no image.
  for (const std::string& header : {"II\x2B\0\x08\0\0\0\x40\0\0\0\0\0\0\0"s, "MM\0\x2B\0\x08\0\0\0\0\0\0\0\0\0\x40"s}) {
    // Both headers point to a first directory at offset 64, but the file is 16 + 40 = 56 bytes
    // long, so the directory lies past its end.
    const imported_image out = import_with(through_driver, header + std::string(40, '\0'));
    EXPECT_STREQ(format, "TIFF");
    EXPECT_NE(out.error, "");
    EXPECT_FALSE(out.has_rows);
  }
}

// A palette with an extra alpha sample: a PNG palette with tRNS when every
// index has one alpha throughout, otherwise RGBA; each as libtiff's scanline
// reading and the colour map give it.
TEST(TiffLibrary, PaletteWithAlphaConvertsExactly) {
  struct indexed_case {
    const char* name;
    tiff_spec spec;
    int bit_depth, color_type;
    std::vector<png_byte> trans;  // of a palette result
  };
  // Builds a palette image from pairs of index and alpha. The values must fill whole rows, since
  // the height is worked out from their number: 12 values at width 3 are 6 pixels in 2 rows.
  const auto indexed = [](uint16_t bits, uint16_t compression, uint32_t width, std::vector<uint32_t> values) {
    // Has to come before the values are moved into the spec, after which their size can no longer
    // be relied on.
    const uint32_t height = static_cast<uint32_t>(values.size() / 2 / width);
    tiff_spec s = image(width, height, bits, 2, PHOTOMETRIC_PALETTE, compression, std::move(values));
    s.map = exact_map(bits);
    s.extra_samples = {EXTRASAMPLE_UNASSALPHA};
    return s;
  };
  // The expected tRNS lists run up to the last index that is not opaque, because PNG treats
  // palette entries beyond the list as opaque. Indices no pixel uses count as 255. In the 4-bit
  // case index 9 has alpha 3, scaled to 3 * 17 = 51, and index 15 has alpha 0, so the list needs
  // all 16 entries.
  const std::vector<indexed_case> cases = {
      {"8-bit, one alpha per index: the last translucent index ends tRNS",
       indexed(8, COMPRESSION_NONE, 3, {0, 255, 1, 128, 2, 0, 1, 128, 0, 255, 3, 255}),
       8,
       PNG_COLOR_TYPE_PALETTE,
       {255, 128, 0}},
      {"4-bit, LZW, one alpha per index, scaled to 8 bits",
       indexed(4, COMPRESSION_LZW, 5, {0, 15, 9, 3, 15, 0, 9, 3, 2, 15, 15, 0, 0, 15, 2, 15, 9, 3, 15, 0}),
       8,
       PNG_COLOR_TYPE_PALETTE,
       {255, 255, 255, 255, 255, 255, 255, 255, 255, 51, 255, 255, 255, 255, 255, 0}},
      {"every pixel opaque: no tRNS",
       indexed(8, COMPRESSION_ADOBE_DEFLATE, 2, {5, 255, 7, 255, 5, 255, 200, 255}),
       8,
       PNG_COLOR_TYPE_PALETTE,
       {}},
      {"an index with two alphas: RGBA",
       indexed(8, COMPRESSION_NONE, 2, {1, 255, 1, 254, 2, 0, 3, 7}),
       8,
       PNG_COLOR_TYPE_RGB_ALPHA,
       {}},
      {"2-bit, an index with two alphas: RGBA, the alpha scaled",
       indexed(2, COMPRESSION_NONE, 3, {0, 3, 1, 1, 3, 2, 1, 2, 0, 3, 2, 0}),
       8,
       PNG_COLOR_TYPE_RGB_ALPHA,
       {}},
      {"separate planes, one alpha per index",
       with(indexed(8, COMPRESSION_LZW, 3, {4, 10, 4, 10, 9, 255, 9, 255, 4, 10, 0, 0}),
            [](tiff_spec* s) { s->separate = true; }),
       8,
       PNG_COLOR_TYPE_PALETTE,
       {0, 255, 255, 255, 10}},
      {"tiles, one alpha per index",
       with(indexed(8, COMPRESSION_LZW, 18, pattern(18 * 2 * 2, 4)),
            [](tiff_spec* s) {
              s->tile_width = 16;
              s->tile_height = 16;
              // The pattern supplies indices 0 to 3, and this replaces every second value by an
              // alpha that depends on the index alone. Without it an index could meet several
              // alphas and the result would be RGBA instead of a palette.
              for (size_t i = 0; i < s->values.size(); i += 2) s->values[i + 1] = s->values[i] * 60;
            }),
       8,
       PNG_COLOR_TYPE_PALETTE,
       {0, 60, 120, 180}},
  };
  for (const indexed_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write_tiff(c.spec);
    const imported_image out = read_tiff(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.warnings, std::vector<std::string>{});
    EXPECT_EQ(out.bit_depth, c.bit_depth);
    EXPECT_EQ(out.color_type, c.color_type);
    EXPECT_EQ(out.trans, c.trans);
    // libtiff's reading: the index's colour from the map, the alpha spread
    // over 8 bits. (Its RGBA reading leaves a palette's alpha out.)
    const libtiff_scan scan = libtiff_scanlines(file);
    const uint32_t maxval = (1u << scan.bits) - 1;
    const size_t entries = scan.map.size() / 3;
    std::vector<uint32_t> want;
    for (const std::vector<uint32_t>& row : scan.rows)
      for (size_t x = 0; x + 1 < row.size(); x += 2) {
        // Rounds as the packed samples do: a 2-bit alpha of 2 gives (2 * 255 + 1) / 3 = 170.
        const uint32_t i = row[x], a = (row[x + 1] * 255 + maxval / 2) / maxval;
        // Dividing by 257 undoes the doubling in exact_map without a remainder. The pixel is
        // packed with red in the top byte and alpha in the lowest.
        want.push_back(uint32_t{scan.map[i] / 257u} << 24 | uint32_t{scan.map[entries + i] / 257u} << 16 |
                       uint32_t{scan.map[2 * entries + i] / 257u} << 8 | a);
      }
    ASSERT_EQ(want.size(), size_t{c.spec.width} * c.spec.height);
    EXPECT_EQ(imported_rgba(out), want);
  }

  // A map that needs 16 bits gives 16-bit RGBA whatever the alpha.
  tiff_spec deep = indexed(8, COMPRESSION_NONE, 2, {1, 128, 0, 255});
  // Each index has a single alpha here, which would otherwise allow a palette with tRNS. A PNG
  // palette holds 8 bits per colour, so the deep entry rules it out.
  deep.map[1] = 0x1234;  // red of entry 1
  imported_image out = read_tiff(write_tiff(deep));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.bit_depth, 16);
  EXPECT_EQ(out.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(row_samples(out, 0), (samples{0x1234, 238 * 257, 5 * 257, 128 * 257, 0, 255 * 257, 0, 65535}));

  // Premultiplied: the map's colours made straight, in RGBA.
  tiff_spec premultiplied = indexed(8, COMPRESSION_NONE, 2, {1, 17, 2, 255});
  premultiplied.extra_samples = {EXTRASAMPLE_ASSOCALPHA};
  // The greens start at 256 in an 8-bit map. The original green of entry 1, 238, lies above the
  // alpha of 17 and would have no straight form. With 0 in its place the factor is 255 / 17 = 15,
  // which divides evenly.
  premultiplied.map[256 + 1] = 0;  // entry 1: (17, 0, 5), which alpha 17 makes (255, 0, 75)
  out = read_tiff(write_tiff(premultiplied));
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(row_samples(out, 0), (samples{255, 0, 75, 17, 34, 221, 10, 255}));
}

// JPEG-compressed YCbCr decodes to RGB inside its compression: the PNG holds
// exactly the pixels libtiff decodes, not the ones that were compressed.
TEST(TiffLibrary, JpegYCbCrConvertsItsDecodedPixels) {
  tiff_spec s = image(16, 16, 8, 3, PHOTOMETRIC_YCBCR, COMPRESSION_JPEG, pattern(16 * 16 * 3, 256));
  const std::string file = write_tiff(s);
  const imported_image out = read_tiff(file);
  ASSERT_EQ(out.error, "");
  EXPECT_EQ(out.color_type, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(out.bit_depth, 8);
  // Equality can be demanded although JPEG is lossy, because both sides decode the same compressed
  // data. The pattern itself would be the wrong thing to compare with.
  EXPECT_EQ(imported_rgba(out), libtiff_rgba(file));
}

// What a PNG cannot hold exactly is refused before any row exists, with a
// message naming what was found.
TEST(TiffLibrary, RefusesWhatNoPngHoldsExactly) {
  // A straight colour c * 255 / a must be a whole number within 255. 64 under alpha 128 would be
  // 127.5, and 2 under alpha 1 would be 510. Colour 9 under alpha 0 has no straight value at all.
  // Palette entry 1 fails in the same way, its red of 17 under alpha 100 giving 43.35.
  const struct {
    const char* name;
    tiff_spec spec;
    std::string message;
  } cases[] = {
      {"CMYK", image(2, 1, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_LZW, pattern(8, 256)),
       "Unsupported TIFF color space: CMYK"},
      {"CIE L*a*b*", image(2, 1, 8, 3, PHOTOMETRIC_CIELAB, COMPRESSION_NONE, pattern(6, 256)),
       "Unsupported TIFF color space: CIE L*a*b*"},
      {"floating point",
       with(image(2, 1, 32, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, {1, 2}),
            [](tiff_spec* s) { s->sample_format = SAMPLEFORMAT_IEEEFP; }),
       "Unsupported TIFF sample format: floating point"},
      {"signed 16-bit",
       with(image(2, 1, 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, {1, 2}),
            [](tiff_spec* s) { s->sample_format = SAMPLEFORMAT_INT; }),
       "Unsupported TIFF sample format: signed integer"},
      {"RGB and two extra samples",
       with(image(1, 1, 8, 5, PHOTOMETRIC_RGB, COMPRESSION_LZW, {1, 2, 3, 4, 5}),
            [](tiff_spec* s) {
              // Three colours and two extra samples make the five named in the message. PNG has
              // room for one alpha channel and nothing more.
              s->extra_samples = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED};
            }),
       "Unsupported TIFF color space: 5 samples per pixel"},
      {"associated alpha without an exact straight colour",
       with(image(2, 1, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {64, 128, 3, 128}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       "Associated alpha in TIFF file has no exact unassociated form"},
      {"a palette with premultiplied alpha without an exact straight colour",
       with(image(1, 1, 8, 2, PHOTOMETRIC_PALETTE, COMPRESSION_NONE, {1, 100}),
            [](tiff_spec* s) {
              s->map = exact_map(8);
              s->extra_samples = {EXTRASAMPLE_ASSOCALPHA};
            }),
       "Associated alpha in TIFF file has no exact unassociated form"},
      {"a colour above its alpha",
       with(image(1, 1, 8, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE, {2, 4, 6, 1}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       "Associated alpha in TIFF file has no exact unassociated form"},
      {"colour under no alpha",
       with(image(1, 1, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, {9, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       "Associated alpha in TIFF file has no exact unassociated form"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image out = read_tiff(write_tiff(c.spec));
    EXPECT_EQ(out.error, c.message);
    EXPECT_FALSE(out.has_rows) << "a refused file must leave no image to recover";
  }
}

// A damaged LZW strip fails with libtiff's message after the rows exist: the
// strips before it keep their pixels, and libtiff printed nothing itself.
TEST(TiffLibrary, DamagedStripKeepsTheRowsBeforeIt) {
  tiff_spec s = image(16, 8, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, pattern(16 * 8, 256));
  // Eight rows in strips of four make two strips, so the damage can be confined to the lower half.
  s.rows_per_strip = 4;
  std::string file = write_tiff(s);
  const uint64_t second = libtiff_strip_offset(file, 1);
  // These two checks guard the patch that follows: a missing strip would have offset 0 and the
  // TIFF header would be overwritten instead, and a strip too near the end would put the writes
  // outside the string.
  ASSERT_GT(second, 0u);
  ASSERT_LT(second + 6, file.size());
  for (uint32_t i = 0; i < 6; ++i) file[second + i] = '\xFF';

  // libtiff's default handlers print to stderr, so output captured here would mean that a message
  // went past the reader.
  testing::internal::CaptureStderr();
  const imported_image out = read_tiff(file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(out.error, "");
  EXPECT_TRUE(out.has_rows);
  const std::vector<samples> rows = as_rows(s);
  for (size_t y = 0; y < 4; ++y) EXPECT_EQ(row_samples(out, y), rows[y]) << "row " << y;
  // The damaged strip counts as a whole: its four rows must be zero, even if some of them could
  // have been decoded before the bad code.
  for (size_t y = 4; y < 8; ++y) EXPECT_EQ(row_samples(out, y), samples(16, 0)) << "row " << y;
}

// The entry of `tag` in the first directory of a little-endian TIFF.
size_t directory_entry(const std::string& file, uint16_t tag) {
  // Reads a little-endian number of the given number of bytes. The cast to uint8_t keeps bytes
  // from 0x80 up from being sign-extended where char is signed.
  const auto le = [&file](size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint32_t(uint8_t(file.at(at + static_cast<size_t>(i)))) << (8 * i);
    return v;
  };
  // The directory offset is stored at byte 4 of the header. A directory starts with a 2-byte
  // count, followed by entries of 12 bytes that each begin with their tag, so entry i is at ifd +
  // 2 + 12 * i.
  const uint32_t ifd = le(4, 4);
  for (uint32_t i = 0; i < le(ifd, 2); ++i)
    if (le(ifd + 2 + 12 * i, 2) == tag) return ifd + 2 + 12 * i;
  return std::string::npos;
}

// libtiff's warnings arrive as the reader's warnings, each kind once, and
// libtiff prints nothing itself. Those that find nothing wrong with the
// image are notes: they are not passed on.
TEST(TiffLibrary, LibtiffWarningsBecomeReaderWarnings) {
  const std::string plain = write_tiff(image(2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, {1, 2, 3, 4}));
  // directory_entry and the patched bytes below assume little-endian order, so a file written the
  // other way has to stop the test here.
  ASSERT_EQ(plain.substr(0, 2), "II");
  // Out of order directory entries: ImageLength before ImageWidth.
  std::string out_of_order = plain;
  const size_t width = directory_entry(plain, TIFFTAG_IMAGEWIDTH), length = directory_entry(plain, TIFFTAG_IMAGELENGTH);
  // The swap makes a pair out of order only if the two entries are neighbours, which they are in a
  // sorted directory, the tags being 256 and 257.
  ASSERT_EQ(length, width + 12);
  // Both halves of the swap are copied from the untouched file. Taking the second from the string
  // being changed would copy an entry that has already been replaced.
  out_of_order.replace(width, 12, plain.substr(length, 12));
  out_of_order.replace(length, 12, plain.substr(width, 12));
  // StripByteCounts renamed to a private tag: libtiff estimates the count.
  std::string no_counts = plain;
  const size_t counts = directory_entry(plain, TIFFTAG_STRIPBYTECOUNTS);
  ASSERT_NE(counts, std::string::npos);
  // Only the tag number is changed, low byte first: 65000 is 0xFDE8. The entry keeps its place and
  // its length, so no offset in the file moves.
  no_counts[counts] = '\xE8';
  no_counts[counts + 1] = '\xFD';  // 65000

  const struct {
    const char* name;
    std::string file;
    std::vector<std::string> warnings;
  } cases[] = {
      {"tags out of order", out_of_order, {}},
      {"no StripByteCounts",
       no_counts,
       {"TIFFReadDirectory: TIFF directory is missing required \"StripByteCounts\" field, calculating from "
        "imagelength"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::internal::CaptureStderr();
    const imported_image out = read_tiff(c.file);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.warnings, c.warnings);
    // The second row shows that the pixels survive, both with swapped entries and with an
    // estimated strip length.
    EXPECT_EQ(row_samples(out, 1), (samples{3, 4}));
  }
}

// How many warnings libtiff itself gives when it decodes every row.
size_t libtiff_warning_count(const std::string& bytes) {
  scratch_dir dir;
  write_file(dir.file("a.tif"), bytes);
  size_t count = 0;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  // The handler receives count through its user pointer, so count has to outlive the open file.
  // Returning 1 marks the warning as handled, which stops libtiff from passing it to its global
  // handler.
  TIFFOpenOptionsSetWarningHandlerExtR(
      options, [](TIFF*, void* user, const char*, const char*, va_list) { return ++*static_cast<size_t*>(user), 1; },
      &count);
  TIFF* tif = TIFFOpenExt(dir.file("a.tif").c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return 0;
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  // The result of each read is ignored on purpose of the count: a line that fails must not keep
  // the later ones from being read and adding their warnings.
  for (uint32_t y = 0; y < height; ++y) TIFFReadScanline(tif, line.data(), y, 0);
  TIFFClose(tif);
  return count;
}

// A damaged fax strip warns at many lines; each kind of warning is shown
// once, with the numbers of its first line.
TEST(TiffLibrary, RepeatedWarningsShowOncePerKind) {
  tiff_spec s = image(64, 32, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, {});
  // Draws stripes whose width depends on the row: 1 pixel in row 0, 2 in row 1, up to 7 in row 6,
  // then 1 again in row 7.
  for (uint32_t i = 0; i < 64 * 32; ++i) s.values.push_back((i % 64) / (1 + i / 64 % 7) & 1);
  std::string file = write_tiff(s);
  const uint64_t strip = libtiff_strip_offset(file, 0);
  ASSERT_GT(strip, 0u);
  for (uint64_t i = 20; i < 23; ++i) file[strip + i] ^= 0x5A;
  const imported_image out = read_tiff(file);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.warnings,
            (std::vector<std::string>{"Fax4Decode: Line length mismatch at line 4 of strip 0 (got 67, expected 64)",
                                      "Fax4Decode: Premature EOL at line 11 of strip 0 (got 8, expected 64)"}));
  // Shows that repeats were really dropped: if libtiff gave just two warnings for this file, the
  // list above would prove nothing.
  EXPECT_GT(libtiff_warning_count(file), out.warnings.size());
}

// The decoded size is judged before anything is read: the rows against the
// machine's memory, a strip or tile buffer against the image it belongs to.
TEST(TiffLibrary, DecodedSizeIsCheckedBeforeReading) {
  // The arguments are the bytes of the rows and of one buffer. A 256 KiB tile passes for a
  // 100-byte image, and 400 MiB passes because the image itself has 100 MiB. One byte over 64 MiB
  // is refused when the image is tiny.
  const struct {
    const char* name;
    // The check is wrapped as a reader so that import_with can run it and catch its libpng error.
    // No file content is involved, hence the empty string, and an empty error means that the size
    // was accepted.
    imgport_reader check;
    std::string error;
  } cases[] = {
      {"a small image and a tile larger than it",
       [](png_structp p, png_infop, std::FILE*) { return tiff_lib_check_size(p, 100, 256 * 256 * 4), 1; }, ""},
      {"a buffer four times a large image",
       [](png_structp p, png_infop, std::FILE*) { return tiff_lib_check_size(p, 100 << 20, 400 << 20), 1; }, ""},
      {"a buffer beyond 64 MiB for a tiny image",
       [](png_structp p, png_infop, std::FILE*) { return tiff_lib_check_size(p, 100, (64 << 20) + 1), 1; },
       "Out of memory"},
      {"rows beyond any machine's memory",
       [](png_structp p, png_infop, std::FILE*) { return tiff_lib_check_size(p, uint64_t{1} << 62, 0), 1; },
       "Out of memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_with(c.check, "").error, c.error);
  }
}

}  // namespace
