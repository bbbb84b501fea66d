// The reductions as a user sees them: the "Reducing image to" line, the
// options that switch them off, and output that decodes to the same pixels.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

// 16-bit grey samples whose two bytes are equal.
std::string sixteen_bit_grey() {
  std::vector<std::string> rows;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    // Both bytes of a sample are the same, so the value is v * 257 and dropping one byte loses
    // nothing: x = 1, y = 2 gives 0A 0A, which is 10 at 8 bits. Sums above 255 wrap in the cast,
    // and all 256 levels occur, so no depth below 8 bits can hold them.
    for (int x = 0; x < 32; ++x) row += std::string(2, static_cast<char>(x * 8 + y));
    rows.push_back(row);
  }
  return make_png(32, 32, 16, 0, rows);
}

// Truecolour pixels that are all grey, with many levels.
std::string grey_truecolour() {
  std::vector<std::string> rows;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    // Red, green and blue get one and the same byte, the condition for turning colour into grey
    // without loss. Sums above 255 wrap, which keeps the three equal.
    for (int x = 0; x < 32; ++x) row += std::string(3, static_cast<char>(x * 7 + y * 3));
    rows.push_back(row);
  }
  return make_png(32, 32, 8, 2, rows);
}

// An 8-bit palette of 40 entries of which pixels use the first 3.
std::string sparse_palette() {
  std::string palette;
  for (int i = 0; i < 40; ++i) palette += std::string{char(i * 6), char(255 - i * 6), char(i)};
  std::vector<std::string> rows;
  for (int y = 0; y < 32; ++y) {
    std::string row;
    // Only indices 0, 1 and 2 occur, so 37 of the 40 entries can go, and the 3 left fit in 2 bits
    // per index.
    for (int x = 0; x < 32; ++x) row += static_cast<char>((x + y) % 3);
    rows.push_back(row);
  }
  return make_png(32, 32, 8, 3, rows, png_chunk("PLTE", palette));
}

TEST(ReduceEndToEnd, ReductionLineAndTheOptionsThatDisableIt) {
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> options;
    const char* line;  // nullptr: no reduction line
  } cases[] = {
      {"16 to 8 bits", sixteen_bit_grey(), {}, "Reducing image to 8 bits/pixel, grayscale\n"},
      {"16 to 8 bits, -nb", sixteen_bit_grey(), {"-nb"}, nullptr},
      {"colour to grey", grey_truecolour(), {}, "Reducing image to 8 bits/pixel, grayscale\n"},
      {"colour to grey, -nc", grey_truecolour(), {"-nc"}, nullptr},
      {"palette trimmed and packed", sparse_palette(), {}, "Reducing image to 2 bits/pixel, 3 colors in palette\n"},
      {"40 entries stay 40 and 8 bits, -np", sparse_palette(), {"-np"}, nullptr},
      {"palette trimmed only, -nb", sparse_palette(), {"-nb"}, "Reducing image to 8 bits/pixel, 3 colors in palette\n"},
      {"nothing, -nx", sparse_palette(), {"-nx"}, nullptr},
      {"nothing, -o0", sixteen_bit_grey(), {"-o0"}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs its own directory, because the run rewrites in.png in place.
    scratch_dir dir;
    write_file(dir.file("in.png"), c.file);
    std::vector<std::string> args = c.options;
    args.push_back("in.png");
    const run_result r = run_tersify(args, dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The search is for the prefix alone, so that a case expecting no line fails on a reduction of
    // whatever kind.
    const size_t at = r.err.find("Reducing image to ");
    if (c.line == nullptr) {
      EXPECT_EQ(at, std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
    rgba_image before, after;
    // The reference pixels come from the bytes in memory, since in.png now holds the output.
    ASSERT_TRUE(decode_png(c.file, &before));
    ASSERT_TRUE(decode_png(read_file(dir.file("in.png")), &after));
    EXPECT_TRUE(before == after);
  }
}

TEST(ReduceEndToEnd, SuggestedPaletteIsDroppedWhenColourBecomesGrey) {
  std::vector<std::string> rows;
  for (int y = 0; y < 16; ++y) {
    std::string row;
    // The 16x16 pixels take each grey level from 0 to 255 once, so the result has to stay at 8
    // bits.
    for (int x = 0; x < 16; ++x) row += std::string(3, static_cast<char>(y * 16 + x));
    rows.push_back(row);
  }
  // In a truecolour PNG the palette is only a suggestion, and hIST holds one 16-bit count for each
  // of its entries, here 1 and 2. The explicit lengths keep the zero bytes, at which a plain
  // literal would end.
  const std::string input =
      make_png(16, 16, 8, 2, rows,
               png_chunk("PLTE", std::string("\0\0\0\xff\xff\xff", 6)) + png_chunk("hIST", std::string("\0\1\0\2", 4)));
  scratch_dir dir;
  write_file(dir.file("in.png"), input);
  const run_result r = run_tersify({"in.png"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Reducing image to 8 bits/pixel, grayscale\n"), std::string::npos) << r.err;
  // Losing the two chunks is part of the reduction and must pass without a warning.
  EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  const std::string output = read_file(dir.file("in.png"));
  // PNG forbids PLTE in a greyscale file, and hIST may not appear without PLTE, so both have to go
  // together.
  for (const auto& chunk : png_chunks(output)) {
    EXPECT_NE(chunk.type, "PLTE");
    EXPECT_NE(chunk.type, "hIST");
  }
  rgba_image before, after;
  ASSERT_TRUE(decode_png(input, &before));
  ASSERT_TRUE(decode_png(output, &after));
  EXPECT_TRUE(before == after);
}

}  // namespace
