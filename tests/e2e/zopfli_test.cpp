// -zopfli end to end: the report, the stream that is written, the file that
// never grows, and the options it meets. Every output is decoded and
// compared with its input pixel by pixel.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/pixels.h"
#include "support/same_pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

// A grey image with smooth and patterned areas, its data stored without
// compression, so that any recompression gains and zopfli gains more.
std::string stored_png(uint32_t width, uint32_t height) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) raw += static_cast<char>(y < height / 2 ? x * y : (x ^ y) * 5);
  }
  return png_signature() + png_ihdr(width, height, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

std::vector<png_chunk_view> idat_chunks(const std::string& file) {
  std::vector<png_chunk_view> found;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == "IDAT") found.push_back(c);
  return found;
}

// One run of the program on a fresh copy of `input` named a.png.
struct outcome {
  run_result run;
  std::string file;  // a.png afterwards
};

outcome run_on(const std::string& input, std::vector<std::string> args, const std::string& name = "a.png") {
  scratch_dir dir;
  write_file(dir.file(name), input);
  args.push_back(name);
  outcome o{run_tersify(args, dir.path), ""};
  o.run.err = console_view(o.run.err);
  o.file = read_file(dir.file(name.substr(0, name.rfind('.')) + ".png"));
  return o;
}

// The transcript of a run without -zopfli with `block` inserted where the
// recompression report belongs: after the selection, before what follows it.
std::string with_block(const std::string& plain, const std::string& before, const std::string& block) {
  const size_t at = plain.find(before);
  if (at == std::string::npos) return "(no \"" + before + "\" in: " + plain + ")";
  return plain.substr(0, at) + block + plain.substr(at);
}

uint64_t selected_size(const std::string& transcript) {
  std::smatch m;
  const std::regex selected("Selecting parameters:\n  zc = \\d  zm = \\d  zs = \\d  f = \\d\t\tIDAT size = (\\d+)\n");
  if (!std::regex_search(transcript, m, selected)) return 0;
  return std::stoull(m[1]);
}

TEST(Zopfli, ReplacesZlibsStreamWhenSmaller) {
  const std::string input = stored_png(48, 40);
  const outcome plain = run_on(input, {});
  const outcome strong = run_on(input, {"-zopfli"});
  ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  const uint64_t zlib_size = selected_size(plain.run.err);
  ASSERT_GT(zlib_size, 0u) << plain.run.err;

  // The report: the same as without the option up to the selection, then
  // one line per filtering zopfli compressed.
  const std::string& text = strong.run.err;
  const size_t block = text.find("\nRecompressing with zopfli:\n");
  ASSERT_NE(block, std::string::npos) << text;
  EXPECT_EQ(text.substr(0, block), plain.run.err.substr(0, plain.run.err.find("\nOutput IDAT size")));
  const std::regex line(
      "  filter = (none|sub|up|average|paeth|minsum|entropy|brute)  iterations = 5\t\tIDAT size = (\\d+)\n");
  uint64_t smallest = UINT64_MAX;
  int lines = 0;
  std::string rest = text.substr(block + 28);
  std::smatch m;
  while (std::regex_search(rest, m, line, std::regex_constants::match_continuous)) {
    smallest = std::min<uint64_t>(smallest, std::stoull(m[2]));
    ++lines;
    rest = m.suffix();
  }
  EXPECT_TRUE(lines == 1 || lines == 2) << text;
  ASSERT_LT(smallest, zlib_size) << text;
  EXPECT_EQ(rest.substr(0, rest.find(" (")), "\nOutput IDAT size = " + std::to_string(smallest) + " bytes") << text;

  // The file: zlib's output with the smaller stream in its one IDAT chunk.
  const std::vector<png_chunk_view> idat = idat_chunks(strong.file);
  ASSERT_EQ(idat.size(), 1u);
  EXPECT_EQ(idat[0].data.size(), smallest);
  EXPECT_TRUE(idat[0].crc_ok);
  EXPECT_EQ(strong.file.size() + (zlib_size - smallest), plain.file.size());
  expect_same_pixels(input, strong.file);

  // Fewer iterations are reported as such.
  const outcome quick = run_on(input, {"-zopfli", "-zi", "2"});
  ASSERT_EQ(quick.run.exit_code, 0) << quick.run.err;
  EXPECT_NE(quick.run.err.find("  iterations = 2\t\tIDAT size = "), std::string::npos) << quick.run.err;
  expect_same_pixels(input, quick.file);
}

