// Converting BMP, GIF, PNM and TIFF files: the PNG lands beside the input
// and decodes to exactly what the format's reader decoded.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "engine/trap.h"
#include "import/imgport.h"
#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/png_reader.h"
#include "support/reduce_fixture.h"
#include "support/run.h"
#include "support/scratch.h"
#include "support/tiff_builder.h"
#include "support/pixels.h"
#include "support/tiff_writer.h"

namespace {

// What the format's own reader makes of `bytes`, written out as a PNG for
// independent decoding; empty when the reader fails before rows exist.
std::string reader_as_png(imgport_reader reader, const std::string& bytes) {
  // The reader runs inside the test on the same bytes the program is given, and it leaves its
  // result in png_ptr and info_ptr. Comparing against that result limits a mismatch to what the
  // program does after importing.
  test_png_reader png;
  memory_stream stream(bytes);
  try {
    // A result below 1 means no image was read. It is reported as an empty string, which the
    // callers that assert on emptiness turn into a test failure instead of a comparison with
    // nothing.
    if (reader(png.png_ptr, png.info_ptr, stream.file) < 1) return "";
  } catch (const trsf_error&) {
    // A reader that throws after its rows were attached still leaves a usable picture, and libpng
    // marks this with PNG_INFO_IDAT. That partial picture is the expected result for damaged input
    // converted under -fix, so an exception alone does not end the comparison.
    if (!png_get_valid(png.png_ptr, png.info_ptr, PNG_INFO_IDAT)) return "";
  }
  return reduce_write_png(png.png_ptr, png.info_ptr);
}

// The bottom row comes first in the data: red, green, then blue and grey in the row above. Four
// different colours make a flipped row order or swapped channels visible. Each row has 2 * 3 = 6
// bytes of pixels and 2 of padding. The string lengths are given explicitly because the literals
// contain zero bytes.
std::string four_pixel_bmp() {
  bmp_header_fields fields;
  fields.width = 2;
  fields.height = 2;
  fields.bit_count = 24;
  // Bottom-up rows of blue, green, red, padded to 4 bytes.
  const std::string pixels =
      std::string("\x00\x00\xff\x00\xff\x00\x00\x00", 8) + std::string("\xff\x00\x00\x80\x80\x80\x00\x00", 8);
  return bmp_file(fields, "", pixels);
}

// Both images cover the whole 2x2 screen, and the second lists the palette indices in reverse. The
// first reads black, white, red, blue and the second blue, red, white, black, so taking the wrong
// one changes all four pixels.
std::string two_image_gif() {
  gif_image_fields first;
  first.width = first.height = 2;
  return gif_header(2, 2, {0x000000, 0xFFFFFF, 0xFF0000, 0x0000FF}) + gif_literal_image(first, {0, 1, 2, 3}) +
         gif_literal_image(first, {3, 2, 1, 0}) + ";";
}

// Two by two pixels of three 8-bit samples need exactly the 12 bytes given, so the reader has
// neither missing nor spare data to deal with.
std::string small_tiff() {
  return tiff_image('I', 2, 2, 8, 3, 2, std::string("\x10\x20\x30\x40\x50\x60\x70\x80\x90\xa0\xb0\xc0", 12)).build();
}

class Convert : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so every test starts in its own
  // directory and names such as a.bmp can be reused between tests. Within one test the files stay,
  // and a second run sees what the first left behind.
  scratch_dir dir;
  run_result run(const std::vector<std::string>& args) { return run_tersify(args, dir.path); }
};

