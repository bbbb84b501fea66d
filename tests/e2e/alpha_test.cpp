// -alpha end to end: the colour values under alpha 0 are the only decoded
// values that change, the file gets smaller where they were noisy, and an
// image without such pixels comes out exactly as without the option. Every
// output is decoded independently and compared with its input pixel by
// pixel, the colour of pixels of alpha 0 aside.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"
#include "support/same_pixels.h"

namespace {

// Same pixels where alpha is above 0, and alpha 0 at the same places;
// counts the pixels whose hidden colour differs.
void expect_visually_same(const std::string& a, const std::string& b, size_t* hidden_changes = nullptr) {
  rgba_image x, y;
  std::string error;
  ASSERT_TRUE(decode_png(a, &x, &error)) << error;
  ASSERT_TRUE(decode_png(b, &y, &error)) << error;
  ASSERT_EQ(x.width, y.width);
  ASSERT_EQ(x.height, y.height);
  size_t visible_diffs = 0, hidden = 0;
  for (size_t p = 0; p < size_t(x.width) * x.height; ++p) {
    const uint16_t* s = &x.samples[p * 4];
    const uint16_t* t = &y.samples[p * 4];
    if (s[3] != t[3]) ++visible_diffs;
    else if (s[3] != 0 && (s[0] != t[0] || s[1] != t[1] || s[2] != t[2])) ++visible_diffs;
    else if (s[3] == 0 && (s[0] != t[0] || s[1] != t[1] || s[2] != t[2])) ++hidden;
  }
  EXPECT_EQ(visible_diffs, 0u);
  if (hidden_changes != nullptr) *hidden_changes = hidden;
}

uint32_t noise(uint32_t x, uint32_t y) {
  uint32_t h = x * 374761393u + y * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return h ^ (h >> 16);
}

// A 40x40 disc on a transparent background whose colour values are noise,
// as some painting programs leave them: RGBA of 8 or 16 bits, or grey with
// alpha.
std::string noisy_icon(int color_type, int depth) {
  const int channels = color_type == 6 ? 4 : 2;
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < 40; ++y) {
    std::string row;
    for (uint32_t x = 0; x < 40; ++x) {
      const bool inside = std::hypot(x - 19.5, y - 19.5) < 14;
      for (int c = 0; c < channels; ++c) {
        const bool alpha = c == channels - 1;
        const uint32_t channel = static_cast<uint32_t>(c);
        const uint32_t v = alpha    ? (inside ? 255 : 0)
                           : inside ? (x * 3 + channel * 40)
                                    : noise(x * 4 + channel, y) % 256;
        row += char(v);
        if (depth == 16) row += char(alpha ? (inside ? 255 : 0) : noise(y, x + channel) % 256);
      }
    }
    rows.push_back(row);
  }
  return make_png(40, 40, depth, color_type, rows);
}

// An indexed disc whose transparent background uses 12 palette entries of
// alpha 0, each of another colour.
std::string indexed_icon() {
  std::string palette, alphas;
  for (int i = 0; i < 12; ++i) {
    palette += std::string{char(i * 20), char(255 - i * 20), char(i * 7)};
    alphas += '\0';
  }
  for (int i = 0; i < 8; ++i) palette += std::string{char(200), char(i * 30), char(10)};
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < 32; ++y) {
    std::string row;
    for (uint32_t x = 0; x < 32; ++x) {
      const bool inside = std::hypot(x - 15.5, y - 15.5) < 11;
      row += char(inside ? 12 + (x / 4) % 8 : noise(x, y) % 12);
    }
    rows.push_back(row);
  }
  return make_png(32, 32, 8, 3, rows, png_chunk("PLTE", palette) + png_chunk("tRNS", alphas));
}

struct outcome {
  run_result run;
  std::string file;
};

outcome run_on(const std::string& input, std::vector<std::string> args) {
  scratch_dir dir;
  write_file(dir.file("a.png"), input);
  args.push_back("a.png");
  outcome o{run_tersify(args, dir.path), ""};
  o.file = read_file(dir.file("a.png"));
  return o;
}

struct noisy_case {
  const char* name;
  std::string input;
  std::vector<std::string> options;
};