// Of the two filterings zopfli compresses, the smaller stream is written,
// here the second one: on this image the ranking puts a filtering first
// whose zopfli stream is a byte larger than the runner-up's.
TEST(Zopfli, KeepsTheSmallerOfTwoStreams) {
  std::string raw;
  for (uint32_t y = 0; y < 8; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < 32; ++x) raw += static_cast<char>((x + y * 5) / 4 * 4);
  }
  const std::string input =
      png_signature() + png_ihdr(32, 8, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) + png_chunk("IEND", "");
  const outcome strong = run_on(input, {"-j1", "-zopfli"});
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  std::smatch m;
  const std::regex two(
      "\nRecompressing with zopfli:\n  filter = [a-z]+  iterations = \\d+\t\tIDAT size = (\\d+)\n"
      "  filter = [a-z]+  iterations = \\d+\t\tIDAT size = (\\d+)\n\nOutput IDAT size = (\\d+) bytes");
  ASSERT_TRUE(std::regex_search(strong.run.err, m, two)) << strong.run.err;
  const uint64_t first = std::stoull(m[1]), second = std::stoull(m[2]);
  ASSERT_LT(second, first) << "the fixture no longer shows the case";
  EXPECT_EQ(std::stoull(m[3]), second);
  const std::vector<png_chunk_view> idat = idat_chunks(strong.file);
  ASSERT_EQ(idat.size(), 1u);
  EXPECT_EQ(idat[0].data.size(), second);
  expect_same_pixels(input, strong.file);
}

// Without -zi the iterations follow the data's density: a mostly empty
// 512x512 image gets few, which -zi overrides.
TEST(Zopfli, SparseDataGetsFewerIterationsUnlessForced) {
  std::string raw;
  for (uint32_t y = 0; y < 512; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < 512; ++x) raw += static_cast<char>(x > 200 && x < 260 && y % 64 < 9 ? (x * y) % 251 : 0);
  }
  const std::string input =
      png_signature() + png_ihdr(512, 512, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) + png_chunk("IEND", "");
  struct iteration_case {
    std::vector<std::string> options;
    const char* reported;
  };
  const iteration_case cases[] = {
      {{"-zopfli"}, "  iterations = 3\t\tIDAT size = "},
      {{"-zopfli", "-zi", "7"}, "  iterations = 7\t\tIDAT size = "},
  };
  for (const iteration_case& c : cases) {
    SCOPED_TRACE(c.options.size());
    const outcome o = run_on(input, c.options);
    ASSERT_EQ(o.run.exit_code, 0) << o.run.err;
    EXPECT_NE(o.run.err.find(c.reported), std::string::npos) << o.run.err;
    EXPECT_LT(o.file.size(), input.size());
    expect_same_pixels(input, o.file);
  }
}

TEST(Zopfli, BeatsAnAlreadyOptimizedFileAndThenKeepsItsOwnStream) {
  // zlib's trials cannot beat the program's own output, zopfli's stream can;
  // on zopfli's output nothing beats it any more.
  const outcome plain = run_on(stored_png(48, 40), {});
  ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
  const outcome zlib_again = run_on(plain.file, {});
  ASSERT_NE(zlib_again.run.err.find("a.png is already optimized."), std::string::npos) << zlib_again.run.err;

  const outcome strong = run_on(plain.file, {"-zopfli"});
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  EXPECT_EQ(strong.run.err.find("Selecting parameters:"), std::string::npos) << strong.run.err;
  EXPECT_NE(strong.run.err.find("\nRecompressing with zopfli:\n  filter = "), std::string::npos) << strong.run.err;
  EXPECT_LT(strong.file.size(), plain.file.size());
  expect_same_pixels(plain.file, strong.file);

  const outcome again = run_on(strong.file, {"-zopfli"});
  ASSERT_EQ(again.run.exit_code, 0) << again.run.err;
  const std::string kept = "  the input's IDAT stream is kept (" +
                           std::to_string(idat_chunks(strong.file)[0].data.size()) +
                           " bytes)\n\na.png is already optimized.\n";
  EXPECT_NE(again.run.err.find(kept), std::string::npos) << again.run.err;
  EXPECT_TRUE(again.file == strong.file);
}

