// TIFF files written by libtiff in the layouts beyond the simple reader's:
// each converts to the samples written, and where libtiff's own RGBA reading
// is exact (8-bit, opaque) to the same pixels as that reading.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <string>
#include <vector>

#include "import/imgport.h"
#include "import/tiff_lib.h"
#include "support/import_outcome.h"
#include "support/scratch.h"
#include "support/tiff_writer.h"

namespace {

using samples = std::vector<unsigned>;

imported_image read_tiff(const std::string& bytes) { return import_with(imgport_read_tiff, bytes); }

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
  for (size_t i = 0; i < count; ++i) v[i] = static_cast<uint32_t>((i * 37 + i / 7) % limit);
  return v;
}

// The written samples as PNG rows, where the conversion keeps every value.
std::vector<samples> as_rows(const tiff_spec& s) {
  std::vector<samples> rows(s.height);
  const size_t per_row = size_t{s.width} * s.samples;
  for (uint32_t y = 0; y < s.height; ++y)
    rows[y].assign(s.values.begin() + y * per_row, s.values.begin() + (y + 1) * per_row);
  return rows;
}

tiff_spec with(tiff_spec s, void (*change)(tiff_spec*)) {
  change(&s);
  return s;
}

// A map of 2^bits entries: entry i is (r, g, b) = (17 i, 255 - 17 i, 5 i) in 16 bits.
std::vector<uint16_t> exact_map(unsigned bits) {
  const size_t n = size_t{1} << bits;
  std::vector<uint16_t> map(3 * n);
  for (size_t i = 0; i < n; ++i) {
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
  int result = 1;
};

TEST(TiffLibrary, ConvertsEveryLayoutToTheSamplesWritten) {
  const uint16_t none = COMPRESSION_NONE, lzw = COMPRESSION_LZW, deflate = COMPRESSION_ADOBE_DEFLATE,
                 packbits = COMPRESSION_PACKBITS;
  const uint16_t black = PHOTOMETRIC_MINISBLACK, white = PHOTOMETRIC_MINISWHITE, rgb = PHOTOMETRIC_RGB,
                 palette = PHOTOMETRIC_PALETTE;
  const std::vector<conversion_case> cases = {
      {"LZW strips of two rows, horizontal predictor, 8-bit RGB",
       with(image(7, 5, 8, 3, rgb, lzw, pattern(7 * 5 * 3, 256)), [](tiff_spec* s) {
         s->rows_per_strip = 2;
         s->predictor = PREDICTOR_HORIZONTAL;
       }),
       8, PNG_COLOR_TYPE_RGB, {}, true},
      {"Deflate, 16-bit grey", image(5, 3, 16, 1, black, deflate, pattern(15, 65536)), 16, PNG_COLOR_TYPE_GRAY, {},
       false},
      {"PackBits, 8-bit grey with unassociated alpha",
       with(image(4, 2, 8, 2, black, packbits, {0, 255, 0, 255, 7, 7, 9, 0, 1, 1, 1, 1, 200, 100, 50, 25}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA}; }),
       8, PNG_COLOR_TYPE_GRAY_ALPHA, {}, false},
      {"LZW tiles, cut at the right and bottom edges, 8-bit RGB",
       with(image(20, 18, 8, 3, rgb, lzw, pattern(20 * 18 * 3, 256)), [](tiff_spec* s) {
         s->tile_width = 16;
         s->tile_height = 16;
       }),
       8, PNG_COLOR_TYPE_RGB, {}, true},
      {"uncompressed tiles, 16-bit grey",
       with(image(20, 17, 16, 1, black, none, pattern(20 * 17, 65536)), [](tiff_spec* s) {
         s->tile_width = 16;
         s->tile_height = 16;
       }),
       16, PNG_COLOR_TYPE_GRAY, {}, false},
      {"separate planes, Deflate, 16-bit RGB",
       with(image(3, 2, 16, 3, rgb, deflate, pattern(18, 65536)), [](tiff_spec* s) { s->separate = true; }), 16,
       PNG_COLOR_TYPE_RGB, {}, false},
      {"separate planes in tiles, 8-bit RGBA",
       with(image(17, 3, 8, 4, rgb, lzw, pattern(17 * 3 * 4, 256)), [](tiff_spec* s) {
         s->separate = true;
         s->tile_width = 16;
         s->tile_height = 16;
         s->extra_samples = {EXTRASAMPLE_UNASSALPHA};
       }),
       8, PNG_COLOR_TYPE_RGB_ALPHA, {}, false},
      {"1-bit BlackIsZero, CCITT group 4",
       image(10, 2, 1, 1, black, COMPRESSION_CCITTFAX4, {0, 1, 1, 0, 0, 0, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}),
       8, PNG_COLOR_TYPE_GRAY,
       {{0, 255, 255, 0, 0, 0, 255, 0, 255, 255}, {255, 255, 255, 255, 255, 255, 255, 255, 255, 0}}, true},
      {"1-bit WhiteIsZero, uncompressed", image(10, 1, 1, 1, white, none, {0, 1, 1, 0, 0, 0, 1, 0, 1, 1}), 8,
       PNG_COLOR_TYPE_GRAY, {{255, 0, 0, 255, 255, 255, 0, 255, 0, 0}}, true},
      {"2-bit grey, Deflate", image(5, 1, 2, 1, black, deflate, {0, 1, 2, 3, 2}), 8, PNG_COLOR_TYPE_GRAY,
       {{0, 85, 170, 255, 170}}, true},
      {"4-bit palette, LZW", with(image(3, 2, 4, 1, palette, lzw, {0, 5, 15, 1, 2, 3}),
                                  [](tiff_spec* s) { s->map = exact_map(4); }),
       8, PNG_COLOR_TYPE_PALETTE, {{0, 5, 15}, {1, 2, 3}}, true},
      {"8-bit palette whose map needs 16 bits: 16-bit RGB",
       with(image(2, 1, 8, 1, palette, none, {1, 0}),
            [](tiff_spec* s) {
              s->map = exact_map(8);
              s->map[1] = 0x1234;  // red of entry 1
            }),
       16, PNG_COLOR_TYPE_RGB, {{0x1234, 238 * 257, 5 * 257, 0, 255 * 257, 0}}, false},
      {"8-bit WhiteIsZero grey with alpha, LZW: the grey inverted, the alpha not",
       with(image(3, 1, 8, 2, white, lzw, {0, 255, 200, 100, 255, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA}; }),
       8, PNG_COLOR_TYPE_GRAY_ALPHA, {{255, 255, 55, 100, 0, 0}}, false},
      {"16-bit grey with alpha, LZW",
       with(image(2, 1, 16, 2, black, lzw, {0x0102, 0xFFFF, 0x8000, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA}; }),
       16, PNG_COLOR_TYPE_GRAY_ALPHA, {}, false},
      {"associated alpha, uncompressed, where every colour divides exactly",
       with(image(3, 1, 8, 4, rgb, none, {51, 10, 0, 51, 200, 100, 0, 255, 0, 0, 0, 0}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       8, PNG_COLOR_TYPE_RGB_ALPHA, {{255, 50, 0, 51, 200, 100, 0, 255, 0, 0, 0, 0}}, false},
      {"associated alpha at 16 bits, LZW",
       with(image(2, 1, 16, 2, black, lzw, {0x1111, 0x3333, 0x7777, 0xFFFF}),
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_ASSOCALPHA}; }),
       16, PNG_COLOR_TYPE_GRAY_ALPHA, {{0x5555, 0x3333, 0x7777, 0xFFFF}}, false},
      {"two pages, LZW: the first, and a count of two",
       with(image(2, 2, 8, 1, black, lzw, {1, 2, 3, 4}), [](tiff_spec* s) { s->second_page = true; }), 8,
       PNG_COLOR_TYPE_GRAY, {}, true, 2},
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
    const std::vector<samples> rows = c.rows.empty() ? as_rows(c.spec) : c.rows;
    ASSERT_EQ(out.rows.size(), rows.size());
    for (size_t y = 0; y < rows.size(); ++y) EXPECT_EQ(row_samples(out, y), rows[y]) << "row " << y;
    if (c.exact_rgba) EXPECT_EQ(imported_rgba(out), libtiff_rgba(file));
  }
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
  EXPECT_EQ(imported_rgba(out), libtiff_rgba(file));
}

