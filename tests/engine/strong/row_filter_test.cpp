#include "engine/strong/row_filter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "engine/file.h"
#include "support/engine_capture.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/write_fixtures.h"

namespace {

struct image_kind {
  const char* name;
  uint32_t width, height;
  int bit_depth, color_type, interlace;
};

// Every pixel layout the filters see: packed sub-byte pixels, one- to
// eight-byte pixels, interlaced images with empty passes and with passes
// whose rows end inside a byte.
const image_kind KINDS[] = {
    {"grey1", 37, 9, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE},
    {"grey1_adam7", 13, 11, 1, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7},
    {"grey2_adam7", 21, 17, 2, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_ADAM7},
    {"palette4_adam7", 9, 10, 4, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_ADAM7},
    {"palette8", 30, 12, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE},
    {"grey16", 17, 8, 16, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE},
    {"grey_alpha8_adam7", 19, 23, 8, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_INTERLACE_ADAM7},
    {"rgb8", 40, 20, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE},
    {"rgba16_adam7", 11, 14, 16, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7},
    {"rgb8_one_pixel_adam7", 1, 1, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_ADAM7},
    {"rgba8_narrow_adam7", 3, 2, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_ADAM7},
};

// Smooth areas with some noise, so that different rows favour different
// filters and every heuristic has real choices to make.
test_image mixed_image(const image_kind& kind) {
  test_image image;
  if (kind.color_type == PNG_COLOR_TYPE_PALETTE) {
    image = palette_image(kind.width, kind.height, kind.bit_depth, 5);
  } else {
    image = noise_image(kind.width, kind.height, kind.bit_depth, kind.color_type, 5);
  }
  for (uint32_t y = 0; y < kind.height; ++y) {
    std::string& row = image.rows[y];
    if (y % 3 == 0) continue;  // keep some noisy rows
    for (size_t i = 0; i < row.size(); ++i)
      if ((i / 5 + y) % 4 != 0) row[i] = static_cast<char>(i * (y % 5 + 1) + y);
  }
  image.interlace = kind.interlace;
  return image;
}

std::string inflate_all(const std::string& stream, size_t expected) {
  std::string out(expected + 1, '\0');
  uLongf size = static_cast<uLongf>(out.size());
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(stream.data()),
                       static_cast<uLong>(stream.size())),
            Z_OK);
  out.resize(size);
  return out;
}

// The image data of a PNG file, inflated: libpng's filtered scan lines.
std::string filtered_by_libpng(const std::string& png_file, size_t expected) {
  std::string idat;
  for (const png_chunk_view& chunk : png_chunks(png_file))
    if (chunk.type == "IDAT") idat += chunk.data;
  return inflate_all(idat, expected);
}

