/*
 * Feeds BMP files held in memory to the reader and checks the result, message, colour type,
 * palette and rows that come out. Corpus files are compared pixel by pixel with decode_reference,
 * a second decoder kept in this file. The other tests build small files with bmp_file from header
 * fields, the bytes between header and pixels, and the pixel data, so that one feature can be
 * tried at a time. Besides a good image there are two main outcomes: a message, or a declined file
 * with result 0 and no message. Pixel data that ends early gives a message but keeps the rows.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "import/imgport.h"
#include "support/bmp_builder.h"
#include "support/import_outcome.h"
#include "support/png_builder.h"

namespace {

imported_image read_bmp(const std::string& bytes) { return import_with(imgport_read_bmp, bytes); }

// Takes ints so that values above 127 need no cast, and adds them one by one because a zero in a
// plain string literal would end the string.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// The casts to uint8_t keep a byte such as 0xFF from being sign-extended into the upper bits. The
// low byte comes first, so 0x28, 0x01 gives 0x128, and at() throws when the file is too short.
uint32_t rd16(const std::string& d, size_t at) { return uint8_t(d.at(at)) | (uint32_t(uint8_t(d.at(at + 1))) << 8); }
uint32_t rd32(const std::string& d, size_t at) { return rd16(d, at) | (rd16(d, at + 2) << 16); }

// A plain BMP decoder written for these tests, kept apart from the reader:
// whole file in memory, every pixel straight to 0xRRGGBBAA.
struct reference_bmp {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
};

// Works in three steps: the header gives size, masks and palette; the pixel data becomes raw
// values in file order; the last loop turns those into colours, top row first. There is no error
// result, so the corpus test calls it only after the reader has accepted the file.
reference_bmp decode_reference(const std::string& d) {
  reference_bmp out;
  const uint32_t offset = rd32(d, 10), hsize = rd32(d, 14);
  // The 12-byte header holds width and height as unsigned 16-bit numbers and has no compression
  // field, so here the height is never negative and comp stays 0. Positions count from the start
  // of the file, 14 bytes before this header.
  const bool os2 = hsize == 12;
  int32_t w, h;
  uint32_t bits, comp = 0;
  if (os2) {
    w = static_cast<int32_t>(rd16(d, 18));
    h = static_cast<int32_t>(rd16(d, 20));
    bits = rd16(d, 24);
  } else {
    w = static_cast<int32_t>(rd32(d, 18));
    h = static_cast<int32_t>(rd32(d, 22));
    bits = rd16(d, 28);
    comp = rd32(d, 30);
  }
  const bool top_down = h < 0;
  out.width = static_cast<uint32_t>(w);
  out.height = static_cast<uint32_t>(top_down ? -h : h);

  uint32_t masks[4] = {0, 0, 0, 0};
  // The masks start at 14 + 40 = 54, whether they follow a 40-byte header or are part of a longer
  // one. Alpha at 66 is read only from headers of 56 bytes or more, for plain 32-bit pixels too. A
  // mask left at zero gives 255 later, so pixels without alpha are opaque.
  if (comp == 3) {
    for (size_t i = 0; i < 3; ++i) masks[i] = rd32(d, 54 + 4 * i);
    if (hsize >= 56) masks[3] = rd32(d, 66);
  } else if (bits == 16) {
    masks[0] = 0x7C00, masks[1] = 0x3E0, masks[2] = 0x1F;
  } else {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (hsize >= 56 && bits == 32) masks[3] = rd32(d, 66);
  }

  const size_t entry = os2 ? 3 : 4;
  // Only a 40-byte header with bit fields has three masks, 12 bytes, between itself and the
  // palette. The entries run from there to the pixel data, blue first, and if there is no room the
  // palette stays empty.
  const size_t palette_start = 14 + hsize + (hsize == 40 && comp == 3 ? 12 : 0);
  std::vector<uint32_t> palette;
  for (size_t at = palette_start; at + entry <= offset && palette.size() < 256; at += entry)
    palette.push_back((uint32_t(uint8_t(d[at + 2])) << 24) | (uint32_t(uint8_t(d[at + 1])) << 16) |
                      (uint32_t(uint8_t(d[at])) << 8) | 0xFF);

  // Indices (or packed pixels) of every row in file order.
  std::vector<std::vector<uint32_t>> values(out.height, std::vector<uint32_t>(out.width, 0));
  if (comp == 1 || comp == 2) {
    size_t at = offset;
    uint32_t x = 0, y = 0;
    // x moves on even when the pixel falls outside the image, so the rest of an overlong run is
    // dropped and does not wrap into the next row. Pixels that the commands skip keep their
    // initial index 0.
    auto put = [&](uint32_t v) {
      if (x < out.width && y < out.height) values[y][x] = v;
      ++x;
    };
    while (at + 1 < d.size() && y < out.height) {
      const uint8_t n = uint8_t(d[at]), v = uint8_t(d[at + 1]);
      at += 2;
      if (n > 0) {
        for (int k = 0; k < n; ++k) put(comp == 1 ? v : (k % 2 == 0 ? v >> 4 : v & 15));
      } else if (v == 0) {
        x = 0, ++y;
      } else if (v == 1) {
        break;
      } else if (v == 2) {
        x += uint8_t(d[at]), y += uint8_t(d[at + 1]);
        at += 2;
      } else {
        // Absolute runs are padded to an even number of bytes. Five RLE4 pixels take (5 + 1) / 2 =
        // 3 bytes, and the step at the end moves on by 4; otherwise the padding would be read as
        // the next command.
        const size_t used = comp == 1 ? v : (v + 1) / 2;
        for (size_t k = 0; k < v; ++k)
          put(comp == 1 ? uint8_t(d[at + k])
                        : (k % 2 == 0 ? uint8_t(d[at + k / 2]) >> 4 : uint8_t(d[at + k / 2]) & 15));
        at += used + used % 2;
      }
    }
  } else {
    // Rows are padded to whole 32-bit words: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3
    // words, so 12 bytes.
    const size_t stride = (static_cast<size_t>(out.width) * bits + 31) / 32 * 4;
    for (uint32_t y = 0; y < out.height; ++y)
      for (uint32_t x = 0; x < out.width; ++x) {
        const size_t bit = static_cast<size_t>(x) * bits;
        const size_t at = offset + y * stride + bit / 8;
        uint32_t v = 0;
        // The leftmost pixel sits in the highest bits. With 4 bits and x = 1, bit is 4, the shift
        // is 8 - 4 - 4 = 0 and the mask 15 keeps the low half. Wider pixels are put together low
        // byte first.
        if (bits < 8) v = (uint8_t(d[at]) >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        else
          for (uint32_t k = 0; k < bits / 8; ++k) v |= uint32_t(uint8_t(d[at + k])) << (8 * k);
        values[y][x] = v;
      }
  }

  auto channel = [](uint32_t v, uint32_t mask) -> uint32_t {
    // Has to come first, because the loop below would find no set bit in a zero mask. Other fields
    // are moved down and scaled to 0..255 with rounding: mask 0x1F and value 16 give 16 * 255 / 31
    // = 131.6, so 132.
    if (mask == 0) return 255;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t max = mask >> shift;
    return static_cast<uint32_t>(std::lround(((v & mask) >> shift) * 255.0 / max));
  };
  for (uint32_t row = 0; row < out.height; ++row) {
    const auto& line = values[top_down ? row : out.height - 1 - row];
    for (uint32_t v : line) {
      if (bits <= 8) {
        // Without a palette the index is a grey level, stretched to 8 bits and spread over red,
        // green and blue by the multiplication: a 4-bit 1 becomes 17, then 0x111111FF. With one,
        // at() throws on an index beyond its end.
        out.pixels.push_back(palette.empty() ? (v * 255 / ((1u << bits) - 1)) * 0x01010100u + 0xFF : palette.at(v));
      } else {
        out.pixels.push_back((channel(v, masks[0]) << 24) | (channel(v, masks[1]) << 16) | (channel(v, masks[2]) << 8) |
                             channel(v, masks[3]));
      }
    }
  }
  return out;
}

TEST(BmpCorpus, EveryFileMatchesAnIndependentDecoding) {
  const std::filesystem::path dir = std::filesystem::path(TERSIFY_CORPUS) / "bmp";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "no BMP corpus at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const imported_image image = read_bmp(data);
    ASSERT_EQ(image.result, 1) << image.error;
    EXPECT_TRUE(image.warnings.empty());
    const reference_bmp expected = decode_reference(data);
    ASSERT_EQ(image.width, expected.width);
    ASSERT_EQ(image.height, expected.height);
    EXPECT_EQ(imported_rgba(image), expected.pixels);
    ++files;
  }
  // Keeps a corpus directory that exists but is empty from passing as a success.
  EXPECT_GT(files, 0);
}

// Header size and masks keep the defaults of bmp_header_fields. The tests count on a 40-byte
// header here, as their offsets of 14 + 40 show.
bmp_header_fields fields(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0) {
  bmp_header_fields f;
  f.width = width;
  f.height = height;
  f.bit_count = bits;
  f.compression = compression;
  return f;
}

// Run-length command sequences, decoded into a small 8-pixel-wide image.
struct rle_case {
  const char* name;
  uint32_t compression;
  int32_t height;
  // Commands fill the image from the bottom row up, so the first ones show in the last entry of
  // rows.
  std::string data;
  std::vector<std::vector<int>> rows;  // top row first
  const char* error;
};

TEST(BmpRle, CommandSequences) {
  // In the delta case 1, 1 sets column 0 of the bottom row; 0, 2, 2, 1 then moves two right and
  // one up, so the 2 lands in column 3; 0, 2, 1, 0 skips column 4 and the 3 goes to column 5. In
  // the last two cases the data ends early: finished runs stay, an absolute run cut short leaves
  // nothing, and the rest is zero.
  const std::vector<rle_case> cases = {
      {"rle8 run", 1, 1, bytes({5, 0x0A, 0, 1}), {{10, 10, 10, 10, 10, 0, 0, 0}}, ""},
      {"rle8 absolute run with padding", 1, 1, bytes({0, 3, 1, 2, 3, 0, 2, 9, 0, 1}), {{1, 2, 3, 9, 9, 0, 0, 0}}, ""},
      {"rle8 end of line zeroes the rest",
       1,
       2,
       bytes({2, 7, 0, 0, 1, 5, 0, 1}),
       {{5, 0, 0, 0, 0, 0, 0, 0}, {7, 7, 0, 0, 0, 0, 0, 0}},
       ""},
      {"rle8 end of bitmap zeroes what is left",
       1,
       3,
       bytes({3, 4, 0, 1}),
       {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, {4, 4, 4, 0, 0, 0, 0, 0}},
       ""},
      {"rle8 delta across rows",
       1,
       3,
       bytes({1, 1, 0, 2, 2, 1, 1, 2, 0, 2, 1, 0, 1, 3, 0, 1}),
       {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 2, 0, 3, 0, 0}, {1, 0, 0, 0, 0, 0, 0, 0}},
       ""},
      {"rle8 run clipped at the row end", 1, 1, bytes({20, 6, 0, 1}), {{6, 6, 6, 6, 6, 6, 6, 6}}, ""},
      {"rle8 end of line on the last row with a marker",
       1,
       1,
       bytes({1, 3, 0, 0, 0, 1}),
       {{3, 0, 0, 0, 0, 0, 0, 0}},
       ""},
      {"rle4 run at an odd column", 2, 1, bytes({1, 0x90, 5, 0x12, 0, 1}), {{9, 1, 2, 1, 2, 1, 0, 0}}, ""},
      {"rle4 absolute run without padding", 2, 1, bytes({0, 3, 0x12, 0x30, 0, 1}), {{1, 2, 3, 0, 0, 0, 0, 0}}, ""},
      {"rle4 absolute run with padding",
       2,
       1,
       bytes({0, 5, 0x12, 0x34, 0x50, 0, 1, 0xFF, 0, 1}),
       {{1, 2, 3, 4, 5, 15, 0, 0}},
       ""},
      {"rle8 data ending early",
       1,
       3,
       bytes({2, 7, 0, 0, 1, 5}),
       {{0, 0, 0, 0, 0, 0, 0, 0}, {5, 0, 0, 0, 0, 0, 0, 0}, {7, 7, 0, 0, 0, 0, 0, 0}},
       "Error reading BMP file"},
      {"rle8 absolute run cut short",
       1,
       1,
       bytes({1, 8, 0, 4, 1, 2}),
       {{8, 0, 0, 0, 0, 0, 0, 0}},
       "Error reading BMP file"},
  };
  for (const rle_case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t bits = c.compression == 1 ? 8 : 4;
    const std::string palette(16 * 4, '\x10');
    const imported_image image = read_bmp(bmp_file(fields(8, c.height, bits, c.compression), palette, c.data));
    EXPECT_EQ(image.error, c.error);
    ASSERT_TRUE(image.has_rows);
    ASSERT_EQ(image.rows.size(), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y) {
      std::vector<int> row = imported_samples(image, static_cast<png_uint_32>(y));
      row.resize(8);
      EXPECT_EQ(row, c.rows[y]) << "row " << y;
    }
  }
}

// 16- and 32-bit pixels with their masks: colour type, sBIT and one pixel.
struct mask_case {
  const char* name;
  bmp_header_fields header;
  std::string between;  // bytes between the header and the pixels
  std::string pixel;    // one stored pixel (padded to 4 bytes)
  int color_type;
  std::vector<int> sbit;  // red, green, blue, alpha; empty for none
  std::vector<int> samples;
};

// Puts the masks, ordered red, green, blue, alpha, into the header itself, so size has to be large
// enough to include them. For a 40-byte header the cases give the masks as separate words between
// header and pixels instead.
bmp_header_fields with_masks(uint16_t bits, uint32_t compression, uint32_t size, std::vector<uint32_t> masks) {
  bmp_header_fields f = fields(1, 1, bits, compression);
  f.size = size;
  for (size_t i = 0; i < masks.size(); ++i) f.masks[i] = masks[i];
  return f;
}

TEST(BmpMasks, ChannelsAndSignificantBits) {
  // sBIT is expected only where some channel has fewer than 8 bits. The two cases with 32-bit
  // pixels and separate mask words differ in the room before the pixels: 16 bytes hold a fourth
  // mask for alpha, 12 do not. That mask, 0xF0000000, takes 4 from the byte 0x40, and 4 * 255 / 15
  // gives 68.
  const std::vector<mask_case> cases = {
      {"16-bit plain is 5-5-5",
       fields(1, 1, 16),
       "",
       bytes({0x1F, 0x7C, 0, 0}),
       PNG_COLOR_TYPE_RGB,
       {5, 5, 5, 0},
       {255, 0, 255}},
      {"16-bit 5-6-5 bit fields",
       fields(1, 1, 16, 3),
       le32(0xF800) + le32(0x07E0) + le32(0x001F),
       bytes({0xE0, 0x07, 0, 0}),
       PNG_COLOR_TYPE_RGB,
       {5, 6, 5, 0},
       {0, 255, 0}},
      {"16-bit 1-5-5-5 with alpha",
       with_masks(16, 3, 56, {0x7C00, 0x3E0, 0x1F, 0x8000}),
       "",
       bytes({0x10, 0x80, 0, 0}),
       PNG_COLOR_TYPE_RGB_ALPHA,
       {5, 5, 5, 1},
       {0, 0, 132, 255}},
      {"32-bit plain", fields(1, 1, 32), "", bytes({1, 2, 3, 4}), PNG_COLOR_TYPE_RGB, {}, {3, 2, 1}},
      {"32-bit with alpha mask",
       with_masks(32, 3, 108, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}),
       "",
       bytes({1, 2, 3, 4}),
       PNG_COLOR_TYPE_RGB_ALPHA,
       {},
       {3, 2, 1, 4}},
      {"32-bit plain with a long header takes its alpha mask",
       with_masks(32, 0, 56, {0, 0, 0, 0xFF000000}),
       "",
       bytes({1, 2, 3, 4}),
       PNG_COLOR_TYPE_RGB_ALPHA,
       {},
       {3, 2, 1, 4}},
      {"40-byte header with four mask words",
       fields(1, 1, 32, 3),
       le32(0xFF) + le32(0xFF00) + le32(0xFF0000) + le32(0xF0000000),
       bytes({1, 2, 3, 0x40}),
       PNG_COLOR_TYPE_RGB_ALPHA,
       {8, 8, 8, 4},
       {1, 2, 3, 68}},
      {"40-byte header with three mask words",
       fields(1, 1, 32, 3),
       le32(0xFF) + le32(0xFF00) + le32(0xFF0000),
       bytes({1, 2, 3, 0x40}),
       PNG_COLOR_TYPE_RGB,
       {},
       {1, 2, 3}},
      {"24-bit ignores an alpha mask",
       with_masks(24, 0, 124, {0, 0, 0, 0xFF000000}),
       "",
       bytes({1, 2, 3, 0}),
       PNG_COLOR_TYPE_RGB,
       {},
       {3, 2, 1}},
      {"24-bit palette area is skipped",
       fields(1, 1, 24),
       std::string(40, '\x55'),
       bytes({1, 2, 3, 0}),
       PNG_COLOR_TYPE_RGB,
       {},
       {3, 2, 1}},
  };
  for (const mask_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image image = read_bmp(bmp_file(c.header, c.between, c.pixel));
    ASSERT_EQ(image.result, 1) << image.error;
    EXPECT_EQ(image.bit_depth, 8);
    EXPECT_EQ(image.color_type, c.color_type);
    EXPECT_EQ(image.has_sbit, !c.sbit.empty());
    if (image.has_sbit) {
      const std::vector<int> sbit = {image.sbit.red, image.sbit.green, image.sbit.blue, image.sbit.alpha};
      EXPECT_EQ(sbit, c.sbit);
    }
    std::vector<int> samples = imported_samples(image, 0);
    EXPECT_EQ(samples, c.samples);
  }
}

TEST(BmpRows, NegativeHeightIsTopDown) {
  // Two rows of one 8-bit pixel, each padded to 4 bytes. The same data reads 2 above 1 with a
  // positive height and 1 above 2 with a negative one.
  const std::string pixels = bytes({1, 0, 0, 0, 2, 0, 0, 0});
  const std::string palette = bmp_palette({0, 0xFFFFFF, 0xFF0000});
  const imported_image up = read_bmp(bmp_file(fields(1, 2, 8), palette, pixels));
  const imported_image down = read_bmp(bmp_file(fields(1, -2, 8), palette, pixels));
  ASSERT_EQ(up.result, 1);
  ASSERT_EQ(down.result, 1);
  EXPECT_EQ(up.rows, (std::vector<std::string>{"\x02", "\x01"}));
  EXPECT_EQ(down.rows, (std::vector<std::string>{"\x01", "\x02"}));
  EXPECT_EQ(down.height, 2u);
}

TEST(BmpPalette, Os2HeaderWithThreeByteEntries) {
  bmp_header_fields f = fields(3, 1, 4);
  f.size = 12;
  const imported_image image =
      read_bmp(bmp_file(f, bmp_palette({0x102030, 0x405060}, true), bytes({0x01, 0x10, 0, 0})));
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(image.bit_depth, 4);
  ASSERT_EQ(image.palette.size(), 2u);
  EXPECT_EQ(image.palette[1].red, 0x40);
  EXPECT_EQ(image.palette[1].green, 0x50);
  EXPECT_EQ(image.palette[1].blue, 0x60);
  // The image is three pixels wide; the fourth value is the unused low half of the second byte.
  EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{0, 1, 1, 0}));
}

TEST(BmpPalette, AreaLargerThan256EntriesKeeps256AndSkipsTheRest) {
  std::string area;
  for (int i = 0; i < 275; ++i) area += bmp_palette({static_cast<uint32_t>(i % 256) * 0x010101u});
  ASSERT_EQ(area.size(), 1100u);
  // The area holds 1100 / 4 = 275 entries. The 19 beyond the limit, 76 bytes, have to be skipped,
  // or the pixels would be read out of the palette.
  const imported_image image = read_bmp(bmp_file(fields(2, 1, 8), area, bytes({255, 7, 0, 0})));
  ASSERT_EQ(image.result, 1) << image.error;
  ASSERT_EQ(image.palette.size(), 256u);
  EXPECT_EQ(image.palette[255].red, 255);
  EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{255, 7}));
}

TEST(BmpPalette, EmptyPaletteGivesGrey) {
  const imported_image image = read_bmp(bmp_file(fields(3, 1, 8), "", bytes({0, 128, 255, 0})));
  ASSERT_EQ(image.result, 1) << image.error;
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_GRAY);
  EXPECT_FALSE(image.has_palette);
  EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{0, 128, 255}));
}

TEST(BmpPalette, EntriesBeyondThePixelDepthAreDropped) {
  // A 1-bit image with a full 256-entry palette area: only two entries can
  // be addressed, and libpng refuses a longer palette at this depth.
  std::string area;
  for (int i = 0; i < 256; ++i) area += bmp_palette({static_cast<uint32_t>(i)});
  const imported_image image = read_bmp(bmp_file(fields(8, 1, 1), area, bytes({0xA5, 0, 0, 0})));
  ASSERT_EQ(image.result, 1) << image.error;
  ASSERT_EQ(image.palette.size(), 2u);
  EXPECT_EQ(image.palette[1].blue, 1);
  EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
}

// Headers that are not usable as BMP headers: the reader declines.
TEST(BmpHeader, UnusableHeadersAreDeclined) {
  // The first five variants each alter one thing in this file, so it is clear what makes the
  // reader decline. The headers end at 14 + 40 = 54, so a pixel offset of 53 still points into
  // them.
  const std::string good = bmp_file(fields(1, 1, 8), "", bytes({0, 0, 0, 0}));
  std::string size_13 = good;
  size_13.replace(14, 4, le32(13));
  std::string size_39 = good;
  size_39.replace(14, 4, le32(39));
  std::string huge_offset = good;
  huge_offset.replace(10, 4, le32(0x80000000u));
  std::string offset_in_header = good;
  offset_in_header.replace(10, 4, le32(53));
  const std::string cut_header = good.substr(0, 40);
  std::string bitfields_cut = bmp_file(fields(1, 1, 32, 3), le32(0xFF), "");
  bitfields_cut.replace(10, 4, le32(14 + 40 + 12));  // announces three masks, holds one
  for (const std::string& file : {size_13, size_39, huge_offset, offset_in_header, cut_header, bitfields_cut}) {
    const imported_image image = read_bmp(file);
    EXPECT_EQ(image.result, 0);
    EXPECT_EQ(image.error, "");
    EXPECT_EQ(image.color_type, -1) << "nothing is stored before declining";
  }
}

TEST(BmpHeader, LongHeaderIsSkippedPastItsFirst124Bytes) {
  bmp_header_fields f = fields(2, 1, 8);
  // Of these 140 bytes, 16 lie beyond the first 124. Unless they are skipped, the palette would be
  // read 16 bytes too early and its entries would come out wrong.
  f.size = 140;
  const imported_image image = read_bmp(bmp_file(f, bmp_palette({0, 0xABCDEF}), bytes({1, 0, 0, 0})));
  ASSERT_EQ(image.result, 1) << image.error;
  ASSERT_EQ(image.palette.size(), 2u);
  EXPECT_EQ(image.palette[1].red, 0xAB);
  EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{1, 0}));
}

struct refusal_case {
  const char* message;
  std::string file;
};

TEST(BmpHeader, RefusalMessages) {
  // Four bytes per pixel make 0x100000004 bytes per row, which would wrap to 4 in 32 bits and look
  // like a tiny image.
  bmp_header_fields wide = fields(0x40000001, 1, 32);
  bmp_header_fields rle_depth = fields(1, 1, 8, 2);
  bmp_header_fields negative_width = fields(-1, 1, 8);
  bmp_header_fields bad_alpha = with_masks(32, 3, 56, {0xFF0000, 0xFF00, 0xFF, 0x0F0F0000});
  // A missing mask gets a message here, unlike in the declined file above: the pixel data follows
  // the single mask, so the file does not end before its announced offset. The palette case keeps
  // 6 bytes after the headers, one entry and a half.
  const std::vector<refusal_case> cases = {
      {"Missing color mask in BMP file", bmp_file(fields(1, 1, 32, 3), le32(0xFF), bytes({0, 0, 0, 0}))},
      {"JPEG-compressed BMP files are not supported", bmp_file(fields(1, 1, 24, 4), "", "\xFF\xD8")},
      {"Unsupported compression method in BMP file", bmp_file(fields(1, 1, 24, 6), "", bytes({0, 0, 0, 0}))},
      {"Invalid image dimensions in BMP file", bmp_file(fields(0, 1, 8), "", "")},
      {"Invalid image dimensions in BMP file", bmp_file(negative_width, "", "")},
      {"Invalid image dimensions in BMP file", bmp_file(fields(1, 0, 8), "", "")},
      {"Invalid pixel depth in BMP file", bmp_file(rle_depth, "", bytes({0, 1}))},
      {"Invalid pixel depth in BMP file", bmp_file(fields(1, 1, 7), "", bytes({0, 0, 0, 0}))},
      {"Exceedingly large image dimensions in BMP file", bmp_file(wide, "", "")},
      {"Invalid color mask in BMP file",
       bmp_file(fields(1, 1, 32, 3), le32(0xFF) + le32(0xF0F0) + le32(0xFF0000), bytes({0, 0, 0, 0}))},
      {"Invalid color mask in BMP file",
       bmp_file(fields(1, 1, 16, 3), le32(0x1FF) + le32(0) + le32(0), bytes({0, 0, 0, 0}))},
      {"Invalid color mask in BMP file", bmp_file(bad_alpha, "", bytes({0, 0, 0, 0}))},
      {"Error reading color palette in BMP file",
       bmp_file(fields(1, 1, 8), bmp_palette({1, 2}), "").substr(0, 14 + 40 + 6)},
      {"Error reading BMP file", bmp_file(fields(1, 2, 8), "", bytes({1, 0, 0, 0}))},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.message);
    const imported_image image = read_bmp(c.file);
    EXPECT_EQ(image.error, c.message);
  }
}

TEST(BmpRows, TruncatedDataLeavesAUsableImage) {
  // Two of three rows present; the third, and the missing part of the
  // second, read as zero (black, transparent).
  bmp_header_fields f = with_masks(32, 3, 108, {0xFF0000, 0xFF00, 0xFF, 0xFF000000});
  f.width = 2;
  f.height = -3;
  // A row takes 8 bytes, so these 12 fill the first row and half of the second. The height is
  // negative, so the first stored row is the top one. Pixels are stored as blue, green, red,
  // alpha.
  const std::string pixels = bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  const imported_image image = read_bmp(bmp_file(f, "", pixels));
  EXPECT_EQ(image.error, "Error reading BMP file");
  ASSERT_TRUE(image.has_rows);
  EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{3, 2, 1, 4, 7, 6, 5, 8}));
  EXPECT_EQ(imported_samples(image, 1), (std::vector<int>{11, 10, 9, 12, 0, 0, 0, 0}));
  EXPECT_EQ(imported_samples(image, 2), std::vector<int>(8, 0));
}

TEST(BmpEmbeddedPng, DatastreamWithAndWithoutSignature) {
  const std::string png = make_png(2, 1, 8, PNG_COLOR_TYPE_GRAY, {std::string("\x10\x20", 2)});
  // The second stream lacks the eight signature bytes. The colour type comes from the PNG data,
  // not from the 24 bits that the BMP header announces.
  for (const std::string& stream : {png, png.substr(8)}) {
    SCOPED_TRACE(stream.size());
    const imported_image image = read_bmp(bmp_file(fields(2, 1, 24, 5), "", stream));
    ASSERT_EQ(image.result, 1) << image.error;
    EXPECT_EQ(image.color_type, PNG_COLOR_TYPE_GRAY);
    ASSERT_TRUE(image.has_rows);
    EXPECT_EQ(imported_samples(image, 0), (std::vector<int>{0x10, 0x20}));
  }
}

TEST(BmpEmbeddedPng, DamagedDatastreamIsALibpngError) {
  const std::string png = make_png(2, 1, 8, PNG_COLOR_TYPE_GRAY, {std::string("\x10\x20", 2)});
  // Forty bytes hold the signature and the IHDR chunk, 8 + 25 = 33, and stop inside the start of
  // the next chunk. The test asks only for some message and does not fix its wording.
  const imported_image image = read_bmp(bmp_file(fields(2, 1, 24, 5), "", png.substr(0, 40)));
  EXPECT_EQ(image.result, 0);
  EXPECT_NE(image.error, "");
}

}  // namespace