TEST_F(Convert, EachFormatBecomesAPngBesideIt) {
  // PPM and PGM share one reader but announce themselves differently, so the expected message is
  // stored per file and not per reader. The two also cover the text form (P3) and the binary form
  // (P5) of PNM, the latter with a maximum sample value of 15.
  const struct {
    const char* name;
    std::string bytes;
    imgport_reader reader;
    const char* importing;
  } inputs[] = {
      {"a.bmp", four_pixel_bmp(), imgport_read_bmp, "Importing BMP\n"},
      {"b.gif", gif_header(2, 1, {0x000000, 0xFFFFFF}) + gif_literal_image({0, 0, 2, 1, false, {}, 2}, {1, 0}) + ";",
       imgport_read_gif, "Importing GIF\n"},
      {"c.ppm", "P3\n2 1\n255\n255 0 0  0 0 255\n", imgport_read_pnm, "Importing PPM\n"},
      {"d.pgm", "P5 2 2 15\n\x01\x02\x03\x0f", imgport_read_pnm, "Importing PGM\n"},
      {"e.tif", small_tiff(), imgport_read_tiff, "Importing TIFF\n"},
  };
  for (const auto& input : inputs) {
    SCOPED_TRACE(input.name);
    write_file(dir.file(input.name), input.bytes);
    const run_result r = run({input.name});
    // This is an assertion, not an expectation, because the checks below read an output file that
    // exists only after a successful run.
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(input.importing), std::string::npos) << r.err;
    const std::string png_name = std::filesystem::path(input.name).replace_extension(".png").string();
    // The line breaks on both sides make this match a whole line, so a longer path that merely
    // ends in the PNG name does not pass.
    EXPECT_NE(r.err.find("\nOutput file: " + png_name + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Input IDAT size"), std::string::npos);  // not a PNG datastream
    // Comparing inside EXPECT_TRUE keeps a failure from printing the binary contents of both
    // files.
    EXPECT_TRUE(read_file(dir.file(input.name)) == input.bytes);
    const std::string expected = reader_as_png(input.reader, input.bytes);
    ASSERT_FALSE(expected.empty());
    // An empty description means that no pixel differs. The files themselves may differ in bytes,
    // since the program is free to choose another colour type or compression than reader_as_png
    // does.
    EXPECT_EQ(reduce_pixel_difference(expected, read_file(dir.file(png_name))), "");
  }
}

TEST_F(Convert, AnExistingPngIsNotReplacedWithoutPermission) {
  // The file in the way is not even a PNG, so its survival can be checked by its text: first in
  // place after the refusal, then under a.png.bak once -backup allows the replacement.
  write_file(dir.file("a.bmp"), four_pixel_bmp());
  write_file(dir.file("a.png"), "not mine to replace");
  run_result r = run({"a.bmp"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("The output file exists. Rerun Tersify with -backup enabled\n"
                       "Error: Can't overwrite the output file\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(read_file(dir.file("a.png")), "not mine to replace");

  r = run({"-backup", "a.bmp"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_file(dir.file("a.png.bak")), "not mine to replace");
  EXPECT_EQ(reduce_pixel_difference(reader_as_png(imgport_read_bmp, four_pixel_bmp()), read_file(dir.file("a.png"))),
            "");
}

// An animated GIF becomes an animated PNG (tests/e2e/gif_animation_test),
// also under -strip all; a TIFF of several images needs -snip, which takes
// the first, as it does of a GIF.
TEST_F(Convert, MultiImageInputNeedsSnip) {
  // The six values fill one 3x2 grey page, and the second page makes the file a multi-image TIFF.
  // The first run adds -strip all to show that discarding metadata does not count as permission to
  // discard an image.
  tiff_spec pages;
  pages.width = 3;
  pages.height = 2;
  pages.values = {0, 40, 80, 120, 160, 200};
  pages.second_page = true;
  write_file(dir.file("pages.tif"), write_tiff(pages));
  run_result r = run({"-strip", "all", "pages.tif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Conversion to PNG requires snipping. Rerun Tersify with -snip enabled.\n"
                       "Error: Incompatible input format\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(file_exists(dir.file("pages.png")));
  r = run({"-snip", "pages.tif"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("1 multi-image file(s) have been snipped.\n"), std::string::npos) << r.err;
  rgba_image first;
  std::string why;
  ASSERT_TRUE(decode_png(read_file(dir.file("pages.png")), &first, &why)) << why;
  EXPECT_EQ(first.width, 3u);
  EXPECT_EQ(first.height, 2u);

  write_file(dir.file("anim.gif"), two_image_gif());
  r = run({"-snip", "anim.gif"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Importing GIF (multi-image or animation); snipping...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 multi-image file(s) have been snipped.\n"), std::string::npos) << r.err;
  // The expected picture comes from one reader call on the whole two-image file. As the second
  // image is the first reversed, equality here also shows which image was kept.
  EXPECT_EQ(reduce_pixel_difference(reader_as_png(imgport_read_gif, two_image_gif()), read_file(dir.file("anim.png"))),
            "");
}

TEST_F(Convert, DirectoryOutputForAConvertedFile) {
  write_file(dir.file("e.tif"), small_tiff());
  // The test does not create the directory out itself. The PNG must appear there under the input's
  // base name, and none may appear beside the input.
  const run_result r = run({"-dir", "out", "e.tif"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("out/e.png")));
  EXPECT_FALSE(file_exists(dir.file("e.png")));
}

// Since 37 is odd, the values repeat only after 256 pixels: 0, 37, 74 and so on up to 222, then
// 259 % 256 = 3. With four rows to a strip, an image of 8 rows has two strips, which the damaged
// strip test relies on.
tiff_spec lzw_grey(uint32_t width, uint32_t height) {
  tiff_spec s;
  s.width = width;
  s.height = height;
  s.compression = 5;  // LZW
  s.rows_per_strip = 4;
  for (uint32_t i = 0; i < width * height; ++i) s.values.push_back(i * 37 % 256);
  return s;
}

// TIFF layouts that libtiff decodes convert to what libtiff itself decodes.
TEST_F(Convert, LibtiffLayoutsKeepLibtiffsPixels) {
  // Tiles of 16x16 over 20x18 pixels make a 2x2 grid in which three tiles reach past the image
  // edge, so the padding has to be cropped. The grey values are cleared because RGB needs 20 * 18
  // * 3 = 1080 samples instead of 360.
  tiff_spec tiles = lzw_grey(20, 18);
  tiles.samples = 3;
  tiles.photometric = 2;
  tiles.tile_width = tiles.tile_height = 16;
  tiles.values.clear();
  for (uint32_t i = 0; i < 20 * 18 * 3; ++i) tiles.values.push_back(i * 11 % 256);
  tiff_spec palette = lzw_grey(3, 1);
  // Three pixels of 4 bits end in the middle of a byte. The map holds 16 reds, then 16 greens,
  // then 16 blues. Multiplying by 257 widens 8 bits to 16, and the largest entry, (240 + 10) * 257
  // = 64250, still fits.
  palette.bits = 4;
  palette.photometric = 3;
  palette.values = {0, 7, 15};
  for (int channel = 0; channel < 3; ++channel)
    for (int i = 0; i < 16; ++i) palette.map.push_back(static_cast<uint16_t>((i * 16 + channel * 5) * 257));
  // Nine pixels of one bit spill into a second byte in each row, and photometric 0 means that zero
  // is white, so a missed inversion would swap black and white.
  tiff_spec fax = lzw_grey(9, 2);
  fax.bits = 1;
  fax.compression = 4;  // CCITT group 4
  fax.photometric = 0;
  fax.values = {1, 0, 1, 1, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0};
  for (const tiff_spec& spec : {tiles, palette, fax}) {
    SCOPED_TRACE(spec.photometric);
    const std::string bytes = write_tiff(spec);
    write_file(dir.file("t.tif"), bytes);
    const run_result r = run({"t.tif"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("\nImporting TIFF\n"), std::string::npos) << r.err;
    rgba_image png;
    ASSERT_TRUE(decode_png(read_file(dir.file("t.png")), &png));
    const std::vector<uint32_t> want = libtiff_rgba(bytes);
    // Four samples per pixel are required before the loop, which keeps its indexing within both
    // vectors. Each packed pixel is taken apart from its top byte down, and a byte is scaled to 16
    // bits by 257: 0x80 becomes 0x8080.
    ASSERT_EQ(png.samples.size(), 4 * want.size());
    for (size_t i = 0; i < want.size(); ++i)
      for (size_t c = 0; c < 4; ++c)
        ASSERT_EQ(png.samples[4 * i + c], (want[i] >> (24 - 8 * c) & 0xFF) * 257) << "pixel " << i;
    // The specs share one file name, and a PNG left here would make the next run refuse to
    // overwrite it.
    std::filesystem::remove(dir.file("t.png"));
  }
}

// A damaged compressed strip: libtiff's message is the program's warning,
// the file has recoverable errors, and nothing else reaches the console.
TEST_F(Convert, DamagedTiffStripIsARecoverableError) {
  std::string bytes = write_tiff(lzw_grey(16, 8));
  // Strip 1 is the second of two, rows 4 to 7, so the first strip stays intact. An offset of zero
  // is ruled out next, because the loop would then overwrite the TIFF header.
  const uint64_t second = libtiff_strip_offset(bytes, 1);
  ASSERT_GT(second, 0u);
  // Six bytes of ones hold five complete 9-bit codes of 511. At the start of an LZW strip the
  // table ends at 257, so the first of them already refers to an entry that does not exist.
  for (size_t i = 0; i < 6; ++i) bytes[second + i] = '\xFF';
  write_file(dir.file("bad.tif"), bytes);
  run_result r = run({"bad.tif"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "** Processing: bad.tif\n"
            "Warning: TIFF file: Using code not yet in table\n"
            "Importing TIFF\n"
            "16x8 pixels, 8 bits/pixel, grayscale\n"
            "Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"
            "Error: Previous error(s) not fixed\n"
            "\n"
            "** Status report\n"
            "1 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n");
  EXPECT_FALSE(file_exists(dir.file("bad.png")));
  r = run({"-fix", "bad.tif"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(file_exists(dir.file("bad.png")));
}

// Every file of the BMP, GIF, PNM and TIFF corpora: converted losslessly
// (with -snip and -fix where it needs them), or refused with an error line
// and no output left behind.
TEST(ConvertCorpus, EveryFileConvertsLosslesslyOrFailsCleanly) {
  const std::string corpus = TERSIFY_CORPUS;
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  const struct {
    const char* folder;
    imgport_reader reader;
  } formats[] = {
      {"bmp", imgport_read_bmp}, {"gif", imgport_read_gif}, {"pnm", imgport_read_pnm}, {"tiff", imgport_read_tiff}};
  // These counters keep the loop from passing without doing anything. An assertion that fails
  // inside the loop ends the whole test, in which case the totals are not checked.
  size_t converted = 0, refused = 0, shrunk_again = 0;
  for (const auto& format : formats) {
    const std::string folder = corpus + "/" + format.folder;
    if (!std::filesystem::is_directory(folder)) continue;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      SCOPED_TRACE(name);
      // A new directory for each file keeps outputs apart when two corpus files differ only in
      // their extension.
      scratch_dir dir;
      const std::string bytes = read_file(entry.path().string());
      write_file(dir.file(name), bytes);
      const run_result r = run_tersify({"-snip", "-fix", name}, dir.path);
      const std::string png_name = std::filesystem::path(name).replace_extension(".png").string();
      EXPECT_TRUE(read_file(dir.file(name)) == bytes);
      if (r.exit_code == 0) {
        ++converted;
        const std::string expected = reader_as_png(format.reader, bytes);
        ASSERT_FALSE(expected.empty());
        const std::string output = read_file(dir.file(png_name));
        EXPECT_EQ(reduce_pixel_difference(expected, output), "");
        // The converted file is a real-world PNG of its own. A second run
        // finds it optimal, or (a palette that became grey can become a
        // smaller palette) shrinks it further, never losing a pixel.
        const run_result again = run_tersify({png_name}, dir.path);
        EXPECT_EQ(again.exit_code, 0) << again.err;
        const std::string second = read_file(dir.file(png_name));
        // An unchanged file must be reported as already optimized. A changed one must be strictly
        // smaller and still match the reader's pixels, not merely those of the first output.
        if (second == output) {
          EXPECT_NE(again.err.find(png_name + " is already optimized."), std::string::npos) << again.err;
        } else {
          ++shrunk_again;
          EXPECT_LT(second.size(), output.size());
          EXPECT_EQ(reduce_pixel_difference(expected, second), "");
        }
      } else {
        ++refused;
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.err.find("\nError: "), std::string::npos) << r.err;
        EXPECT_FALSE(file_exists(dir.file(png_name)));
      }
    }
  }
  EXPECT_GT(converted, 30u);
  // The division is on integers: with 40 files converted, at most 9 may shrink on the second run.
  EXPECT_LT(shrunk_again, converted / 4);
  EXPECT_GT(refused, 0u);
}

}  // namespace