// What a PNG cannot hold exactly is refused before any row exists, with a
// message naming what was found.
TEST(TiffLibrary, RefusesWhatNoPngHoldsExactly) {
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
            [](tiff_spec* s) { s->extra_samples = {EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNSPECIFIED}; }),
       "Unsupported TIFF color space: 5 samples per pixel"},
      {"associated alpha without an exact straight colour",
       with(image(2, 1, 8, 2, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, {64, 128, 3, 128}),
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
  s.rows_per_strip = 4;
  std::string file = write_tiff(s);
  const uint64_t second = libtiff_strip_offset(file, 1);
  ASSERT_GT(second, 0u);
  ASSERT_LT(second + 6, file.size());
  for (uint32_t i = 0; i < 6; ++i) file[second + i] = '\xFF';

  testing::internal::CaptureStderr();
  const imported_image out = read_tiff(file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_NE(out.error, "");
  EXPECT_TRUE(out.has_rows);
  const std::vector<samples> rows = as_rows(s);
  for (size_t y = 0; y < 4; ++y) EXPECT_EQ(row_samples(out, y), rows[y]) << "row " << y;
  for (size_t y = 4; y < 8; ++y) EXPECT_EQ(row_samples(out, y), samples(16, 0)) << "row " << y;
}

// libtiff's warnings arrive as the reader's warnings, each kind once, and
// libtiff prints nothing itself.
TEST(TiffLibrary, LibtiffWarningsBecomeReaderWarnings) {
  std::string file = write_tiff(image(2, 2, 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW, {1, 2, 3, 4}));
  // Out of order directory entries: ImageLength before ImageWidth.
  ASSERT_EQ(file.substr(0, 2), "II");
  const uint32_t ifd =
      uint8_t(file[4]) | uint8_t(file[5]) << 8 | uint8_t(file[6]) << 16 | uint32_t(uint8_t(file[7])) << 24;
  ASSERT_EQ(uint8_t(file[ifd + 2]) | uint8_t(file[ifd + 3]) << 8, TIFFTAG_IMAGEWIDTH);
  const std::string first = file.substr(ifd + 2, 12);
  file.replace(ifd + 2, 12, file.substr(ifd + 14, 12));
  file.replace(ifd + 14, 12, first);

  testing::internal::CaptureStderr();
  const imported_image out = read_tiff(file);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(out.error, "");
  ASSERT_EQ(out.warnings.size(), 1u);
  EXPECT_NE(out.warnings[0].find("not sorted"), std::string::npos) << out.warnings[0];
  EXPECT_EQ(row_samples(out, 1), (samples{3, 4}));
}

// How many warnings libtiff itself gives when it decodes every row.
size_t libtiff_warning_count(const std::string& bytes) {
  scratch_dir dir;
  write_file(dir.file("a.tif"), bytes);
  size_t count = 0;
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  TIFFOpenOptionsSetWarningHandlerExtR(
      options, [](TIFF*, void* user, const char*, const char*, va_list) { return ++*static_cast<size_t*>(user), 1; },
      &count);
  TIFF* tif = TIFFOpenExt(dir.file("a.tif").c_str(), "r", options);
  TIFFOpenOptionsFree(options);
  if (tif == nullptr) return 0;
  std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
  uint32_t height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  for (uint32_t y = 0; y < height; ++y) TIFFReadScanline(tif, line.data(), y, 0);
  TIFFClose(tif);
  return count;
}

// A damaged fax strip warns at many lines; each kind of warning is shown
// once, with the numbers of its first line.
TEST(TiffLibrary, RepeatedWarningsShowOncePerKind) {
  tiff_spec s = image(64, 32, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4, {});
  for (uint32_t i = 0; i < 64 * 32; ++i) s.values.push_back((i % 64) / (1 + i / 64 % 7) & 1);
  std::string file = write_tiff(s);
  const uint64_t strip = libtiff_strip_offset(file, 0);
  ASSERT_GT(strip, 0u);
  for (uint64_t i = 20; i < 23; ++i) file[strip + i] ^= 0x5A;
  const imported_image out = read_tiff(file);
  EXPECT_EQ(out.error, "");
  EXPECT_EQ(out.warnings, (std::vector<std::string>{
                              "Fax4Decode: Line length mismatch at line 4 of strip 0 (got 67, expected 64)",
                              "Fax4Decode: Premature EOL at line 11 of strip 0 (got 8, expected 64)"}));
  EXPECT_GT(libtiff_warning_count(file), out.warnings.size());
}

// The decoded size is judged before anything is read: the rows against the
// machine's memory, a strip or tile buffer against the image it belongs to.
TEST(TiffLibrary, DecodedSizeIsCheckedBeforeReading) {
  const struct {
    const char* name;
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
