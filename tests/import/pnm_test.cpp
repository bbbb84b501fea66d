/*
 * Feeds small PNM files, mostly written as string literals, through the reader and compares the
 * captured outcome with fixed expectations. The tests tell three outcomes apart: an image with
 * result 1, a declined file with result 0 and an empty error, and a failure with a message, which
 * may or may not leave rows behind. One test calls the header parser directly to check its return
 * codes and where it leaves the stream. The corpus test takes its expectations from a second small
 * decoder in this file, so the reader is not measured against itself.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "import/imgport.h"
#include "import/pnm_format.h"
#include "support/png_reader.h"
#include "support/import_outcome.h"
#include "support/scratch.h"

using namespace std::string_literals;

namespace {

using samples = std::vector<unsigned>;
// A typed empty list, needed as the second operand of the conditional expression in the
// trailing-data test, where a bare {} would not compile.
const std::vector<std::string> no_warnings;

imported_image read_pnm(const std::string& bytes) { return import_with(imgport_read_pnm, bytes); }

struct conversion_case {
  const char* name;
  // A literal without the s suffix ends at its first zero byte, so files with zero bytes in their
  // data need the suffix or an explicit length.
  std::string file;
  png_uint_32 width, height;
  int bit_depth, color_type;
  // One number per sample, not per pixel: an RGB row holds 3 * width entries, and a 16-bit sample
  // is a single entry.
  std::vector<samples> rows;
  int sbit;  // 0: no sBIT chunk, else red, green, blue and grey all this
  std::vector<std::string> warnings;
};

TEST(PnmReader, ConvertsEveryFormatToScaledPngSamples) {
  const std::string inexact = "Possibly inexact sample conversion from PNM to PNG";
  // Scaled samples follow (v * top + maxval / 2) / maxval, with top 255 or 65535: 3 at maxval 7
  // gives (765 + 3) / 7 = 109. The maxvals 7 and 4095 do not divide top evenly either, but as 2^n
  // - 1 they record sBIT, whereas 100 and 1000 bring the warning. In the raw PBM case ten pixels
  // take two bytes, and the six set padding bits of 0x7F must not reach the next row.
  const std::vector<conversion_case> cases = {
      {"plain PBM: 0 is white", "P1\n2 1\n0 1\n", 2, 1, 8, PNG_COLOR_TYPE_GRAY, {{255, 0}}, 0, {}},
      {"plain PBM, comment after the magic, no blanks between pixels",
       "P1#made by hand\n3 2\n011\n1#x\n00",
       3,
       2,
       8,
       PNG_COLOR_TYPE_GRAY,
       {{255, 0, 0}, {0, 255, 255}},
       0,
       {}},
      {"raw PBM: rows start on a new byte",
       std::string("P4\n10 2\n") + "\x80\x7F" + "\x40\xC0",
       10,
       2,
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 255, 255, 255, 255, 255, 255, 255, 255, 0}, {255, 0, 255, 255, 255, 255, 255, 255, 0, 0}},
       0,
       {}},
      {"plain PGM at maxval 255", "P2 3 1 255 0 128\t255\n", 3, 1, 8, PNG_COLOR_TYPE_GRAY, {{0, 128, 255}}, 0, {}},
      {"plain PGM at maxval 15 is exact times 17",
       "P2\n# c\n3 1\n15\n0 7 15",
       3,
       1,
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 119, 255}},
       0,
       {}},
      {"plain PPM", "P3\r\n2 1\r\n255\r\n1 2 3 4 5 6\r\n", 2, 1, 8, PNG_COLOR_TYPE_RGB, {{1, 2, 3, 4, 5, 6}}, 0, {}},
      {"raw PGM at 8 bits", "P5 3 1 255\n\x01\x80\xFF", 3, 1, 8, PNG_COLOR_TYPE_GRAY, {{1, 128, 255}}, 0, {}},
      {"raw PGM at 16 bits",
       "P5 2 1 65535\n\x12\x34\xFF\x00"s,
       2,
       1,
       16,
       PNG_COLOR_TYPE_GRAY,
       {{0x1234, 0xFF00}},
       0,
       {}},
      {"raw PPM at 16 bits",
       "P6 1 1 65535\n\x00\x01\x02\x03\x04\x05"s,
       1,
       1,
       16,
       PNG_COLOR_TYPE_RGB,
       {{0x0001, 0x0203, 0x0405}},
       0,
       {}},
      {"raw PGM at maxval 15: no sBIT, 4 bits of grey pack exactly",
       "P5 3 1 15\n\x00\x07\x0F"s,
       3,
       1,
       8,
       PNG_COLOR_TYPE_GRAY,
       {{0, 119, 255}},
       0,
       {}},
      {"raw PPM at maxval 15 records sBIT 4",
       "P6 1 1 15\n\x0F\x07\x01",
       1,
       1,
       8,
       PNG_COLOR_TYPE_RGB,
       {{255, 119, 17}},
       4,
       {}},
      {"raw PGM at maxval 7 records sBIT 3", "P5 2 1 7\n\x07\x03", 2, 1, 8, PNG_COLOR_TYPE_GRAY, {{255, 109}}, 3, {}},
      {"raw PPM at maxval 1 records sBIT 1",
       "P6 1 1 1\n\x01\x00\x01"s,
       1,
       1,
       8,
       PNG_COLOR_TYPE_RGB,
       {{255, 0, 255}},
       1,
       {}},
      {"raw PGM at maxval 4095 is 16 bits with sBIT 12",
       "P5 2 1 4095\n\x0F\xFF\x08\x00"s,
       2,
       1,
       16,
       PNG_COLOR_TYPE_GRAY,
       {{65535, (2048 * 65535 + 2047) / 4095}},
       12,
       {}},
      {"raw PGM at maxval 1000 is 16 bits and inexact",
       "P5 2 1 1000\n\x03\xE8\x01\xF4",
       2,
       1,
       16,
       PNG_COLOR_TYPE_GRAY,
       {{65535, (500 * 65535 + 500) / 1000}},
       0,
       {inexact}},
      {"plain PGM at maxval 100 is 8 bits and inexact",
       "P2 2 1 100 100 50",
       2,
       1,
       8,
       PNG_COLOR_TYPE_GRAY,
       {{255, (50 * 255 + 50) / 100}},
       0,
       {inexact}},
      {"raw PPM with a comment right after the magic",
       "P6#comment\n1 1 255\nabc",
       1,
       1,
       8,
       PNG_COLOR_TYPE_RGB,
       {{'a', 'b', 'c'}},
       0,
       {}},
      {"CR LF after maxval is one line end", "P5 2 1 255\r\n\n\r", 2, 1, 8, PNG_COLOR_TYPE_GRAY, {{10, 13}}, 0, {}},
      {"only one blank after maxval is consumed", "P5 2 1 255\n\n ", 2, 1, 8, PNG_COLOR_TYPE_GRAY, {{10, 32}}, 0, {}},
  };
  for (const conversion_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image out = read_pnm(c.file);
    // An error ends the whole test here, since the remaining fields would say nothing useful about
    // a failed import.
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.width, c.width);
    EXPECT_EQ(out.height, c.height);
    EXPECT_EQ(out.bit_depth, c.bit_depth);
    EXPECT_EQ(out.color_type, c.color_type);
    ASSERT_EQ(out.rows.size(), c.rows.size());
    // Comparing whole vectors also checks the number of samples, so a wrong channel count fails
    // even where the leading values agree.
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row_samples(out, y), c.rows[y]) << "row " << y;
    EXPECT_EQ(out.has_sbit, c.sbit != 0);
    if (c.sbit != 0) {
      // The four fields must agree for grey and colour images alike: the PGM at maxval 7 expects 3
      // in red, green and blue too.
      EXPECT_EQ(out.sbit.gray, c.sbit);
      EXPECT_EQ(out.sbit.red, c.sbit);
      EXPECT_EQ(out.sbit.green, c.sbit);
      EXPECT_EQ(out.sbit.blue, c.sbit);
      EXPECT_EQ(out.sbit.alpha, 0);
    }
    // The list is compared whole, so an unexpected warning fails the quiet cases and the order
    // counts as well.
    EXPECT_EQ(out.warnings, c.warnings);
  }
}

// Declining differs from failing: the result is 0 and no error is raised. Zero sizes, a zero
// maxval and a header cut short belong here, while well-formed numbers that are too large are
// errors, as the next test shows.
TEST(PnmReader, DeclinesWhatIsNotAUsableP1ToP6Header) {
  const std::vector<std::string> files = {
      "P7\nWIDTH 1\nHEIGHT 1\nDEPTH 1\nMAXVAL 255\nTUPLTYPE GRAYSCALE\nENDHDR\n\x01",
      "P0 1 1 255\n\x01",
      "P6x 1 1 255\n",  // no blank after the magic
      "P5 1 1",         // the file ends inside the header
      "P5 1 1 # maxval never comes",
      "P5 1 x 255\n\x01",  // malformed number
      "P5 0 1 255\n",      // zero width
      "P5 1 0 255\n",      // zero height
      "P2 1 1 0\n0",       // zero maxval
      "",
  };
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    const imported_image out = read_pnm(file);
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.result, 0);
    EXPECT_EQ(out.bit_depth, 0) << "no header may be stored for a declined file";
  }
}

TEST(PnmReader, RefusesSizesItCannotRepresent) {
  // 1073741824 is 2^30, and 357913942 is the first width whose three samples per pixel pass that:
  // 3 * 357913942 = 1073741826. The maxval 65536 is the first beyond 16 bits. 4294967296 is 2^32,
  // which would turn into 0 if it wrapped in 32 bits and so look like the declined zero maxval.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"P5 1073741824 1 255\n", "Can't handle exceedingly large PNM dimensions"},
      {"P6 357913942 1 255\n", "Can't handle exceedingly large PNM dimensions"},             // 3 samples per pixel
      {"P5 99999999999999999999 1 255\n", "Can't handle exceedingly large PNM dimensions"},  // saturates
      {"P5 1 1 65536\n\x00\x00\x00"s, "Can't handle PNM samples larger than 16 bits"},
      {"P2 1 1 4294967296 0", "Can't handle PNM samples larger than 16 bits"},
  };
  for (const auto& [file, message] : cases) {
    SCOPED_TRACE(file);
    const imported_image out = read_pnm(file);
    EXPECT_EQ(out.error, message);
    EXPECT_FALSE(out.has_rows);
  }
  // libpng's own limits apply through its header check.
  const imported_image wide = read_pnm("P5 1000001 1 255\n");
  // The default width limit of libpng is 1000000, one less than this width. The wording of the
  // message belongs to libpng, so only its presence is checked.
  EXPECT_NE(wide.error, "");
  EXPECT_FALSE(wide.has_rows);
}

TEST(PnmReader, OverflowingSamplesAreClampedWithOneWarning) {
  const imported_image out = read_pnm("P2 3 1 255\n300 7 70000\n");
  ASSERT_EQ(out.error, "");
  // Two samples overflow, 300 and 70000, yet a single warning is expected for the image.
  EXPECT_EQ(row_samples(out, 0), (samples{255, 7, 255}));
  EXPECT_EQ(out.warnings, std::vector<std::string>{"Overflow in PNM samples"});

  const imported_image wide = read_pnm("P2 1 1 1000\n1001\n");
  // The clamp has to come before the scaling: unclamped, (1001 * 65535 + 500) / 1000 = 65601,
  // which does not fit in 16 bits and would wrap to 65.
  EXPECT_EQ(row_samples(wide, 0), samples{65535});
  EXPECT_EQ(wide.warnings, (std::vector<std::string>{"Possibly inexact sample conversion from PNM to PNG",
                                                     "Overflow in PNM samples"}));
}

// A failure after the rows exist leaves every complete row and zeroes the
// rest, so that the engine can still recover the image.
TEST(PnmReader, MissingSamplesFailWithCompleteRowsKept) {
  struct failure_case {
    const char* name;
    std::string file;
    std::vector<samples> rows;
    std::vector<std::string> warnings;
  };
  // A row counts as complete when its last sample has arrived. Five bytes of a 16-bit PGM one
  // pixel wide are two rows and half a sample, and that half is dropped; likewise the 3 that
  // starts an unfinished plain row becomes 0. A zeroed PBM row is black in the PNG, although a 0
  // pixel in the file would have been white.
  const std::vector<failure_case> cases = {
      {"raw PPM one byte short", "P6 1 2 255\n\x01\x02\x03\x04\x05", {{1, 2, 3}, {0, 0, 0}}, {}},
      {"raw 16-bit PGM one byte short",
       std::string("P5 1 3 65535\n\x01\x02\x03\x04\x05", 18),
       {{0x0102}, {0x0304}, {0}},
       {}},
      {"scaled raw PGM one byte short", "P5 2 2 15\n\x01\x02\x03", {{17, 34}, {0, 0}}, {}},
      {"raw PBM missing its last row", "P4 3 2\n\x40", {{255, 0, 255}, {0, 0, 0}}, {}},
      {"plain PGM missing a sample", "P2 2 2 255\n1 2\n3", {{1, 2}, {0, 0}}, {}},
      {"plain PGM with a letter among samples", "P2 2 2 255\n1 2\n3 x", {{1, 2}, {0, 0}}, {}},
      {"plain PBM with a 2 among pixels", "P1 2 2\n10\n12", {{0, 255}, {0, 0}}, {}},
      {"the overflow warning comes before the failure", "P2 1 2 255\n256\n", {{255}, {0}}, {"Overflow in PNM samples"}},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    const imported_image out = read_pnm(c.file);
    EXPECT_EQ(out.error, "Error in PNM image file");
    // This is what separates these failures from refused sizes, which leave no rows at all.
    EXPECT_TRUE(out.has_rows);
    ASSERT_EQ(out.rows.size(), c.rows.size());
    for (size_t y = 0; y < c.rows.size(); ++y) EXPECT_EQ(row_samples(out, y), c.rows[y]) << "row " << y;
    EXPECT_EQ(out.warnings, c.warnings);
  }
}

TEST(PnmReader, WarnsAboutDataAfterTheImage) {
  const std::string extraneous = "Extraneous data found after PNM image";
  // After raw samples any further byte counts as extra data, because a blank could be a sample
  // too. After plain samples blanks and comments are skipped first, and what remains, such as the
  // 2 or the x, brings the warning.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"P5 1 1 255\n\x01P5 1 1 255\n\x02", true},  // a second image: only the first is read
      {"P5 1 1 255\n\x01\n", true},                // even a blank counts after raw data
      {"P4 1 1\n\x80\x00"s, true},
      {"P5 1 1 255\n\x01", false},
      {"P2 1 1 255\n1\n\n# trailing comment\n  ", false},
      {"P2 1 1 255\n1 2", true},
      {"P1 1 1\n1 # end\nx", true},
  };
  for (const auto& [file, warned] : cases) {
    SCOPED_TRACE(file);
    const imported_image out = read_pnm(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.warnings, warned ? std::vector<std::string>{extraneous} : no_warnings);
  }
  // The two images carry different samples, so reading the second one by mistake would show as 2.
  const imported_image two = read_pnm("P5 1 1 255\n\x01P5 1 1 255\n\x02");
  EXPECT_EQ(row_samples(two, 0), samples{1});
  EXPECT_EQ(two.height, 1u);
}

TEST(PnmHeader, StopsRightAfterTheOneBlankThatEndsIt) {
  memory_stream stream(std::string("P6 # c\r\n# d\n 2\t3\r\n255\r\n\r\nrest"));
  pnm_header header;
  ASSERT_EQ(pnm_read_header(&header, stream.file), 1);
  EXPECT_EQ(header.format, 6u);
  EXPECT_EQ(header.depth, 3u);
  EXPECT_EQ(header.width, 2u);
  EXPECT_EQ(header.height, 3u);
  EXPECT_EQ(header.maxval, 255u);
  // The position adds up as 8 bytes for the magic with its comment, 4 for the second comment line,
  // 6 for the two sizes and 5 for 255 with its CR LF.
  EXPECT_EQ(std::ftell(stream.file), 23);  // the second CR LF belongs to the data

  memory_stream zero(std::string("P5 0 3 255\n"));
  // The parser itself separates a bad header behind a known magic, 0, from a foreign magic, -1.
  // The reader reports 0 for both, as the declined files show.
  EXPECT_EQ(pnm_read_header(&header, zero.file), 0);
  memory_stream pam(std::string("P7\n"));
  EXPECT_EQ(pnm_read_header(&header, pam.file), -1);
}

// Independent reading of the corpus files, which are all raw: whitespace
// separated header tokens, comments dropped, then the samples.
struct netpbm_tokens {
  std::string magic;
  std::vector<unsigned> numbers;
  size_t data_start = 0;
};

netpbm_tokens split_header(const std::string& file) {
  netpbm_tokens t;
  t.magic = file.substr(0, 2);
  // A P4 header has no maxval, so it ends after width and height.
  const size_t wanted = t.magic == "P4" ? 2 : 3;
  size_t i = 2;
  while (t.numbers.size() < wanted) {
    if (file.at(i) == '#') {
      i = file.find('\n', i);
    } else if (isdigit(static_cast<unsigned char>(file[i]))) {
      const size_t end = file.find_first_not_of("0123456789", i);
      t.numbers.push_back(static_cast<unsigned>(std::stoul(file.substr(i, end - i))));
      i = end;
      // Leaves i on the character after the number instead of stepping over it, because the code
      // after the loop relies on i pointing at the blank that ends the header.
      continue;
    }
    ++i;
  }
  // Assumes a single byte between the header and the samples: in "P5 3 1 255\n" the loop stops
  // with i at 10, on the newline, and the data starts at 11.
  t.data_start = i + 1;
  return t;
}

TEST(PnmCorpus, RealFilesDecodeToTheirOwnSamples) {
  const std::filesystem::path dir = std::filesystem::path(TERSIFY_CORPUS) / "pnm";
  if (!std::filesystem::exists(dir)) GTEST_SKIP() << "corpus not found at " << dir;
  int files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    SCOPED_TRACE(entry.path().filename().string());
    const std::string file = read_file(entry.path().string());
    const netpbm_tokens t = split_header(file);
    const unsigned width = t.numbers[0], height = t.numbers[1];
    const unsigned channels = t.magic == "P6" ? 3 : 1;
    const unsigned maxval = t.magic == "P4" ? 1 : t.numbers[2];
    // At 255 and 65535 the samples pass to the PNG unchanged and PBM bits become 0 or 255, so the
    // expected rows need no rounding rule of their own.
    ASSERT_TRUE(maxval == 1 || maxval == 255 || maxval == 65535) << "a corpus file this test cannot decode";

    const imported_image out = read_pnm(file);
    ASSERT_EQ(out.error, "");
    EXPECT_EQ(out.result, 1);
    EXPECT_EQ(out.warnings, no_warnings);
    EXPECT_FALSE(out.has_sbit);
    ASSERT_EQ(out.width, width);
    ASSERT_EQ(out.height, height);
    EXPECT_EQ(out.color_type, channels == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);

    const unsigned char* data = reinterpret_cast<const unsigned char*>(file.data()) + t.data_start;
    // Rows are padded to whole bytes: a width of 10 takes 2.
    const size_t pbm_stride = (width + 7) / 8;
    for (unsigned y = 0; y < height; ++y) {
      samples expected;
      for (unsigned x = 0; x < width * channels; ++x) {
        // The shift moves pixel x to the top bit and is applied before the mask. For x = 9 that is
        // byte 1 shifted left by 1. A set bit is black.
        if (maxval == 1) expected.push_back((data[y * pbm_stride + x / 8] << (x % 8) & 0x80) ? 0 : 255);
        else if (maxval == 255) expected.push_back(data[y * width * channels + x]);
        else expected.push_back(data[2 * (y * width * channels + x)] * 256u + data[2 * (y * width * channels + x) + 1]);
      }
      ASSERT_EQ(row_samples(out, y), expected) << "row " << y;
    }
    ++files;
  }
  // Without this an empty corpus directory would pass with nothing decoded.
  EXPECT_GT(files, 0);
}

}  // namespace