std::string as_string(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A PNG file with the image's header and palette and `filtered` as its
// image data, for decoding by libpng.
std::string png_with_filtered_data(const test_image& image, const std::vector<uint8_t>& filtered) {
  std::string before_idat;
  if (!image.palette.empty()) {
    std::string plte;
    for (const png_color& c : image.palette) plte += {char(c.red), char(c.green), char(c.blue)};
    before_idat = png_chunk("PLTE", plte);
  }
  return png_signature() + png_ihdr(image.width, image.height, image.bit_depth, image.color_type, image.interlace) +
         before_idat + png_chunk("IDAT", zlib_compress(as_string(filtered))) + png_chunk("IEND", "");
}

class RowFilterTest : public ::testing::TestWithParam<image_kind> {};

// Fixed filters, and the least-signed-sum choice, give exactly the bytes
// libpng's writer compresses for the same filter setting (5: all filters).
TEST_P(RowFilterTest, MatchesLibpngsFiltering) {
  const test_image image = mixed_image(GetParam());
  held_image held(image);
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  for (int f = 0; f <= TRSF_ROWS_MINSUM; ++f) {
    const std::vector<uint8_t> ours = trsf_filter_scanlines(lines, f);
    const std::string libpngs = filtered_by_libpng(reference_encoding(image, 9, 8, 0, f), ours.size());
    EXPECT_EQ(as_string(ours), libpngs) << "filter " << trsf_row_filter_name(f);
  }
}

// Every method's output unfilters to the scan lines, and libpng decodes it
// to the image's pixels.
TEST_P(RowFilterTest, EveryMethodDecodesToThePixels) {
  const test_image image = mixed_image(GetParam());
  held_image held(image);
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  rgba_image expected;
  ASSERT_TRUE(decode_png(plain_png(image), &expected));
  for (int method = 0; method < TRSF_ROW_FILTER_METHODS; ++method) {
    SCOPED_TRACE(trsf_row_filter_name(method));
    const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, method);
    std::vector<uint8_t> data;
    ASSERT_TRUE(trsf_unfilter_scanlines(lines, filtered, &data));
    EXPECT_EQ(data, lines.data);
    rgba_image decoded;
    std::string error;
    ASSERT_TRUE(decode_png(png_with_filtered_data(image, filtered), &decoded, &error)) << error;
    EXPECT_TRUE(decoded == expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RowFilterTest, ::testing::ValuesIn(KINDS),
                         [](const ::testing::TestParamInfo<image_kind>& kind) { return kind.param.name; });

TEST(RowFilter, HeuristicsPickTheFilterThatFitsTheRows) {
  // Noise rows, each followed by a ramp across (Sub leaves a constant) or
  // by a copy of itself (Up leaves zeros).
  test_image image = noise_image(64, 8, 8, PNG_COLOR_TYPE_GRAY, 9);
  for (uint32_t y : {1u, 5u})
    for (size_t x = 0; x < 64; ++x) image.rows[y][x] = static_cast<char>(x * 3 + 7);
  image.rows[3] = image.rows[2];
  image.rows[7] = image.rows[6];
  held_image held(image);
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  for (int method : {TRSF_ROWS_MINSUM, TRSF_ROWS_ENTROPY, TRSF_ROWS_BRUTE}) {
    SCOPED_TRACE(trsf_row_filter_name(method));
    const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, method);
    ASSERT_EQ(filtered.size(), 8u * 65);
    for (uint32_t y : {1u, 5u}) EXPECT_EQ(filtered[y * 65], 1) << "row " << y;
    // Under deflate a copied row is one long match whether it is left as it
    // is or turned into zeros, so the brute-force choice may keep either.
    if (method == TRSF_ROWS_BRUTE) continue;
    for (uint32_t y : {3u, 7u}) EXPECT_EQ(filtered[y * 65], 2) << "row " << y;
  }
}

TEST(RowFilter, UnfilteringRejectsAMalformedStream) {
  held_image held(noise_image(5, 4, 8, PNG_COLOR_TYPE_RGB, 1));
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, TRSF_ROWS_PAETH);
  std::vector<uint8_t> data;
  std::vector<uint8_t> short_stream(filtered.begin(), filtered.end() - 1);
  EXPECT_FALSE(trsf_unfilter_scanlines(lines, short_stream, &data));
  filtered[16] = 5;  // the second row's filter type
  EXPECT_FALSE(trsf_unfilter_scanlines(lines, filtered, &data));
}

TEST(RowFilter, InterlacedLayoutSkipsEmptyPasses) {
  // 2x2: passes 1 (one pixel), 6 (one pixel) and 7 (one row of two).
  held_image held(noise_image(2, 2, 8, PNG_COLOR_TYPE_GRAY, 3));
  engine_capture::file().image.interlace_type = PNG_INTERLACE_ADAM7;
  const trsf_scanlines lines = trsf_collect_scanlines(engine_capture::file().image);
  ASSERT_EQ(lines.passes.size(), 3u);
  EXPECT_EQ(lines.passes[0].row_bytes, 1u);
  EXPECT_EQ(lines.passes[1].row_bytes, 1u);
  EXPECT_EQ(lines.passes[2].row_bytes, 2u);
  EXPECT_EQ(lines.passes[2].rows, 1u);
  const png_bytepp rows = engine_capture::file().image.row_pointers;
  EXPECT_EQ(lines.data, (std::vector<uint8_t>{rows[0][0], rows[0][1], rows[1][0], rows[1][1]}));
}

}  // namespace
