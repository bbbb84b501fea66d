// What a file's data can fill, judged before the rows exist: a few bytes
// that declare a huge image are refused by every reader, while an image that
// is merely cut off is read as before.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import/fill_limit.h"
#include "import/imgport.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/import_outcome.h"
#include "support/png_builder.h"
#include "support/tiff_builder.h"

namespace {

// An image passes when its unfilled part, image minus fillable, is no larger than the greater of
// the filled part and the allowance. With 1000 bytes filled, an image of allowance + 1000 leaves
// exactly the allowance unfilled and passes; one byte more fails.
TEST(FillLimit, UnfilledPartUpToTheFilledPartOrTheAllowance) {
  const uint64_t allowance = IMGPORT_UNFILLED_ALLOWANCE;
  // Ten times the allowance, so that in the half-filled cases the filled part sets the limit and
  // the allowance plays no part.
  const uint64_t big = 10 * allowance;
  struct fill_case {
    uint64_t image, fillable;
    bool acceptable;
  };
  const std::vector<fill_case> cases = {
      {big, big, true},      // all there
      {allowance, 0, true},  // nothing there, but within the allowance
      {allowance + 1, 0, false}, {allowance + 1000, 1000, true}, {allowance + 1001, 1000, false},
      {2 * big, big, true},  // half there
      {2 * big + 1, big, false},
  };
  for (const fill_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.image) + " of which " + std::to_string(c.fillable));
    EXPECT_EQ(imgport_fill_acceptable(c.image, c.fillable), c.acceptable);
  }
  // Scaling from the stored form to the rows.
  EXPECT_EQ(imgport_fillable(800, 100, 25), 200u);
  // Ten times the stored bytes the image needs are present, yet the result stops at the 800 bytes
  // of its rows. Surplus data must not count as filling more than the image holds.
  EXPECT_EQ(imgport_fillable(800, 100, 1000), 800u);
}

bmp_header_fields bmp_fields(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
  bmp_header_fields f;
  f.width = width;
  f.height = height;
  f.bit_count = bits;
  f.compression = compression;
  return f;
}

gif_image_fields gif_rect(uint16_t width, uint16_t height) {
  gif_image_fields f;
  f.width = width;
  f.height = height;
  return f;
}

// Builds an ordinary one-sample, 8-bit TIFF and then overwrites its compression tag, 259. The
// strip is stored as given, so the caller must pass bytes already coded in the scheme that the
// compression number names.
tiff_builder compressed_tiff(uint32_t width, uint32_t height, uint32_t compression, const std::string& strip) {
  tiff_builder b = tiff_image('I', width, height, 8, 1, 1, strip);
  for (tiff_builder::field& f : b.fields)
    if (f.tag == 259) f.values = {compression};
  return b;
}

// One tiny file, the reader it goes to and the exact error expected from it.
struct refusal_case {
  const char* name;
  imgport_reader reader;
  std::string file;
  const char* message;
};