// Dense grey data: a coarse product pattern with a little noise, stored
// without compression.
std::string dense_png(uint32_t width, uint32_t height) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) {
      uint32_t h = x * 374761393u + y * 668265263u;
      h = (h ^ (h >> 13)) * 1274126177u;
      h ^= h >> 16;
      raw += static_cast<char>(((x >> 2) * (y >> 2) + h % 5) & 255);
    }
  }
  return png_signature() + png_ihdr(width, height, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

TEST(Zopfli, LargeDataThatThePredictorCannotShrinkIsNotCompressedAgain) {
  // 140 KiB of dense filtered rows, once optimized: libdeflate's stream of
  // them is larger than the file's by more than the margin such data gets,
  // so zopfli does not run and the file stays as it is. The image is too
  // large to wait for zopfli on a guess.
  const outcome first = run_on(dense_png(400, 358), {"-zopfli", "-zi", "1"});
  ASSERT_EQ(first.run.exit_code, 0) << first.run.err;
  const outcome again = run_on(first.file, {"-zopfli", "-zi", "1"});
  ASSERT_EQ(again.run.exit_code, 0) << again.run.err;
  const std::regex skipped(
      "\nRecompressing with zopfli:\n  filter = [a-z]+  expected IDAT size = (\\d+), zopfli not run\n"
      "  the input's IDAT stream is kept \\((\\d+) bytes\\)\n");
  std::smatch m;
  ASSERT_TRUE(std::regex_search(again.run.err, m, skipped)) << again.run.err;
  EXPECT_GE(std::stoull(m[1]), std::stoull(m[2]));
  EXPECT_EQ(std::stoull(m[2]), idat_chunks(first.file)[0].data.size());
  EXPECT_EQ(again.run.err.find("iterations ="), std::string::npos) << again.run.err;
  EXPECT_TRUE(again.file == first.file);
  expect_same_pixels(dense_png(400, 358), again.file);
}

TEST(Zopfli, MetadataKeepsItsPlacesAroundTheReplacedStream) {
  // Chunks before PLTE, between PLTE and IDAT and after IDAT, on an image
  // kept as a palette image.
  std::string raw;
  for (uint32_t y = 0; y < 32; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < 32; ++x) raw += static_cast<char>((x / 4 + y / 3) % 7);
  }
  std::string plte;
  for (int i = 0; i < 7; ++i) plte += {char(i * 30), char(200 - i * 20), char(i * 11)};
  const std::string input = png_signature() + png_ihdr(32, 32, 8, 3) + png_chunk("gAMA", be32(45455)) +
                            png_chunk("PLTE", plte) + png_chunk("bKGD", std::string(1, '\2')) +
                            png_chunk("tEXt", std::string("Title\0before", 12)) +
                            png_chunk("IDAT", zlib_compress(raw, 0)) +
                            png_chunk("tEXt", std::string("Comment\0after", 13)) + png_chunk("IEND", "");
  for (const std::vector<std::string>& extra : {std::vector<std::string>{}, {"-strip", "all"}}) {
    SCOPED_TRACE(extra.empty() ? "with metadata" : "-strip all");
    const outcome plain = run_on(input, extra);
    std::vector<std::string> args = extra;
    args.push_back("-zopfli");
    const outcome strong = run_on(input, args);
    ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
    ASSERT_EQ(strong.run.err.find("zlib's IDAT stream is kept"), std::string::npos) << strong.run.err;
    std::vector<png_chunk_view> a = png_chunks(plain.file), b = png_chunks(strong.file);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i].type, b[i].type);
      EXPECT_TRUE(b[i].crc_ok) << b[i].type;
      if (a[i].type != "IDAT") {
        EXPECT_EQ(a[i].data, b[i].data) << a[i].type;
      }
    }
    EXPECT_EQ(a.size(), extra.empty() ? 8u : 4u);
    expect_same_pixels(input, strong.file);
  }
}

