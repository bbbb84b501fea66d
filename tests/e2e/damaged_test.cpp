// Hostile and damaged input end to end: a few bytes that describe a huge
// image cost what their bytes are worth, and no option writes an invalid
// PNG for input that indexes past its palette.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"
#include "support/tiff_builder.h"

namespace {

// The program needs a few MiB; a gigabyte image could not even be reserved.
const long long address_space = 512LL << 20;
// Counted in KiB, this is 64 MiB. The address space limit stops a huge reservation outright, while
// this bound also catches smaller allocations that fit the limit but are really filled.
const long peak_rss_kib = 64 * 1024;

// Builds the complete console text of a run over one file that fails. The callers compare it for
// equality, so an extra or repeated warning fails the test too. The lines passed in must end with
// their own line break, as the one that follows them here forms the blank line before the status
// report.
std::string failure(const std::string& name, const std::string& lines) {
  return "** Processing: " + name + "\n" + lines +
         "\n** Status report\n1 file(s) have been processed.\n1 error(s) have been encountered.\n";
}

class Damaged : public ::testing::Test {
 protected:
  scratch_dir dir;
  // Returns the bytes it wrote, so a test can create its input and keep a copy for checking later
  // that the program left it alone.
  std::string put(const std::string& name, const std::string& bytes) {
    write_file(dir.file(name), bytes);
    return bytes;
  }
  // Applies the address space limit to the program under test. The tests of -mem and of palette
  // repair call run_tersify directly, because their images are small enough not to need it.
  run_result run_bounded(const std::vector<std::string>& args) {
    run_options bounded;
    bounded.address_space_limit = address_space;
    return run_tersify(args, dir.path, bounded);
  }
};

TEST_F(Damaged, HugeGifScreensWithoutAnImageAllocateNothing) {
  // At one byte per pixel this screen would take 65535 * 65535 bytes, about 4.3 GB, far over the
  // limit. A program that allocated the canvas on reading the header would fail with a different
  // message from those expected below.
  const std::string screen = gif_header(65535, 65535, {0x000000, 0xFFFFFF});
  // A GIF sub-block holds at most 255 bytes, so a comment of 1000 needs at least four of them. The
  // reader has to walk through the chain to reach the trailer.
  const std::string comment = "!\xFE" + gif_sub_blocks(std::string(1000, 'c'));
  struct gif_case {
    const char* name;
    std::string file;
    std::string lines;
  };
  // The second case has 80 stray bytes but expects one warning, so the text also pins down that
  // the complaint is not repeated for every byte.
  const std::vector<gif_case> cases = {
      {"comments, then the trailer", screen + comment + ";", "Error: No image in GIF file\n"},
      {"bogus bytes to the end of the file", screen + std::string(80, '\0'),
       "Warning: Bogus data in GIF\nError: Error reading file or unexpected end of file\n"},
  };
  for (const gif_case& c : cases) {
    SCOPED_TRACE(c.name);
    put("a.gif", c.file);
    const run_result r = run_bounded({"a.gif"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, failure("a.gif", c.lines));
    EXPECT_LT(r.max_rss_kib, peak_rss_kib);
    EXPECT_FALSE(file_exists(dir.file("a.png")));
  }
}

TEST_F(Damaged, HugeHeaderOverAFewBytesOfDataIsRefusedUndecoded) {
  // 65290x65290 RGBA claims 16.7 GB; its data could not fill a megabyte.
  const std::string input =
      put("a.png", png_signature() + png_ihdr(65290, 65290, 8, 6) +
                       png_chunk("IDAT", zlib_compress(std::string(600, '\0'))) + png_chunk("IEND", ""));
  // Without -fix the shortage is a warning: the header is still described, and the file is then
  // refused as one with recoverable errors. With -fix, below, the same shortage becomes the error
  // itself and the description of the image is gone.
  run_result r = run_bounded({"a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, failure("a.png",
                           "Warning: Not enough image data\n"
                           "65290x65290 pixels, 4x8 bits/pixel, RGB+alpha\n"
                           "Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"
                           "Error: Previous error(s) not fixed\n"));
  EXPECT_LT(r.max_rss_kib, peak_rss_kib);

  // With -fix, too, rows that the data could never fill are not decoded,
  // whatever the budget would hold.
  r = run_bounded({"-fix", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, failure("a.png", "Error: Not enough image data\n"));
  EXPECT_LT(r.max_rss_kib, peak_rss_kib);
  // A PNG is optimized in place, so a failed -fix run could damage its own input. The bytes must
  // be the ones that put wrote.
  EXPECT_TRUE(read_file(dir.file("a.png")) == input);
}

TEST_F(Damaged, GifImageWhoseDataEndsEarlyIsARecoverableError) {
  // A 2000x2000 image whose data codes one white pixel on a black screen.
  gif_image_fields whole;
  // Four million pixels are few enough to decode within the limits, so the missing data is
  // recoverable here, unlike in the images that claim gigabytes.
  whole.width = whole.height = 2000;
  put("a.gif", gif_header(2000, 2000, {0x000000, 0xFFFFFF}) + gif_literal_image(whole, {1}) + ";");
  run_result r = run_bounded({"a.gif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, failure("a.gif",
                           "Warning: Not enough image data\n"
                           "Importing GIF\n"
                           "2000x2000 pixels, 8 bits/pixel, 2 colors in palette\n"
                           "Reducing image to 1 bit/pixel, 2 colors in palette\n"
                           "Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"
                           "Error: Previous error(s) not fixed\n"));
  EXPECT_FALSE(file_exists(dir.file("a.png")));

  r = run_bounded({"-fix", "a.gif"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Not enough image data\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Recoverable errors found in input. Fixing...\n"), std::string::npos) << r.err;
  rgba_image image;
  std::string error;
  ASSERT_TRUE(decode_png(read_file(dir.file("a.png")), &image, &error)) << error;
  rgba_image expected;
  // The picture is built by hand, without the program's GIF reader: the one coded pixel is white,
  // and the other 3,999,999 keep the black of palette index 0. Samples are 16 bits wide with
  // opaque alpha, as decode_png returns them.
  expected.width = expected.height = 2000;
  for (uint32_t i = 0; i < 2000 * 2000; ++i) {
    const uint16_t grey = i == 0 ? 65535 : 0;
    expected.samples.insert(expected.samples.end(), {grey, grey, grey, 65535});
  }
  // Comparing inside EXPECT_TRUE avoids printing 16 million samples on a failure.
  EXPECT_TRUE(image == expected);
}

TEST_F(Damaged, HugeImagesFromAFewBytesAreRefusedWithAndWithoutFix) {
  bmp_header_fields bmp;
  // That is 2.5 billion pixels, backed by 20 bytes of data.
  bmp.width = bmp.height = 50000;
  tiff_builder deflate = tiff_image('I', 40000, 40000, 8, 3, 2, zlib_compress(std::string(10000, '\0')));
  // The builder's own compression tag is changed in place so that it matches the deflated data
  // passed in. Ten thousand zeros are still far short of the 40000 * 40000 * 3 = 4.8 billion bytes
  // that the header claims.
  for (tiff_builder::field& f : deflate.fields)
    if (f.tag == 259) f.values = {8};  // deflate
  gif_image_fields pixel;
  const std::string screen = gif_header(65535, 65535, {0x000000, 0xFFFFFF});
  struct bomb {
    const char* name;
    std::string bytes;
    const char* message;
  };
  // The last case gets its own message because it is the screen that is out of proportion to the
  // first image, not the image to its data.
  const std::vector<bomb> bombs = {
      {"a.bmp", bmp_file(bmp, bmp_palette({0x000000, 0xFFFFFF}), std::string(20, '\0')), "Not enough image data"},
      {"b.ppm", "P6 40000 40000 255\n" + std::string(100, '\x10'), "Not enough image data"},
      {"c.tif", tiff_image('I', 40000, 40000, 8, 3, 2, std::string(40, '\x55')).build(), "Not enough image data"},
      {"d.tif", deflate.build(), "Not enough image data"},
      {"e.gif", screen + gif_literal_image(pixel, {1}) + ";", "GIF screen too large for its first image"},
  };
  for (const bomb& b : bombs) {
    // The expected text is the same with and without -fix: one error line and no mention of
    // recoverable errors, so the user is not told to try an option that could not help.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-fix"}}) {
      SCOPED_TRACE(std::string(b.name) + (options.empty() ? "" : " -fix"));
      put(b.name, b.bytes);
      std::vector<std::string> args = options;
      args.push_back(b.name);
      const run_result r = run_bounded(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err, failure(b.name, "Error: " + std::string(b.message) + "\n"));
      EXPECT_LT(r.max_rss_kib, peak_rss_kib);
      const std::string name = b.name;
      // The four characters removed are the dot and a three-letter extension, so a.bmp leads to
      // a.png. A new case in the table must keep to that form.
      EXPECT_FALSE(file_exists(dir.file(name.substr(0, name.size() - 4) + ".png")));
      EXPECT_TRUE(read_file(dir.file(name)) == b.bytes);
    }
  }
}

// Old-style JPEG's strip tables cannot be trusted, but the whole file can:
// 16 rows of 400 pixels of JPEG data claiming 100,000 rows (120 MB of RGB)
// are refused before the rows are allocated, with -fix too.
TEST_F(Damaged, OldStyleJpegClaimingFarMoreRowsThanItsDataIsRefused) {
  std::vector<uint8_t> rgb(400 * 16 * 3);
  // The conversion to uint8_t wraps, which turns the rising values into a repeating ramp: index 3
  // gives 7, and index 110 gives 770 / 3 = 256, which becomes 0.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = uint8_t(i * 7 / 3);
  const std::string bytes = put("a.tif", old_style_jpeg_tiff(400, 16, rgb, 100000));
  for (const std::vector<std::string>& options : {std::vector<std::string>{}, std::vector<std::string>{"-fix"}}) {
    SCOPED_TRACE(options.empty() ? "" : "-fix");
    std::vector<std::string> args = options;
    args.push_back("a.tif");
    // The claimed 120 MB would fit within the address space limit, so here it is the peak memory
    // check that would notice the rows being allocated and filled.
    const run_result r = run_bounded(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, failure("a.tif",
                             "Warning: TIFFFetchStripThing: Incorrect count for \"StripOffsets\"; tag ignored\n"
                             "Warning: TIFFFetchStripThing: Incorrect count for \"StripByteCounts\"; tag ignored\n"
                             "Error: Not enough image data\n"));
    EXPECT_LT(r.max_rss_kib, peak_rss_kib);
    EXPECT_FALSE(file_exists(dir.file("a.png")));
    EXPECT_TRUE(read_file(dir.file("a.tif")) == bytes);
  }
}

TEST_F(Damaged, MemoryBudgetRefusesAConversionAndTheRunGoesOn) {
  // A 2000x2000 grey BMP needs about 4 MB of rows: over a 1 MiB budget.
  bmp_header_fields big;
  big.width = big.height = 2000;
  // Multiplying by 0x010101 copies the index into all three channels, so index 0x80 becomes the
  // grey 0x808080.
  std::string grey_palette;
  for (int i = 0; i < 256; ++i) grey_palette += bmp_palette({uint32_t(i) * 0x010101});
  put("big.bmp", bmp_file(big, grey_palette, std::string(2000 * 2000, '\x07')));
  bmp_header_fields small;
  small.width = small.height = 2;
  // Rows of a BMP are padded to 4 bytes, so two rows of two pixels take 8 bytes. The 2000 pixel
  // rows above need no padding.
  put("small.bmp", bmp_file(small, grey_palette, std::string(8, '\x07')));
  // The large file comes first on purpose: the small one can be converted only if the run
  // continues after the failure. The exit code is still 1, because one failed file is enough.
  const run_result r = run_tersify({"-mem", "1M", "big.bmp", "small.bmp"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("** Processing: big.bmp\nError: Out of memory\n"), std::string::npos) << r.err;
  EXPECT_FALSE(file_exists(dir.file("big.png")));
  EXPECT_TRUE(file_exists(dir.file("small.png"))) << r.err;
}

TEST_F(Damaged, PixelsPastThePaletteAreCaughtWhateverReductionsAreOff) {
  // Two palette entries; the third pixel uses index 2, the palette length.
  bmp_header_fields fields;
  // Three one-byte pixels and one byte of padding make the single row of data. The explicit length
  // of 4 is needed because the literal begins and ends with a zero byte.
  fields.width = 3;
  const std::string bmp = bmp_file(fields, bmp_palette({0xFF0000, 0x00FF00}), std::string("\x00\x01\x02\x00", 4));
  // The options are tried one at a time, since the check for bad indices must not depend on a
  // reduction that happens to scan the pixels.
  for (const char* option : {"-nb", "-nc", "-np", "-nx"}) {
    SCOPED_TRACE(option);
    put("a.bmp", bmp);
    // The -fix run of the previous round left a PNG that would make this run refuse for the wrong
    // reason. In the first round there is nothing to remove, and the result is ignored.
    std::remove(dir.file("a.png").c_str());
    run_result r = run_tersify({option, "a.bmp"}, dir.path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Warning: Too few colors in PLTE\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"), std::string::npos);
    EXPECT_FALSE(file_exists(dir.file("a.png")));

    r = run_tersify({option, "-fix", "a.bmp"}, dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string png = read_file(dir.file("a.png"));
    // A palette entry takes 3 bytes, so index 2 is valid from 9 bytes upward. If the output has no
    // PLTE chunk this loop checks nothing, and the decoded pixels below have to show the result.
    for (const png_chunk_view& chunk : png_chunks(png))
      if (chunk.type == "PLTE") {
        EXPECT_GE(chunk.data.size(), 9u) << "index 2 needs a third entry";
      }
    rgba_image image;
    std::string error;
    ASSERT_TRUE(decode_png(png, &image, &error)) << error;
    // Red, green, and the black entry the repair added; all opaque.
    const std::vector<uint16_t> expected = {65535, 0, 0, 65535, 0, 65535, 0, 65535, 0, 0, 0, 65535};
    EXPECT_EQ(image.samples, expected);
  }
}

}  // namespace