TEST(FillLimit, HugeImagesFromAFewBytesAreRefusedBeforeAnyRowExists) {
  const std::string grey_palette = bmp_palette({0x000000, 0xFFFFFF});
  // At four bytes a pixel this header declares 3.6 billion bytes of rows, while the compressed
  // data inflates to 1000. The chunks are well formed, so the size is the only ground for refusal.
  const std::string small_png = png_signature() + png_ihdr(30000, 30000, 8, 6) +
                                png_chunk("IDAT", zlib_compress(std::string(1000, '\0'))) + png_chunk("IEND", "");
  // The strip offset, tag 273, is moved to 1 GiB, far past the end of the file, so none of the
  // declared strip can be present.
  tiff_builder far_strip = tiff_image('I', 10000, 10000, 8, 1, 1, "");
  for (tiff_builder::field& f : far_strip.fields)
    if (f.tag == 273) f.values = {1u << 30};
  // Two bytes of PackBits repeat a byte 128 times.
  std::string packbits;
  // The length argument is needed because the second byte is zero and would end a plain C string.
  // Fifty pairs unpack to 6400 bytes, against the 400 million pixels declared below.
  for (int i = 0; i < 50; ++i) packbits += std::string("\x81\x00", 2);
  const std::string gif_screen = gif_header(65535, 65535, {0x000000, 0xFFFFFF});
  // Each format appears with the kinds of storage whose yield is worked out differently: raw,
  // textual, run-length, deflate and LZW data. The last GIF case has a complete image, and it is
  // the screen around it that is too large, hence the different message.
  const std::vector<refusal_case> cases = {
      {"stored BMP rows", imgport_read_bmp,
       bmp_file(bmp_fields(50000, 50000, 8, 0), grey_palette, std::string(20, '\0')), "Not enough image data"},
      // An early end of bitmap fills the rest with zeros: not data that
      // fills, so the same limit applies.
      {"RLE8 BMP ended at once", imgport_read_bmp,
       bmp_file(bmp_fields(20000, 20000, 8, 1), grey_palette, std::string("\x00\x01", 2)), "Not enough image data"},
      {"BMP holding a PNG datastream", imgport_read_bmp, bmp_file(bmp_fields(1, 1, 24, 5), "", small_png),
       "Not enough image data"},
      {"raw PPM", imgport_read_pnm, "P6 40000 40000 255\n" + std::string(100, '\x10'), "Not enough image data"},
      {"plain PGM", imgport_read_pnm, "P2 40000 40000 255\n" + std::string(50, '1') + " 2", "Not enough image data"},
      {"raw PBM", imgport_read_pnm, "P4 100000 100000\n" + std::string(10, '\0'), "Not enough image data"},
      {"plain PBM", imgport_read_pnm, "P1 100000 100000\n0101", "Not enough image data"},
      {"uncompressed TIFF strip", imgport_read_tiff,
       tiff_image('I', 40000, 40000, 8, 3, 2, std::string(40, '\x55')).build(), "Not enough image data"},
      {"TIFF strip beyond the end of the file", imgport_read_tiff, far_strip.build(), "Not enough image data"},
      {"deflate TIFF strip", imgport_read_tiff,
       compressed_tiff(40000, 40000, 8, zlib_compress(std::string(10000, '\0'))).build(), "Not enough image data"},
      {"PackBits TIFF strip", imgport_read_tiff, compressed_tiff(20000, 20000, 32773, packbits).build(),
       "Not enough image data"},
      {"GIF image larger than its data can code", imgport_read_gif,
       gif_screen + gif_literal_image(gif_rect(65535, 65535), {1}) + ";", "Not enough image data"},
      {"GIF screen around a one-pixel image", imgport_read_gif,
       gif_screen + gif_literal_image(gif_rect(1, 1), {1}) + ";", "GIF screen too large for its first image"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Keeps the cases honest: a refusal proves little unless the file really is tiny next to the
    // image it declares.
    ASSERT_LT(c.file.size(), 10000u);
    const imported_image image = import_with(c.reader, c.file);
    EXPECT_EQ(image.error, c.message);
    // The error alone would not show when the refusal came. Having no rows shows that it came
    // before they were allocated.
    EXPECT_FALSE(image.has_rows);
  }
}

// The other side of the limit. Exactly half of the PGM's 90000 bytes are present, so the unfilled
// part equals the filled part and the image is still accepted.
TEST(FillLimit, CutOffImagesAreStillReadWithTheirMissingRowsZero) {
  // Half of a 300x300 grey PGM, its first 150 rows: the recoverable error
  // it always was.
  std::string half;
  // Every row is filled with its own number, which makes a row stored in the wrong place visible;
  // 149 still fits in a byte.
  for (int y = 0; y < 150; ++y) half += std::string(300, static_cast<char>(y));
  const imported_image pgm = import_with(imgport_read_pnm, "P5 300 300 255\n" + half);
  EXPECT_EQ(pgm.error, "Error in PNM image file");
  ASSERT_TRUE(pgm.has_rows);
  // Rows 149 and 150 are the last one present and the first one missing, so together they pin the
  // exact point where data gives way to zeros.
  EXPECT_EQ(pgm.rows[149], std::string(300, static_cast<char>(149)));
  EXPECT_EQ(pgm.rows[150], std::string(300, '\0'));

  // A screen that holds its small image within the allowance.
  const imported_image gif = import_with(
      imgport_read_gif, gif_header(4096, 4096, {0x000000, 0xFFFFFF}) + gif_literal_image(gif_rect(1, 1), {1}) + ";");
  EXPECT_EQ(gif.error, "");
  EXPECT_EQ(gif.result, 1);
  EXPECT_TRUE(gif.warnings.empty());
  ASSERT_EQ(gif.rows.size(), 4096u);
  // The one coded pixel has index 1 and its neighbour shows background index 0.
  EXPECT_EQ(gif.rows[0].substr(0, 2), std::string("\1\0", 2));
}

}  // namespace
