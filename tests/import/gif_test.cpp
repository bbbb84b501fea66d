/*
 * Checks the GIF reader by running whole files through it and comparing the rows, palette,
 * transparency, warnings and errors that come out. Corpus files are compared with a second decoder
 * defined here, which walks the blocks, expands the LZW data and paints the first image onto a
 * screen-sized canvas. The remaining tests build small streams by hand, so that each isolates one
 * rule about placement, transparency, code handling or damaged blocks. The second decoder does
 * little checking of its input and is meant for well-formed files, so the damaged streams carry
 * hand-written expectations instead.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "import/imgport.h"
#include "support/import_outcome.h"
#include "support/gif_builder.h"

namespace {

imported_image read_gif(const std::string& bytes) { return import_with(imgport_read_gif, bytes); }

// A GIF decoder written for these tests, kept apart from the reader: it
// joins the first image's sub-blocks, decodes them with a table of whole
// strings, and places the pixels on a canvas of the screen's size.
struct reference_gif {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> canvas;
  std::vector<png_color> palette;
  // Counts every image descriptor met, although only the first image is decoded.
  int images = 0;
  // Palette index of the transparent colour, or -1 for none. The corpus test relies on -1, since
  // adding one then gives a transparency table of length zero.
  int transparent = -1;
  bool interlaced = false;
};

// A cursor over the file's bytes. It holds a reference, so the string must outlive it. Reads go
// through at(), which throws at the end of the data, so a truncated file fails the test instead of
// yielding stray values.
struct byte_reader {
  const std::string& d;
  size_t at = 0;
  uint8_t u8() { return static_cast<uint8_t>(d.at(at++)); }
  // The low byte is read in a statement of its own because C++ does not fix the order in which the
  // operands of | are evaluated, and both reads move the cursor.
  uint32_t u16() {
    const uint32_t lo = u8();
    return lo | (uint32_t(u8()) << 8);
  }
  // Joins sub-blocks, each preceded by its length, until a length of zero. The cursor ends just
  // past that terminator, at the next block of the file.
  std::string blocks() {
    std::string out;
    for (uint8_t n = u8(); n != 0; n = u8()) {
      out += d.substr(at, n);
      at += n;
    }
    return out;
  }
  std::vector<png_color> table(int entries) {
    std::vector<png_color> out;
    for (int i = 0; i < entries; ++i) {
      const png_byte r = u8(), g = u8(), b = u8();
      out.push_back({r, g, b});
    }
    return out;
  }
};

// Expands LZW codes into pixel indices. Each table slot holds its whole string rather than a
// prefix link, which is slower but leaves no chain to follow wrongly.
std::vector<int> lzw_decode(const std::string& data, int min_size) {
  const int clear = 1 << min_size, end = clear + 1;
  std::vector<std::vector<int>> table;
  int width = min_size + 1;
  auto reset = [&] {
    // The clear and end codes get empty slots, so that a code is directly its index in the table.
    // With min_size 2 the literals are 0 to 3, clear is 4, end is 5 and the first added string is
    // 6.
    table.assign(static_cast<size_t>(clear + 2), {});
    for (int i = 0; i < clear; ++i) table[static_cast<size_t>(i)] = {i};
    width = min_size + 1;
  };
  reset();
  std::vector<int> out, previous;
  size_t bit = 0;
  // Stops when less than one whole code is left, so data without an end code still returns what it
  // held.
  while (bit + static_cast<size_t>(width) <= data.size() * 8) {
    int code = 0;
    // Codes are packed from the lowest bit of each byte upwards and may cross byte boundaries.
    for (int i = 0; i < width; ++i, ++bit) code |= ((uint8_t(data[bit / 8]) >> (bit % 8)) & 1) << i;
    if (code == clear) {
      reset();
      // With no previous string, the first code after a clear only outputs its literal and adds
      // nothing to the table.
      previous.clear();
      continue;
    }
    if (code == end) break;
    std::vector<int> entry;
    if (code < static_cast<int>(table.size())) {
      entry = table[static_cast<size_t>(code)];
      // Codes are at most 12 bits wide, so the table stops growing at 4096 entries and decoding
      // goes on with the strings it has.
      if (!previous.empty() && table.size() < 4096) {
        std::vector<int> added = previous;
        added.push_back(entry[0]);
        table.push_back(added);
      }
    } else {
      // The code names the string that is only now being formed, which must be the previous string
      // followed by its own first pixel. For example, after a lone 0, code 6 is not yet in the
      // table and becomes 0 0.
      entry = previous;
      entry.push_back(previous.at(0));
      if (table.size() < 4096) table.push_back(entry);
    }
    // The width grows as soon as the table fills the present one. With min_size 2 the table starts
    // at 6 entries; two additions bring it to 8, and the next code is read with 4 bits instead of
    // 3.
    if (table.size() == (1u << width) && width < 12) ++width;
    out.insert(out.end(), entry.begin(), entry.end());
    previous = entry;
  }
  return out;
}

// Walks the file block by block. The first image is painted onto the canvas, and later ones are
// only counted.
reference_gif decode_reference(const std::string& d) {
  reference_gif g;
  byte_reader r{d};
  // Skips the six-byte signature without checking it.
  r.at = 6;
  g.width = r.u16();
  g.height = r.u16();
  const uint8_t flags = r.u8();
  uint8_t background = r.u8();
  r.u8();
  std::vector<png_color> global;
  // The low three bits give the table size as a power of two: 0 means 2 entries, 7 means 256.
  if (flags & 0x80) global = r.table(2 << (flags & 7));
  // A background index outside the global table falls back to 0, which also covers a file without
  // such a table.
  if (background >= global.size()) background = 0;
  g.canvas.assign(static_cast<size_t>(g.width) * g.height, background);
  int pending_transparent = -1;
  for (;;) {
    const uint8_t introducer = r.u8();
    if (introducer == ';') break;
    if (introducer == '!') {
      const uint8_t label = r.u8();
      const std::string data = r.blocks();
      // Only a control extension before the first image counts, and of those the first with its
      // transparency bit set. The index is the fourth data byte, after the flags and the two-byte
      // delay.
      if (label == 0xF9 && g.images == 0 && (data.at(0) & 1) && pending_transparent < 0)
        pending_transparent = uint8_t(data.at(3));
      continue;
    }
    if (introducer != ',') continue;
    const uint32_t left = r.u16(), top = r.u16(), w = r.u16(), h = r.u16();
    const uint8_t image_flags = r.u8();
    std::vector<png_color> local;
    if (image_flags & 0x80) local = r.table(2 << (image_flags & 7));
    const int min_size = r.u8();
    const std::string data = r.blocks();
    // The skip comes only after the colour table, code size and data of a later image have been
    // read, since the cursor must stand at the next block before the loop continues.
    if (g.images++ > 0) continue;
    g.palette = !local.empty() ? local : global;
    g.transparent = pending_transparent;
    g.interlaced = (image_flags & 0x40) != 0;
    // Maps the n-th row in the data to its row in the image. For an interlaced height of 5 it is
    // 0, 4, 2, 1, 3.
    std::vector<uint32_t> order;
    if (g.interlaced) {
      for (auto [start, step] : {std::pair<uint32_t, uint32_t>{0, 8}, {4, 8}, {2, 4}, {1, 2}})
        for (uint32_t y = start; y < h; y += step) order.push_back(y);
    } else {
      for (uint32_t y = 0; y < h; ++y) order.push_back(y);
    }
    const std::vector<int> pixels = lzw_decode(data, min_size);
    // Surplus pixels are dropped, and any that are missing leave the background in place.
    for (size_t i = 0; i < pixels.size() && i < static_cast<size_t>(w) * h; ++i)
      g.canvas[(top + order[i / w]) * g.width + left + i % w] = static_cast<uint8_t>(pixels[i]);
  }
  return g;
}

std::vector<uint8_t> canvas_of(const imported_image& image) {
  std::vector<uint8_t> out;
  for (const std::string& row : image.rows) out.insert(out.end(), row.begin(), row.end());
  return out;
}

TEST(GifCorpus, EveryFileMatchesAnIndependentDecoding) {
  // The corpus directory is fixed at compile time. A build without those files skips the test
  // instead of failing.
  const std::filesystem::path dir = std::filesystem::path(TERSIFY_CORPUS) / "gif";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no GIF corpus at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const imported_image image = read_gif(data);
    const reference_gif expected = decode_reference(data);
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.result, expected.images);
    EXPECT_EQ(image.width, expected.width);
    EXPECT_EQ(image.height, expected.height);
    EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
    // PNG has no equivalent of GIF's row order, so an interlaced GIF is expected to be marked as
    // Adam7.
    EXPECT_EQ(image.interlace, expected.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE);
    // Must stop the test on a mismatch, because the loop below indexes both palettes with the same
    // counter.
    ASSERT_EQ(image.palette.size(), expected.palette.size());
    for (size_t i = 0; i < image.palette.size(); ++i) {
      EXPECT_EQ(image.palette[i].red, expected.palette[i].red);
      EXPECT_EQ(image.palette[i].green, expected.palette[i].green);
      EXPECT_EQ(image.palette[i].blue, expected.palette[i].blue);
    }
    // The transparency table runs from index 0 up to and including the transparent one, so index 5
    // needs six entries and no transparency needs none.
    EXPECT_EQ(image.trans.size(), static_cast<size_t>(expected.transparent + 1));
    EXPECT_EQ(canvas_of(image), expected.canvas);
    ++files;
  }
  // A directory that exists but is empty would otherwise pass without comparing anything.
  EXPECT_GT(files, 0);
}

const std::vector<uint32_t> four_colors = {0x000000, 0xFF0000, 0x00FF00, 0x0000FF};

gif_image_fields image_at(uint16_t left, uint16_t top, uint16_t width, uint16_t height) {
  gif_image_fields f;
  f.left = left, f.top = top, f.width = width, f.height = height;
  return f;
}

// The later images use other pixels, another table and another position, so any trace of them in
// the rows or palette would show. They must still be parsed, because the result counts all three.
TEST(GifImages, ThreeImagesCountedFirstOneOnTheScreenCanvas) {
  gif_image_fields second = image_at(0, 0, 4, 2);
  second.local_table = {0xFFFFFF, 0x123456};
  const std::string file =
      gif_header(4, 2, four_colors) + gif_literal_image(image_at(0, 0, 4, 2), {0, 1, 2, 3, 3, 2, 1, 0}) +
      gif_literal_image(second, {1, 1, 1, 1, 1, 1, 1, 1}) + gif_literal_image(image_at(1, 1, 1, 1), {2}) + ";";
  const imported_image image = read_gif(file);
  EXPECT_EQ(image.error, "");
  EXPECT_EQ(image.result, 3);
  EXPECT_EQ(image.rows, (std::vector<std::string>{std::string("\0\1\2\3", 4), std::string("\3\2\1\0", 4)}));
  ASSERT_EQ(image.palette.size(), 4u);
  // Red is 0xFF in the global table's entry 1 but 0x12 in the second image's own table.
  EXPECT_EQ(image.palette[1].red, 0xFF);
  EXPECT_EQ(image.stream_position, static_cast<long>(file.size()));
}

// The 2x1 image sits one pixel in from the left and one row down on a 4x3 screen, so the
// background, index 2, must surround it on all sides.
TEST(GifImages, ImageAtAnOffsetOnTheBackground) {
  const std::string file = gif_header(4, 3, four_colors, 2) + gif_literal_image(image_at(1, 1, 2, 1), {1, 3}) + ";";
  const imported_image image = read_gif(file);
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.rows, (std::vector<std::string>{"\2\2\2\2", "\2\1\3\2", "\2\2\2\2"}));
}

TEST(GifImages, InvalidBackgroundIndexBecomesZero) {
  // The first header has four colours and background 9; the second has no table at all, so even
  // index 3 is out of range.
  for (const std::string& header : {gif_header(2, 2, four_colors, 9), gif_header(2, 2, {}, 3)}) {
    const imported_image image = read_gif(header + gif_literal_image(image_at(0, 0, 1, 1), {1}) + ";");
    ASSERT_EQ(image.result, 1) << image.error;
    EXPECT_EQ(image.rows, (std::vector<std::string>{std::string("\1\0", 2), std::string("\0\0", 2)}));
  }
}

// The background is judged against the screen's table of eight, where 6 is valid, and not against
// the two-colour table that becomes the palette. The rows may therefore hold an index beyond the
// stored palette.
TEST(GifImages, BackgroundKeptWhenTheImageTableIsShorter) {
  gif_image_fields f = image_at(0, 0, 1, 1);
  f.local_table = {0x111111, 0x222222};
  const std::vector<uint32_t> eight(8, 0x808080);
  const imported_image image = read_gif(gif_header(2, 1, eight, 6) + gif_literal_image(f, {1}) + ";");
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.palette.size(), 2u);
  EXPECT_EQ(image.rows, (std::vector<std::string>{"\1\6"}));
}

TEST(GifImages, InterlacedPassesAndAdam7Header) {
  // Rows arrive in the order 0, 8 | 4 | 2, 6 | 1, 3, 5, 7 for a height of 9.
  gif_image_fields f = image_at(0, 0, 1, 9);
  f.interlaced = true;
  // Row numbers up to 8 serve as pixel values, which needs four-bit literals and a table of more
  // than eight colours.
  f.min_code_size = 4;
  std::vector<uint32_t> sixteen(16, 0);
  const imported_image image =
      read_gif(gif_header(1, 9, sixteen) + gif_literal_image(f, {0, 8, 4, 2, 6, 1, 3, 5, 7}) + ";");
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.interlace, PNG_INTERLACE_ADAM7);
  for (uint32_t y = 0; y < 9; ++y) EXPECT_EQ(image.rows[y], std::string(1, static_cast<char>(y))) << y;

  // Short interlaced images skip their empty passes and are complete.
  for (uint16_t height = 1; height <= 4; ++height) {
    SCOPED_TRACE(height);
    gif_image_fields small = image_at(0, 0, 1, height);
    small.interlaced = true;
    std::vector<int> pixels;
    // Lists the rows in file order, each pixel being its row number. Height 1 fills only the first
    // pass; height 4 gives 0, nothing, 2, then 1 and 3.
    for (int start : {0, 4, 2, 1})
      for (int y = start; y < height; y += (start == 0 || start == 4) ? 8 : (start == 2 ? 4 : 2)) pixels.push_back(y);
    const imported_image got = read_gif(gif_header(1, height, four_colors) + gif_literal_image(small, pixels) + ";");
    ASSERT_EQ(got.error, "");
    EXPECT_TRUE(got.warnings.empty());
    for (uint32_t y = 0; y < height; ++y) EXPECT_EQ(got.rows[y], std::string(1, static_cast<char>(y)));
  }
}

// Each case places extensions before and after the first of two images. Only those before it may
// decide the transparency, and the first one with the flag set wins.
TEST(GifTransparency, ChoiceMadeBeforeTheFirstImage) {
  struct tcase {
    const char* name;
    std::string before, after;
    std::vector<png_byte> trans;
  };
  // Alpha values by palette index: the five entries before index 5 stay opaque and the sixth is
  // fully transparent.
  const std::vector<png_byte> index5 = {255, 255, 255, 255, 255, 0};
  const std::vector<tcase> cases = {
      {"flag and index 5", gif_control(true, 5), "", index5},
      {"first with the flag decides", gif_control(false, 1) + gif_control(true, 5) + gif_control(true, 2), "", index5},
      {"after the first image no effect", "", gif_control(true, 1), {}},
      {"broken control extension ignored", std::string("!\xF9\x02\x01\x00\x00", 6), "", {}},
  };
  for (const tcase& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image image = read_gif(gif_header(1, 1, std::vector<uint32_t>(8, 0)) + c.before +
                                          gif_literal_image(image_at(0, 0, 1, 1), {0}) + c.after +
                                          gif_literal_image(image_at(0, 0, 1, 1), {0}) + ";");
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.trans, c.trans);
  }
  // The broken extension declares two data bytes where a control extension has four. Its flag byte
  // does have the transparency bit set, so the case above would show a reader that used it.
  const imported_image broken = read_gif(gif_header(1, 1, four_colors) + std::string("!\xF9\x02\x01\x00\x00", 6) +
                                         gif_literal_image(image_at(0, 0, 1, 1), {0}) + ";");
  EXPECT_EQ(broken.warnings, std::vector<std::string>{"Broken graphic control extension"});
}

TEST(GifTransparency, ReadAfterAnExtensionLongerThanTheFirstBuffer) {
  // 3000 bytes in sub-blocks of up to 255 make twelve of them. The control extension behind them
  // must still be found before the first image.
  const std::string comment = "!\xFE" + gif_sub_blocks(std::string(3000, 'c'), 255);
  const imported_image image = read_gif(gif_header(1, 1, four_colors) + comment + gif_control(true, 1) +
                                        gif_literal_image(image_at(0, 0, 1, 1), {0}) + ";");
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.trans, (std::vector<png_byte>{255, 0}));
}

// With neither a global nor a local table, a built-in palette of eight colours applies. Pixel 9
// lies beyond it and is lowered to the last index, 7, with one warning.
TEST(GifPixels, DefaultTableAndOutOfRangePixel) {
  gif_image_fields f = image_at(0, 0, 3, 1);
  f.min_code_size = 4;
  const imported_image image = read_gif(gif_header(3, 1, {}) + gif_literal_image(f, {9, 2, 7}) + ";");
  ASSERT_EQ(image.result, 1) << image.error;
  ASSERT_EQ(image.palette.size(), 8u);
  EXPECT_EQ(image.palette[3].green, 255);
  EXPECT_EQ(image.palette[3].red, 0);
  EXPECT_EQ(image.warnings, std::vector<std::string>{"Pixel value out of range"});
  EXPECT_EQ(image.rows, (std::vector<std::string>{"\7\2\7"}));
}

TEST(GifPixels, LargestCodeSizeDecodes) {
  gif_image_fields f = image_at(0, 0, 3, 1);
  // A minimum size of 11 makes the very first code 12 bits wide, the widest that GIF allows.
  f.min_code_size = 11;
  std::vector<uint32_t> table(256);
  for (uint32_t i = 0; i < 256; ++i) table[i] = i;
  const imported_image image = read_gif(gif_header(3, 1, table) + gif_literal_image(f, {200, 1, 255}) + ";");
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.rows, (std::vector<std::string>{"\xC8\x01\xFF"}));
}

TEST(GifPixels, CodesSpanningOneByteSubBlocks) {
  // 12-bit codes in sub-blocks of one byte: each code spans two or three.
  gif_image_fields f = image_at(0, 0, 4, 1);
  f.min_code_size = 11;
  std::vector<uint32_t> table(256, 0);
  const std::string data = gif_sub_blocks(gif_lzw_literals({10, 20, 30, 40}, 11), 1);
  const imported_image image = read_gif(gif_header(4, 1, table) + gif_image(f, data) + ";");
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.rows, (std::vector<std::string>{"\x0A\x14\x1E\x28"}));
}

// The end code comes after two of the four pixels. This is only a warning, so the second image is
// still reached and counted.
TEST(GifPixels, EndCodeBeforeTheImageIsFullWarnsAndReadingGoesOn) {
  // Two of four pixels: the others keep the background, and the warning
  // marks the damage, as a cut-off file does in the other formats.
  const imported_image image =
      read_gif(gif_header(2, 2, four_colors, 3) + gif_literal_image(image_at(0, 0, 2, 2), {1, 2}) +
               gif_literal_image(image_at(0, 0, 1, 1), {0}) + ";");
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.result, 2);
  EXPECT_EQ(image.warnings, std::vector<std::string>{"Not enough image data"});
  EXPECT_EQ(image.rows, (std::vector<std::string>{"\1\2", "\3\3"}));
}

TEST(GifPixels, RealCompressionWithRepeatedStrings) {
  // 0 0 0 0 0 0 with min code size 2: clear, 0, 6 (0 0), 7 (0 0 0), end.
  const std::string data = gif_sub_blocks(gif_pack_codes({{4, 3}, {0, 3}, {6, 3}, {7, 3}, {5, 4}}));
  // The background is 1 so that a row of zeros can only come from the decoded codes, which yield
  // one, two and three pixels.
  const imported_image image = read_gif(gif_header(6, 1, four_colors, 1) + gif_image(image_at(0, 0, 6, 1), data) + ";");
  ASSERT_EQ(image.error, "");
  EXPECT_EQ(image.rows, (std::vector<std::string>{std::string(6, '\0')}));
}

// Three stray bytes in a row give one warning, and the lone byte after the image starts a new run
// with its own.
TEST(GifBlocks, BogusBytesWarnOncePerRun) {
  const imported_image image =
      read_gif(gif_header(1, 1, four_colors) + "xyz" + gif_literal_image(image_at(0, 0, 1, 1), {1}) + "q" + ";");
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.warnings, (std::vector<std::string>{"Bogus data in GIF", "Bogus data in GIF"}));
}

// A damaged file, its error and whether the first image had been completed by then. A failure in a
// later block must not take away an image already finished.
struct failure_case {
  const char* name;
  std::string file;
  const char* message;
  bool first_image_finished;  // palette stored: the image survives the failure
};

TEST(GifBlocks, Failures) {
  const std::string head = gif_header(4, 4, four_colors);
  const std::string one = gif_literal_image(image_at(0, 0, 4, 4), std::vector<int>(16, 1));
  gif_image_fields size12 = image_at(0, 0, 4, 4);
  size12.min_code_size = 12;
  // The cuts fall at chosen places. The header is 13 bytes, so 16 ends after the first colour of
  // the table; 14 bytes of an image are its descriptor, code size, a sub-block length and two data
  // bytes. In the first circular case code 7 arrives while 6 is the next free entry, so the entry
  // added after it, 7, gets 7 as its prefix. In the second, 6 gets prefix 7 and then 7 gets prefix
  // 6.
  const std::vector<failure_case> cases = {
      {"screen of width 0", gif_header(0, 4, four_colors) + one + ";", "Invalid image dimensions", false},
      {"image of height 0", head + gif_literal_image(image_at(0, 0, 1, 0), {}) + ";", "Invalid image dimensions",
       false},
      {"image beyond the right edge", head + gif_literal_image(image_at(1, 0, 4, 1), {0, 0, 0, 0}) + ";",
       "Invalid image dimensions", false},
      {"later image beyond the bottom", head + one + gif_literal_image(image_at(0, 3, 1, 2), {0, 0}) + ";",
       "Invalid image dimensions", true},
      {"code size 12", head + gif_image(size12, std::string(1, '\0')) + ";", "GIF/LZW error: invalid LZW code size",
       false},
      {"trailer before any image", head + gif_control(true, 0) + ";", "No image in GIF file", false},
      {"missing trailer", head + one, "Error reading file or unexpected end of file", true},
      {"file ends in the screen table", head.substr(0, 16), "Error reading file or unexpected end of file", false},
      {"file ends in the image data", head + one.substr(0, 14), "Error reading file or unexpected end of file", false},
      {"file ends in an extension",
       head + one +
           "!\xFE\x05"
           "ab",
       "Error reading file or unexpected end of file", true},
      {"entry that is its own prefix",
       head + gif_image(image_at(0, 0, 4, 4), gif_sub_blocks(gif_pack_codes({{4, 3}, {0, 3}, {7, 3}, {0, 3}, {7, 4}}))),
       "GIF/LZW error: circular table entry", false},
      {"two entries that are each other's prefix",
       head + gif_image(image_at(0, 0, 4, 4), gif_sub_blocks(gif_pack_codes({{4, 3}, {7, 3}, {6, 3}, {0, 3}, {6, 4}}))),
       "GIF/LZW error: circular table entry", false},
      {"codes needed after the data ended",
       head + gif_image(image_at(0, 0, 4, 4),
                        gif_sub_blocks(gif_pack_codes({{4, 3}, {1, 3}, {1, 3}, {1, 3}, {1, 4}, {1, 4}, {1, 4}}))),
       "GIF/LZW error: ran off the end of my bits", false},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image image = read_gif(c.file);
    EXPECT_EQ(image.error, c.message);
    // The palette is stored when the first image is finished, so its presence tells a failure
    // after that point from one before it.
    EXPECT_EQ(image.has_palette, c.first_image_finished);
    // The canvas exists as soon as an image descriptor is met, and not before.
    const bool image_met = std::string(c.name) != "trailer before any image";
    // A bit depth of zero means that the failure came before the image header was set, as with a
    // screen of width 0. Nothing is then claimed about rows.
    if (image.bit_depth != 0) {
      EXPECT_EQ(image.has_rows, image_met);
    }
  }
}

}  // namespace