TEST(Zopfli, KeepsZlibsStreamWhenZopfliIsNotSmaller) {
  // One pixel: zlib's stream is already as short as deflate allows.
  const std::string input = png_signature() + png_ihdr(1, 1, 8, 0) +
                            png_chunk("IDAT", zlib_compress(std::string("\0\x80", 2), 0)) + png_chunk("IEND", "");
  const outcome plain = run_on(input, {});
  const outcome strong = run_on(input, {"-zopfli"});
  ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  const std::string size = std::to_string(selected_size(plain.run.err));
  EXPECT_EQ(strong.run.err, with_block(plain.run.err, "\nOutput IDAT size",
                                       "\nRecompressing with zopfli:\n"
                                       "  filter = none  iterations = 5\t\tIDAT size = " +
                                           size +
                                           "\n"
                                           "  zlib's IDAT stream is kept (" +
                                           size + " bytes)\n"));
  EXPECT_TRUE(strong.file == plain.file);
  expect_same_pixels(input, strong.file);
}

TEST(Zopfli, OptionsThatWriteNoNewImageDataLeaveItOut) {
  // -nz and -o0 keep the input's image data: nothing for zopfli to replace,
  // and the run is the same as without the option.
  const std::string input = stored_png(24, 24);
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-nz"}, {"-o0"}}) {
    SCOPED_TRACE(args[0]);
    const outcome plain = run_on(input, args);
    std::vector<std::string> strong_args = args;
    strong_args.push_back("-zopfli");
    const outcome strong = run_on(input, strong_args);
    EXPECT_EQ(strong.run.exit_code, plain.run.exit_code);
    EXPECT_EQ(strong.run.err, plain.run.err);
    EXPECT_EQ(strong.run.err.find("zopfli"), std::string::npos);
    EXPECT_TRUE(strong.file == plain.file);
  }
}

TEST(Zopfli, SimulationReportsTheRecompressionAndTouchesNothing) {
  const std::string input = stored_png(24, 24);
  const outcome plain = run_on(input, {"-simulate"});
  const outcome strong = run_on(input, {"-simulate", "-zopfli", "-zi", "1"});
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  EXPECT_TRUE(strong.file == input);
  const size_t block = strong.run.err.find("\nRecompressing with zopfli:\n");
  ASSERT_NE(block, std::string::npos) << strong.run.err;
  // The block comes before the sizes the simulated output would have.
  const size_t block_end = strong.run.err.find("\nOutput IDAT size = ");
  ASSERT_NE(block_end, std::string::npos) << strong.run.err;
  const std::string plain_before_sizes = plain.run.err.substr(0, plain.run.err.find("\nOutput IDAT size = "));
  EXPECT_EQ(strong.run.err.substr(0, block_end), plain_before_sizes + strong.run.err.substr(block, block_end - block));
  EXPECT_NE(strong.run.err.find("\nNo output: simulation mode.\n", block_end), std::string::npos) << strong.run.err;
}

TEST(Zopfli, ConvertedFileWithoutATrialIsMeasuredFirst) {
  // -o1 on a BMP runs no trial: zlib's size is unknown until zopfli's
  // stream is compared with it.
  bmp_header_fields fields;
  fields.width = 16;
  fields.height = 8;
  fields.bit_count = 24;
  std::string pixels;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) pixels += {char(x * 16), char(y * 32), char((x + y) * 8)};
  const std::string bmp = bmp_file(fields, "", pixels);
  const outcome plain = run_on(bmp, {"-o1"}, "a.bmp");
  const outcome strong = run_on(bmp, {"-o1", "-zopfli"}, "a.bmp");
  ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  expect_same_pixels(plain.file, strong.file);
  const std::vector<png_chunk_view> plain_idat = idat_chunks(plain.file);
  const std::vector<png_chunk_view> strong_idat = idat_chunks(strong.file);
  ASSERT_EQ(strong_idat.size(), 1u);
  ASSERT_EQ(plain_idat.size(), 1u);
  EXPECT_LE(strong_idat[0].data.size(), plain_idat[0].data.size());
  const bool replaced = strong.run.err.find("zlib's IDAT stream is kept (" + std::to_string(plain_idat[0].data.size()) +
                                            " bytes)\n") == std::string::npos;
  EXPECT_EQ(replaced, strong_idat[0].data.size() < plain_idat[0].data.size()) << strong.run.err;
}

}  // namespace