TEST(Alpha, CleansHiddenColoursOnlyAndShrinks) {
  const noisy_case cases[] = {
      {"rgba8", noisy_icon(6, 8), {}},
      {"rgba16", noisy_icon(6, 16), {}},
      {"grey alpha 8", noisy_icon(4, 8), {}},
      {"indexed", indexed_icon(), {}},
      {"rgba8 -smallest -zopfli", noisy_icon(6, 8), {"-smallest", "-zopfli", "-zi", "1"}},
      {"indexed -smallest", indexed_icon(), {"-smallest"}},
  };
  for (const noisy_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> with = c.options;
    with.push_back("-alpha");
    const outcome plain = run_on(c.input, c.options);
    const outcome cleaned = run_on(c.input, with);
    ASSERT_EQ(plain.run.exit_code, 0) << plain.run.err;
    ASSERT_EQ(cleaned.run.exit_code, 0) << cleaned.run.err;
    expect_same_pixels(c.input, plain.file);
    size_t hidden = 0;
    expect_visually_same(c.input, cleaned.file, &hidden);
    EXPECT_GT(hidden, 0u);
    // Noise under alpha 0 costs most of such a file.
    EXPECT_LT(cleaned.file.size() * 10, plain.file.size() * 8) << cleaned.file.size() << " vs " << plain.file.size();
    EXPECT_NE(cleaned.run.err.find("Cleaning transparent pixels (visually lossless):"), std::string::npos);
    EXPECT_EQ(plain.run.err.find("Cleaning"), std::string::npos);
  }
}

// At 16 bits only alpha 0 hides a colour: a pixel of alpha 1 (its high
// byte 0) keeps its colour values, beside pixels of alpha 0 that lose theirs.
TEST(Alpha, SixteenBitAlphaOfOneIsVisible) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < 16; ++y) {
    std::string row;
    for (uint32_t x = 0; x < 16; ++x) {
      for (uint32_t c = 0; c < 3; ++c) row += std::string{char(noise(x, y * 3 + c)), char(noise(y, x * 3 + c))};
      row += x < 8 ? std::string(2, '\0') : std::string("\0\1", 2);
    }
    rows.push_back(row);
  }
  const std::string input = make_png(16, 16, 16, 6, rows);
  const outcome cleaned = run_on(input, {"-alpha"});
  ASSERT_EQ(cleaned.run.exit_code, 0) << cleaned.run.err;
  size_t hidden = 0;
  expect_visually_same(input, cleaned.file, &hidden);
  EXPECT_GT(hidden, 0u) << "the pixels of alpha 0 were cleaned";
}

// Without colour values under alpha 0 to change (opaque, a colour key
// whose colour is what makes a pixel transparent, an animation's first
// frame, -nz) the option changes nothing at all.
TEST(Alpha, LeavesImagesWithoutHiddenColoursAsTheyAre) {
  std::vector<std::string> opaque_rows, keyed_rows;
  for (uint32_t y = 0; y < 24; ++y) {
    std::string o, k;
    for (uint32_t x = 0; x < 24; ++x) {
      o += std::string{char(x * 9), char(y * 9), char(x ^ y), char(255)};
      k += (x + y) % 5 == 0 ? std::string{char(1), char(2), char(3)} : std::string{char(x * 9), char(y), char(7)};
    }
    opaque_rows.push_back(o);
    keyed_rows.push_back(k);
  }
  const std::string opaque = make_png(24, 24, 8, 6, opaque_rows);
  const std::string keyed = make_png(24, 24, 8, 2, keyed_rows, png_chunk("tRNS", std::string("\0\1\0\2\0\3", 6)));
  const noisy_case cases[] = {
      {"opaque", opaque, {}},
      {"colour key", keyed, {}},
      {"-nz", noisy_icon(6, 8), {"-nz"}},
  };
  for (const noisy_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> with = c.options;
    with.push_back("-alpha");
    const outcome plain = run_on(c.input, c.options);
    const outcome cleaned = run_on(c.input, with);
    ASSERT_EQ(cleaned.run.exit_code, plain.run.exit_code) << cleaned.run.err;
    EXPECT_EQ(cleaned.run.err, plain.run.err);
    EXPECT_EQ(cleaned.file, plain.file);
    if (plain.run.exit_code == 0) expect_same_pixels(c.input, cleaned.file);
  }
}

}  // namespace
