// The program end to end on animated PNG files: every frame recompressed,
// and every frame shown exactly as before. Outputs are checked with the
// independent compositor of support/apng, never with the program's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/apng.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

namespace {

// Rows of `width` pixels of `bytes_per_pixel` bytes from a pixel function.
template <typename F>
std::vector<std::string> rows_of(uint32_t width, uint32_t height, size_t bytes_per_pixel, F pixel) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) row += pixel(x, y).substr(0, bytes_per_pixel);
    rows.push_back(row);
  }
  return rows;
}

std::string rgb(unsigned r, unsigned g, unsigned b) { return {char(r), char(g), char(b)}; }
std::string rgba(unsigned r, unsigned g, unsigned b, unsigned a) { return {char(r), char(g), char(b), char(a)}; }

uint64_t fdat_bytes(const std::string& file) {
  uint64_t total = 0;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == "fdAT") total += c.data.size();
  return total;
}

std::vector<std::string> chunk_types(const std::string& file) {
  std::vector<std::string> types;
  for (const png_chunk_view& c : png_chunks(file)) types.push_back(c.type);
  return types;
}

// A panning RGB animation: the default image and three frames, one of them
// a smaller rectangle, with every dispose operation. Stored uncompressed,
// so that recompressing gains.
apng_spec rgb_animation() {
  apng_spec spec;
  spec.width = 40;
  spec.height = 30;
  spec.color_type = 2;
  spec.level = 0;
  const auto scene = [](uint32_t shift) {
    return [shift](uint32_t x, uint32_t y) { return rgb((x + shift) * 6, y * 8, (x ^ y) * 3); };
  };
  spec.default_rows = rows_of(40, 30, 3, scene(0));
  spec.frames.push_back({40, 30, 0, 0, 1, 10, 0, 0, {}});
  spec.frames.push_back({40, 30, 0, 0, 2, 10, 2, 0, rows_of(40, 30, 3, scene(3))});
  spec.frames.push_back({13, 12, 5, 7, 3, 25, 1, 1, rows_of(13, 12, 3, scene(9))});
  spec.frames.push_back({40, 30, 0, 0, 0, 0, 0, 0, rows_of(40, 30, 3, scene(12))});
  return spec;
}

// A palette of 20 colours (some translucent) used across all frames; the
// last frame uses an entry no earlier frame does.
apng_spec palette_animation() {
  apng_spec spec;
  spec.width = 24;
  spec.height = 24;
  spec.bit_depth = 8;
  spec.color_type = 3;
  spec.level = 0;
  std::string plte, trns;
  for (unsigned i = 0; i < 20; ++i) {
    plte += rgb(i * 12, 255 - i * 12, i * 5);
    trns += char(i < 4 ? i * 60 : 255);
  }
  spec.before_idat = png_chunk("PLTE", plte) + png_chunk("tRNS", trns);
  const auto index = [](uint32_t offset, uint32_t colours) {
    return
        [offset, colours](uint32_t x, uint32_t y) { return std::string(1, char((x / 3 + y / 4 + offset) % colours)); };
  };
  spec.default_rows = rows_of(24, 24, 1, index(0, 19));
  spec.frames.push_back({24, 24, 0, 0, 1, 10, 0, 0, {}});
  spec.frames.push_back({24, 24, 0, 0, 1, 10, 0, 1, rows_of(24, 24, 1, index(5, 19))});
  spec.frames.push_back({8, 8, 16, 16, 1, 10, 0, 0, rows_of(8, 8, 1, index(0, 20))});
  return spec;
}

// A transparent sprite over a still background: the background is the
// default image but not a frame; the sprite frames blend over it and are
// disposed of by restoring the canvas. The sprite's clear pixels carry
// colours that must survive: the first frame replaces the canvas with them.
apng_spec sprite_animation() {
  apng_spec spec;
  spec.width = 32;
  spec.height = 32;
  spec.color_type = 6;
  spec.level = 1;
  spec.default_is_frame = false;
  spec.default_rows = rows_of(32, 32, 4, [](uint32_t x, uint32_t y) { return rgba(x * 8, y * 8, 128, 255); });
  const auto sprite = [](uint32_t phase) {
    return [phase](uint32_t x, uint32_t y) {
      const bool inside = (x - 6) * (x - 6) + (y - 6) * (y - 6) < 30;
      const bool edge = (x - 6) * (x - 6) + (y - 6) * (y - 6) < 40;
      // Clear pixels of varying colour, a translucent rim, an opaque body.
      return inside ? rgba(250, phase * 40, 10, 255) : edge ? rgba(0, 0, 255, 100) : rgba(x * 20, y * 3, phase, 0);
    };
  };
  spec.frames.push_back({32, 32, 0, 0, 1, 10, 0, 0, rows_of(32, 32, 4, [](uint32_t x, uint32_t y) {
                           return rgba(x * 8, y * 8, 128, (x + y) % 3 == 0 ? 0 : 255);
                         })});
  for (uint32_t i = 0; i < 4; ++i)
    spec.frames.push_back({12, 12, 4 + i * 4, 8 + i * 2, 1, 10, 2, 1, rows_of(12, 12, 4, sprite(i))});
  return spec;
}

// An RGB animation whose frames hold two colours: a palette for all.
apng_spec few_colour_animation() {
  apng_spec spec = rgb_animation();
  const auto few = [](uint32_t x, uint32_t y) { return (x / 4 + y / 4) % 2 ? rgb(200, 10, 10) : rgb(10, 10, 200); };
  spec.default_rows = rows_of(40, 30, 3, few);
  spec.frames[1].rows = rows_of(40, 30, 3, few);
  spec.frames[2].rows = rows_of(13, 12, 3, few);
  spec.frames[3].rows = rows_of(40, 30, 3, few);
  return spec;
}

// The same, but the last frame adds a colour the others lack.
apng_spec new_colour_animation() {
  apng_spec spec = few_colour_animation();
  const auto few = [](uint32_t x, uint32_t y) { return (x / 4 + y / 4) % 2 ? rgb(200, 10, 10) : rgb(10, 10, 200); };
  spec.frames[3].rows =
      rows_of(40, 30, 3, [&](uint32_t x, uint32_t y) { return x == 7 && y == 3 ? rgb(1, 2, 3) : few(x, y); });
  return spec;
}

// Two colours in every frame but the last, which holds more than a
// palette can: no palette may be made from the first frames.
apng_spec many_colour_animation() {
  apng_spec spec = few_colour_animation();
  spec.frames[3].rows = rows_of(40, 30, 3, [](uint32_t x, uint32_t y) { return rgb(x * 6, y * 8, 77); });
  return spec;
}

// Opaque background and first frame; the sprite frames are translucent, so
// the alpha channel the default image alone could lose must stay.
apng_spec translucent_later_animation() {
  apng_spec spec = sprite_animation();
  spec.frames[0].rows = spec.default_rows;
  return spec;
}

class Animation : public ::testing::Test {
 protected:
  scratch_dir dir;
  std::string put(const std::string& name, const std::string& bytes) {
    write_file(dir.file(name), bytes);
    return bytes;
  }
  run_result run(const std::vector<std::string>& args) { return run_tersify(args, dir.path); }
  std::string contents(const std::string& name) { return read_file(dir.file(name)); }
};

// The output shows the input's frames: the same number, controls (but the
// sequence numbers; with another layout only the delays), plays and
// composited canvases, numbered in order.
void expect_same_animation(const std::string& input, const std::string& output, bool same_layout = true) {
  apng_decoded a, b;
  std::string error;
  ASSERT_TRUE(decode_apng(input, &a, &error)) << error;
  ASSERT_TRUE(decode_apng(output, &b, &error)) << error;
  EXPECT_TRUE(b.sequence_ok);
  EXPECT_EQ(a.num_frames, b.num_frames);
  EXPECT_EQ(a.num_plays, b.num_plays);
  ASSERT_EQ(a.canvases.size(), b.canvases.size());
  for (size_t i = 0; i < a.canvases.size(); ++i) {
    if (same_layout) {
      EXPECT_TRUE(a.controls[i] == b.controls[i]) << "frame " << i;
    }
    EXPECT_EQ(a.controls[i].delay_num, b.controls[i].delay_num) << "frame " << i;
    EXPECT_EQ(a.controls[i].delay_den, b.controls[i].delay_den) << "frame " << i;
    EXPECT_TRUE(a.canvases[i] == b.canvases[i]) << "frame " << i;
  }
  expect_same_pixels(input, output);  // the default image
}

TEST_F(Animation, EveryFrameIsRecompressedAndShownAsBefore) {
  // The colour type the reductions across all frames must leave.
  const struct {
    const char* name;
    apng_spec spec;
    int color_type;
  } cases[] = {
      {"rgb", rgb_animation(), 2},
      {"palette", palette_animation(), 3},
      {"sprite", sprite_animation(), 6},
      {"few colours", few_colour_animation(), 3},
      {"a new colour in the last frame", new_colour_animation(), 3},
      {"too many colours in the last frame", many_colour_animation(), 2},
      {"translucent later frames", translucent_later_animation(), 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = put("a.png", make_apng(c.spec));
    const run_result r = run({"a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string output = contents("a.png");
    expect_same_animation(input, output, false);  // the frames may be laid out anew
    EXPECT_EQ(uint8_t(png_chunks(output)[0].data[9]), c.color_type);
    if (c.color_type != c.spec.color_type) {
      EXPECT_NE(r.err.find("\nReducing image to "), std::string::npos) << r.err;
    }
    EXPECT_LT(fdat_bytes(output), fdat_bytes(input));
    EXPECT_LT(output.size(), input.size());
    EXPECT_NE(r.err.find("Input fdAT size = " + std::to_string(fdat_bytes(input)) + " bytes\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("\nOutput fdAT size = " + std::to_string(fdat_bytes(output)) + " bytes ("), std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
  }
}

// The animation is image data, not metadata: -strip all removes the text
// and keeps every frame; only -snip drops them.
TEST_F(Animation, StripAllKeepsTheFrames) {
  apng_spec spec = rgb_animation();
  spec.before_idat = png_chunk("tEXt", std::string("Title\0moving", 13));
  const std::string input = put("a.png", make_apng(spec));
  for (const std::vector<std::string>& options : {std::vector<std::string>{"-strip", "all"},
                                                  {"-strip", "all", "-nz"},
                                                  {"-except", "time"},
                                                  {"-strip", "all", "-smallest", "-zopfli", "-zi", "1"}}) {
    SCOPED_TRACE(options[0] + " " + options[1]);
    put("a.png", input);
    std::vector<std::string> args = options;
    args.push_back("a.png");
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Importing APNG\n"), std::string::npos) << r.err;
    const std::string output = contents("a.png");
    expect_same_animation(input, output, options.size() == 2 || options[2] != "-smallest");
    const std::vector<std::string> types = chunk_types(output);
    EXPECT_EQ(std::count(types.begin(), types.end(), "tEXt"), 0);
    EXPECT_EQ(std::count(types.begin(), types.end(), "acTL"), 1);
  }
  const run_result snipped = run({"-strip", "all", "-snip", "a.png"});
  ASSERT_EQ(snipped.exit_code, 0) << snipped.err;
  EXPECT_EQ(chunk_types(contents("a.png")), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  expect_same_pixels(input, contents("a.png"));
}

TEST_F(Animation, FramesSplitOverSeveralChunksAreJoinedAndRenumbered) {
  apng_spec spec = rgb_animation();
  spec.fdat_split = 500;
  const std::string input = put("a.png", make_apng(spec));
  const run_result r = run({"-v", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = contents("a.png");
  expect_same_animation(input, output);
  EXPECT_EQ(chunk_types(output), (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "fcTL",
                                                           "fdAT", "fcTL", "fdAT", "IEND"}));
  // One line per frame after the default image, with its old and new size.
  const std::vector<png_chunk_view> in = png_chunks(input), out = png_chunks(output);
  std::vector<uint64_t> old_sizes, new_sizes;
  for (const auto* chunks : {&in, &out}) {
    std::vector<uint64_t>& sizes = chunks == &in ? old_sizes : new_sizes;
    for (const png_chunk_view& c : *chunks) {
      if (c.type == "fcTL") sizes.push_back(0);
      if (c.type == "fdAT") sizes.back() += c.data.size();
    }
  }
  std::string lines = "\nAnimation frames:\n";
  for (size_t i = 1; i < old_sizes.size(); ++i)
    lines += "  frame " + std::to_string(i) + "\t\tfdAT size = " + std::to_string(old_sizes[i]) + " -> " +
             std::to_string(new_sizes[i]) + "\n";
  EXPECT_NE(r.err.find(lines), std::string::npos) << r.err;
}

TEST_F(Animation, FramesAreReencodedWithANewInterlaceMethod) {
  const std::string input = put("a.png", make_apng(rgb_animation()));
  const run_result r = run({"-i1", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = contents("a.png");
  EXPECT_EQ(uint8_t(png_chunks(output)[0].data[12]), 1);
  expect_same_animation(input, output);

  // And back: interlaced frames decoded, encoded without.
  ASSERT_EQ(run({"-i0", "a.png"}).exit_code, 0);
  const std::string back = contents("a.png");
  EXPECT_EQ(uint8_t(png_chunks(back)[0].data[12]), 0);
  expect_same_animation(input, back);
}

// Frames of which every pixel changes: -smallest finds no smaller layout
// and writes what the default level writes. Whatever the frames' dispose
// operation, the layout it would write instead (dispose none, the same
// frame data) is no smaller, and so is not taken.
TEST_F(Animation, SmallestKeepsALayoutNoOtherBeats) {
  for (const uint8_t dispose : {uint8_t{0}, uint8_t{1}, uint8_t{2}}) {  // none, background, previous
    SCOPED_TRACE(int(dispose));
    apng_spec spec;
    spec.width = 30;
    spec.height = 20;
    spec.level = 0;
    const auto scene = [](uint32_t shift) {
      return [shift](uint32_t x, uint32_t y) { return rgb((x + shift) * 7, y * 11 + shift, (x * y + shift) * 5); };
    };
    spec.default_rows = rows_of(30, 20, 3, scene(0));
    spec.frames.push_back({30, 20, 0, 0, 1, 10, dispose, 0, {}});
    for (uint32_t i = 1; i < 4; ++i)
      spec.frames.push_back({30, 20, 0, 0, 1, 10, dispose, 0, rows_of(30, 20, 3, scene(i))});
    const std::string input = make_apng(spec);
    put("a.png", input);
    put("b.png", input);
    ASSERT_EQ(run({"a.png"}).exit_code, 0);
    const run_result r = run({"-smallest", "-v", "b.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Frame layout"), std::string::npos) << r.err;
    EXPECT_TRUE(contents("a.png") == contents("b.png"));
    expect_same_animation(input, contents("b.png"));  // the dispose operations too
  }
}

// RGBA frames over the whole canvas that change a block or two each, and
// one that changes nothing.
apng_spec small_changes_animation() {
  apng_spec spec;
  spec.width = 48;
  spec.height = 40;
  spec.color_type = 6;
  spec.level = 6;
  const auto scene = [](uint32_t step) {
    return [step](uint32_t x, uint32_t y) {
      const bool block = step > 0 && x >= 4u * step && x < 4u * step + 6 && y >= 5 && y < 11;
      const bool far = step > 1 && x >= 40 && y >= 30;
      if (block) return rgba(255, 10 * step, 0, 255);
      if (far) return rgba(0, 0, 0, 0);                         // cleared: transparent black
      return rgba(x * 5, y * 6, (x + y) * 2, y < 2 ? 0 : 255);  // a clear top band with colours
    };
  };
  spec.default_rows = rows_of(48, 40, 4, scene(0));
  spec.frames.push_back({48, 40, 0, 0, 1, 10, 0, 0, {}});
  for (uint32_t step = 1; step < 5; ++step)
    spec.frames.push_back({48, 40, 0, 0, uint16_t(step), 10, 0, 0, rows_of(48, 40, 4, scene(step == 4 ? 3 : step))});
  return spec;
}

// A greyscale animation with a colour key, a small square moving over it.
apng_spec keyed_grey_animation() {
  apng_spec spec;
  spec.width = 32;
  spec.height = 32;
  spec.color_type = 0;
  spec.level = 0;
  spec.before_idat = png_chunk("tRNS", std::string("\0\x07", 2));
  const auto scene = [](uint32_t at) {
    return [at](uint32_t x, uint32_t y) {
      if (x >= at && x < at + 5 && y >= at && y < at + 5) return std::string(1, char(250));
      return std::string(1, char(x == y ? 7 : (x * 3 + y) % 200 + 20));
    };
  };
  spec.default_rows = rows_of(32, 32, 1, scene(0));
  spec.frames.push_back({32, 32, 0, 0, 1, 10, 0, 0, {}});
  for (uint32_t i = 1; i < 4; ++i) spec.frames.push_back({32, 32, 0, 0, 1, 10, 0, 0, rows_of(32, 32, 1, scene(i * 6))});
  return spec;
}

// The palette animation whose later frames change only a block each.
apng_spec palette_block_animation() {
  apng_spec spec = palette_animation();
  const auto index = [](uint32_t at) {
    return [at](uint32_t x, uint32_t y) {
      const bool block = x >= at && x < at + 6 && y >= 3 && y < 9;
      return std::string(1, char(block ? 7 + at % 5 : (x / 3 + y / 4) % 19));
    };
  };
  spec.frames[1].rows = rows_of(24, 24, 1, index(2));
  spec.frames[2] = {24, 24, 0, 0, 1, 10, 0, 0, rows_of(24, 24, 1, index(12))};
  return spec;
}

// A frame may cover only what changes, with other dispose and blend
// operations, at the default level as under -smallest; every composited
// frame stays as it was.
TEST_F(Animation, SmallestLaysTheFramesOutAnewShowingTheSameFrames) {
  const struct {
    const char* name;
    apng_spec spec;
    bool new_layout;
  } cases[] = {
      {"small changes in full RGBA frames", small_changes_animation(), true},
      {"a square moving over keyed grey", keyed_grey_animation(), true},
      {"a palette with clear entries", palette_block_animation(), true},
      {"a palette animation that changes everywhere", palette_animation(), false},
      {"a translucent sprite over a hidden background", sprite_animation(), false},
      {"panning RGB with every dispose operation", rgb_animation(), false},
      {"frames that all show the same", few_colour_animation(), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = make_apng(c.spec);
    put("a.png", input);
    put("b.png", input);
    ASSERT_EQ(run({"a.png"}).exit_code, 0);
    const run_result r = run({"-smallest", "-v", "b.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    const std::string output = contents("b.png");
    expect_same_animation(input, output, false);
    EXPECT_LE(output.size(), contents("a.png").size());
    expect_same_animation(input, contents("a.png"), false);
    if (!c.new_layout) continue;
    EXPECT_NE(r.err.find("\nFrame layout:\n  frame 0\t\t"), std::string::npos) << r.err;
    EXPECT_LT(output.size(), input.size());
    // Some later frame covers less than the canvas.
    apng_decoded decoded;
    std::string error;
    ASSERT_TRUE(decode_apng(output, &decoded, &error)) << error;
    bool smaller = false;
    for (size_t i = 1; i < decoded.controls.size(); ++i)
      smaller |= decoded.controls[i].width * decoded.controls[i].height < c.spec.width * c.spec.height;
    EXPECT_TRUE(smaller);
  }
}

// Small frames of many colours: the rules make one palette for all, whose
// PLTE and tRNS outweigh what it saves; -smallest measures the
// representations across every frame and keeps RGBA. With -nc indexing is
// not even a candidate.
TEST_F(Animation, SmallestMeasuresTheRepresentationsAcrossEveryFrame) {
  apng_spec spec;
  spec.width = 8;
  spec.height = 8;
  spec.color_type = 6;
  spec.level = 9;
  const auto scene = [](uint32_t phase) {
    return [phase](uint32_t x, uint32_t y) { return rgba((x + phase) * 4, y * 4, 90, y < 3 ? 200 + y * 10 : 255); };
  };
  spec.default_rows = rows_of(8, 8, 4, scene(0));
  spec.frames.push_back({8, 8, 0, 0, 1, 10, 0, 0, {}});
  for (uint32_t i = 1; i < 3; ++i) spec.frames.push_back({8, 8, 0, 0, 1, 10, 0, 0, rows_of(8, 8, 4, scene(i))});
  const std::string input = make_apng(spec);
  put("a.png", input);
  put("b.png", input);
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  EXPECT_EQ(uint8_t(png_chunks(contents("a.png"))[0].data[9]), 3);  // the rules index it
  run_result r = run({"-smallest", "b.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nTrying representations (all frames):\n  8 bits/pixel, "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n  4x8 bits/pixel, RGB+alpha\t\tsize = "), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("Reducing image to"), std::string::npos) << r.err;
  const std::string output = contents("b.png");
  EXPECT_EQ(uint8_t(png_chunks(output)[0].data[9]), 6);
  EXPECT_LT(output.size(), contents("a.png").size());
  expect_same_animation(input, output, false);

  put("c.png", input);
  r = run({"-smallest", "-nc", "c.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("in palette"), std::string::npos) << r.err;
  expect_same_animation(input, contents("c.png"), false);
}

// A hidden default image that holds exactly the first frame's pixels
// becomes the first frame: its fcTL moves before the IDAT and the frame's
// own data goes, whether the file is written anew or copied chunk by chunk
// (a default image the trials cannot beat).
TEST_F(Animation, SmallestMakesAHiddenDefaultImageTheFirstFrameWhenItIsThatFrame) {
  // RGBA that no reduction changes, the default image hidden.
  apng_spec spec = small_changes_animation();
  spec.default_is_frame = false;
  spec.frames[0].rows = spec.default_rows;
  spec.level = 9;
  for (const bool copied : {false, true}) {
    SCOPED_TRACE(copied ? "copied" : "written anew");
    std::string input = make_apng(spec);
    if (copied) {
      put("still.png", make_png(spec.width, spec.height, 8, 6, spec.default_rows));
      ASSERT_EQ(run({"-smallest", "still.png"}).exit_code, 0);
      std::string best_idat;
      for (const png_chunk_view& c : png_chunks(contents("still.png")))
        if (c.type == "IDAT") best_idat += c.data;
      std::string rebuilt = input.substr(0, 8);
      for (const png_chunk_view& c : png_chunks(input))
        rebuilt += png_chunk(c.type, c.type == "IDAT" ? best_idat : c.data);
      input = rebuilt;
    }
    put("a.png", input);
    const run_result r = run({"-smallest", "-v", "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    if (copied) {
      EXPECT_EQ(r.err.find("Selecting parameters"), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find("\nFrame layout:\n  frame 0\t\t48x40 at 0,0, dispose "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", the default image\n"), std::string::npos) << r.err;
    const std::string output = contents("a.png");
    expect_same_animation(input, output, false);
    const std::vector<std::string> types = chunk_types(output);
    ASSERT_GE(types.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(types.begin(), types.begin() + 4),
              (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT"}));
    EXPECT_EQ(std::count(types.begin(), types.end(), "fcTL"), 5);
    EXPECT_EQ(std::count(types.begin(), types.end(), "fdAT"), 4);
    // The first frame's data was as large as the default image's.
    uint64_t idat = 0;
    for (const png_chunk_view& c : png_chunks(input))
      if (c.type == "IDAT") idat += c.data.size();
    EXPECT_LT(output.size() + idat, input.size());
  }
}

// A default image that already is the first frame stays where it is when
// -smallest lays the frames out anew: its fcTL keeps its place among the
// chunks before the image data, whether the file is written anew or copied
// chunk by chunk (a default image the trials cannot beat).
TEST_F(Animation, SmallestLeavesADefaultImageThatIsTheFirstFrameInPlace) {
  // A palette animation with a tEXt between the palette and the first fcTL.
  apng_spec written = palette_block_animation();
  written.before_idat += png_chunk("tEXt", std::string("Comment\0between", 15));
  // RGBA whose default image is copied: its image data is the best the
  // trials find for it.
  apng_spec copied = small_changes_animation();
  copied.level = 9;
  put("still.png", make_png(copied.width, copied.height, 8, 6, copied.default_rows));
  ASSERT_EQ(run({"-smallest", "still.png"}).exit_code, 0);
  std::string best_idat;
  for (const png_chunk_view& c : png_chunks(contents("still.png")))
    if (c.type == "IDAT") best_idat += c.data;
  std::string copied_input = make_apng(copied).substr(0, 8);
  for (const png_chunk_view& c : png_chunks(make_apng(copied)))
    copied_input += png_chunk(c.type, c.type == "IDAT" ? best_idat : c.data);

  for (const std::string& input : {make_apng(written), copied_input}) {
    SCOPED_TRACE(input == copied_input ? "copied" : "written anew");
    put("a.png", input);
    const run_result r = run({"-smallest", "-v", "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("\nFrame layout:\n  frame 0\t\t"), std::string::npos) << r.err;
    if (input == copied_input) {
      EXPECT_EQ(r.err.find("Selecting parameters"), std::string::npos) << r.err;  // the IDAT was kept
    }
    const std::string output = contents("a.png");
    expect_same_animation(input, output, false);
    // The chunks up to the image data, but for the palette's, in the input's order.
    const auto leading = [](const std::string& file) {
      std::vector<std::string> types;
      for (const std::string& type : chunk_types(file)) {
        if (type == "PLTE" || type == "tRNS") continue;
        types.push_back(type);
        if (type == "IDAT") break;
      }
      return types;
    };
    EXPECT_EQ(leading(output), leading(input));
    const std::vector<std::string> types = chunk_types(output);
    EXPECT_EQ(std::count(types.begin(), types.end(), "fcTL"), std::count(types.begin(), types.end(), "fdAT") + 1);
  }
}

// -zopfli compresses every frame's data again, as it does the default
// image's, and keeps the smaller stream.
TEST_F(Animation, ZopfliRecompressesEveryFrame) {
  const std::string input = make_apng(rgb_animation());
  put("a.png", input);
  put("b.png", input);
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  const run_result r = run({"-zopfli", "-zi", "1", "-v", "b.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string zlib = contents("a.png"), zopfli = contents("b.png");
  expect_same_animation(input, zopfli);
  std::vector<uint64_t> zlib_frames, zopfli_frames;
  for (const auto& [file, sizes] : {std::pair{&zlib, &zlib_frames}, std::pair{&zopfli, &zopfli_frames}})
    for (const png_chunk_view& c : png_chunks(*file))
      if (c.type == "fdAT") sizes->push_back(c.data.size());
  ASSERT_EQ(zlib_frames.size(), zopfli_frames.size());
  for (size_t i = 0; i < zlib_frames.size(); ++i) EXPECT_LE(zopfli_frames[i], zlib_frames[i]) << "frame " << i + 1;
  EXPECT_LT(fdat_bytes(zopfli), fdat_bytes(zlib));
}

// The default image already as small as the trials make it: the file is
// copied chunk by chunk, with the new frames in place of the old.
TEST_F(Animation, NewFramesReplaceTheOldInAChunkCopy) {
  apng_spec spec = rgb_animation();
  put("still.png", make_png(spec.width, spec.height, 8, 2, spec.default_rows));
  ASSERT_EQ(run({"still.png"}).exit_code, 0);
  std::string best_idat;
  for (const png_chunk_view& c : png_chunks(contents("still.png")))
    if (c.type == "IDAT") best_idat += c.data;
  std::string input = make_apng(spec);
  std::string rebuilt = input.substr(0, 8);
  for (const png_chunk_view& c : png_chunks(input)) rebuilt += png_chunk(c.type, c.type == "IDAT" ? best_idat : c.data);
  put("a.png", rebuilt);
  const run_result r = run({"a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Selecting parameters"), std::string::npos) << r.err;  // the IDAT was kept
  const std::string output = contents("a.png");
  expect_same_animation(rebuilt, output);
  EXPECT_LT(fdat_bytes(output), fdat_bytes(rebuilt));
}

TEST_F(Animation, DamagedFrameDataIsRefusedWithoutFix) {
  const std::string good = make_apng(rgb_animation());
  std::string input = good.substr(0, 8);
  int fdat = 0;
  for (const png_chunk_view& c : png_chunks(good)) {
    std::string data = c.data;
    // The second frame's data cut short: its zlib stream ends early.
    if (c.type == "fdAT" && fdat++ == 1) data = data.substr(0, data.size() / 2);
    input += png_chunk(c.type, data);
  }
  put("a.png", input);
  run_result r = run({"a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Warning: fdAT of frame 2: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"), std::string::npos)
      << r.err;
  EXPECT_TRUE(contents("a.png") == input);

  r = run({"-fix", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = contents("a.png");
  apng_decoded fixed, original;
  std::string error;
  ASSERT_TRUE(decode_apng(output, &fixed, &error)) << error;
  ASSERT_TRUE(decode_apng(good, &original, &error)) << error;
  EXPECT_TRUE(fixed.sequence_ok);
  ASSERT_EQ(fixed.canvases.size(), original.canvases.size());
  // The undamaged frames are as they were.
  EXPECT_TRUE(fixed.canvases[0] == original.canvases[0]);
  EXPECT_TRUE(fixed.canvases[1] == original.canvases[1]);
}

// Opaque canvases of RGB pixels, 3 bytes each, and an animation of them
// written as an image library writes one: the first frame over the whole
// canvas, each later one cut to where it differs from the frame before,
// blend source, dispose none. `kind` is 2 (RGB), 0 (grey: the red
// samples) or 3 (a palette of the colours in order of appearance).
using opaque_canvas = std::vector<std::string>;  // rows

apng_spec library_animation(const std::vector<opaque_canvas>& canvases, int kind) {
  apng_spec spec;
  spec.height = uint32_t(canvases[0].size());
  spec.width = uint32_t(canvases[0][0].size() / 3);
  spec.color_type = kind;
  std::vector<std::string> colours;
  const auto index = [&](const std::string& colour) {
    const auto found = std::find(colours.begin(), colours.end(), colour);
    if (found != colours.end()) return char(found - colours.begin());
    colours.push_back(colour);
    return char(colours.size() - 1);
  };
  const auto rows = [&](const opaque_canvas& c, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    std::vector<std::string> out;
    for (uint32_t y = y0; y < y0 + h; ++y) {
      std::string row;
      for (uint32_t x = x0; x < x0 + w; ++x) {
        const std::string colour = c[y].substr(size_t(x) * 3, 3);
        row += kind == 3 ? std::string(1, index(colour)) : kind == 0 ? colour.substr(0, 1) : colour;
      }
      out.push_back(row);
    }
    return out;
  };
  spec.default_rows = rows(canvases[0], 0, 0, spec.width, spec.height);
  spec.frames.push_back({spec.width, spec.height, 0, 0, 1, 10, 0, 0, {}});
  for (size_t i = 1; i < canvases.size(); ++i) {
    uint32_t x0 = spec.width, y0 = spec.height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < spec.height; ++y)
      for (uint32_t x = 0; x < spec.width; ++x)
        if (canvases[i][y].compare(size_t(x) * 3, 3, canvases[i - 1][y], size_t(x) * 3, 3) != 0) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    spec.frames.push_back({x1 - x0, y1 - y0, x0, y0, 1, 10, 0, 0, rows(canvases[i], x0, y0, x1 - x0, y1 - y0)});
  }
  std::string plte;
  for (const std::string& c : colours) plte += c;
  if (kind == 3) spec.before_idat = png_chunk("PLTE", plte);
  return spec;
}

// A busy background (grey when `grey`, of fewer than 256 colours when
// `few`; no pixel black) and a round solid disc moving over it. `mark` puts
// one black pixel in the disc of the third frame.
std::vector<opaque_canvas> sprite_canvases(bool grey, bool mark, bool few = false) {
  const uint32_t width = 56, height = 40;
  const auto back = [&](uint32_t x, uint32_t y) {
    const unsigned v = 20 + (x * 7 + y * 13 + (x * y) % 11) % (few ? 60 : 200);
    return grey ? rgb(v, v, v) : rgb(v, 255 - v, few ? v + 30 : (x * 5 + y) % 200 + 30);
  };
  std::vector<opaque_canvas> canvases;
  for (uint32_t frame = 0; frame < 5; ++frame) {
    opaque_canvas c;
    const uint32_t sx = frame * 9, sy = 6 + frame * 3;
    for (uint32_t y = 0; y < height; ++y) {
      std::string row;
      for (uint32_t x = 0; x < width; ++x) {
        const int dx = int(x) - int(sx + 8), dy = int(y) - int(sy + 8);
        const bool disc = frame > 0 && dx * dx + dy * dy < 50;
        const bool black = mark && frame == 2 && dx == 0 && dy == 0;
        row += black ? rgb(0, 0, 0) : disc ? (grey ? rgb(240, 240, 240) : rgb(250, 30, 20)) : back(x, y);
      }
      c.push_back(row);
    }
    canvases.push_back(c);
  }
  return canvases;
}

std::string chunk_data(const std::string& file, const std::string& type) {
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == type) return c.data;
  return "";
}

// Grey, RGB and palette animations without a transparent value: a key no
// pixel uses lets the frames leave what does not change, at the default
// level and under -smallest. A colour that only one pixel of one frame
// holds is no key: the canvases would show that pixel transparent.
TEST_F(Animation, AnimationsWithoutTransparencyGetAKeyNoPixelUses) {
  const struct {
    const char* name;
    int kind;
    bool grey, mark;
    std::string key;  // the tRNS expected
  } cases[] = {
      {"rgb", 2, false, false, std::string(6, '\0')},
      {"rgb with one black pixel", 2, false, true, std::string("\0\0\0\0\0\x01", 6)},
      {"grey", 0, true, false, std::string(2, '\0')},
      {"grey with one black pixel", 0, true, true, std::string("\0\x01", 2)},
      {"palette", 3, false, false, ""},
      {"palette with one black pixel", 3, false, true, ""},
  };
  for (const auto& c : cases) {
    for (const char* level : {"-o2", "-smallest"}) {
      SCOPED_TRACE(std::string(c.name) + " " + level);
      // Few colours, so that the palette has room for one entry more.
      const apng_spec spec = library_animation(sprite_canvases(c.grey, c.mark, c.kind == 3), c.kind);
      const std::string input = put("a.png", make_apng(spec));
      const run_result r = run({level, "-v", "a.png"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::string output = contents("a.png");
      expect_same_animation(input, output, false);
      EXPECT_LT(output.size(), input.size());
      EXPECT_NE(r.err.find("  transparent key\t"), std::string::npos) << r.err;
      const std::string trns = chunk_data(output, "tRNS");
      if (c.kind == 3) {
        // One entry added after the colours the frames use, clear.
        const size_t colours = chunk_data(input, "PLTE").size() / 3;
        EXPECT_EQ(chunk_data(output, "PLTE").size(), colours * 3 + 3);
        EXPECT_EQ(trns, std::string(colours, '\xff') + '\0');
      } else {
        EXPECT_EQ(trns, c.key);
      }
      // Later frames are drawn over the canvas.
      apng_decoded decoded;
      std::string error;
      ASSERT_TRUE(decode_apng(output, &decoded, &error)) << error;
      size_t over = 0;
      for (const apng_control& control : decoded.controls) over += control.blend == 1;
      EXPECT_GT(over, 0u);
    }
  }
}

// The key follows tRNS's rules for the bit depth of the samples: a grey
// level of 2 bits, and 16-bit samples in full.
TEST_F(Animation, AKeyIsUnusedAtTheWrittenBitDepth) {
  // Grey levels 1, 2 and 3 of 2 bits, packed four to a byte: level 0 is free.
  std::vector<opaque_canvas> canvases = sprite_canvases(true, false);
  for (opaque_canvas& c : canvases)
    for (std::string& row : c)
      for (char& v : row) v = char(1 + uint8_t(v) % 3);
  apng_spec grey = library_animation(canvases, 0);
  grey.bit_depth = 2;
  for (std::vector<std::string>* rows :
       {&grey.default_rows, &grey.frames[1].rows, &grey.frames[2].rows, &grey.frames[3].rows, &grey.frames[4].rows}) {
    for (std::string& row : *rows) {
      std::string packed((row.size() + 3) / 4, '\0');
      for (size_t x = 0; x < row.size(); ++x) packed[x / 4] = char(packed[x / 4] | (row[x] << (6 - 2 * (x % 4))));
      row = packed;
    }
  }
  // 16-bit RGB whose low bytes differ from the high ones: no reduction.
  apng_spec deep = library_animation(sprite_canvases(false, false), 2);
  deep.bit_depth = 16;
  for (std::vector<std::string>* rows :
       {&deep.default_rows, &deep.frames[1].rows, &deep.frames[2].rows, &deep.frames[3].rows, &deep.frames[4].rows}) {
    for (std::string& row : *rows) {
      std::string wide;
      for (const char v : row) wide += std::string{v, char(v ^ 0x5a)};
      row = wide;
    }
  }
  const struct {
    const char* name;
    apng_spec spec;
    const char* option;
    int depth;
    std::string key;
  } cases[] = {
      // -nc: kept grey, not indexed.
      {"grey at 2 bits", grey, "-nc", 2, std::string(2, '\0')},
      {"16-bit RGB", deep, "-o2", 16, std::string(6, '\0')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = put("a.png", make_apng(c.spec));
    const run_result r = run({c.option, "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string output = contents("a.png");
    expect_same_animation(input, output, false);
    EXPECT_EQ(uint8_t(png_chunks(output)[0].data[8]), c.depth);
    EXPECT_EQ(chunk_data(output, "tRNS"), c.key) << r.err;
    EXPECT_LT(output.size(), input.size());
  }
}

// The default image already as small as the trials make it: the file is
// copied chunk by chunk, and the key's tRNS (and for a palette the longer
// PLTE) take their places in the copy.
TEST_F(Animation, AKeyIsWrittenIntoAChunkCopy) {
  for (const int kind : {2, 3}) {
    SCOPED_TRACE(kind);
    const apng_spec spec = library_animation(sprite_canvases(false, false, kind == 3), kind);
    put("still.png", make_png(spec.width, spec.height, 8, kind, spec.default_rows, spec.before_idat));
    ASSERT_EQ(run({"still.png"}).exit_code, 0);
    std::string best_idat;
    for (const png_chunk_view& c : png_chunks(contents("still.png")))
      if (c.type == "IDAT") best_idat += c.data;
    const std::string animation = make_apng(spec);
    std::string input = animation.substr(0, 8);
    for (const png_chunk_view& c : png_chunks(animation))
      input += png_chunk(c.type, c.type == "IDAT" ? best_idat : c.data);
    put("a.png", input);
    const run_result r = run({"a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Selecting parameters"), std::string::npos) << r.err;  // the IDAT was kept
    const std::string output = contents("a.png");
    expect_same_animation(input, output, false);
    EXPECT_NE(chunk_data(output, "tRNS"), "");
    EXPECT_EQ(chunk_data(output, "IDAT"), best_idat);
    EXPECT_LT(output.size(), input.size());
  }
}

// A still image, and an animation whose frames change every pixel of their
// rectangles, get no key: nothing would be drawn transparent.
TEST_F(Animation, NoKeyWhereNothingIsLeftTransparent) {
  const std::vector<opaque_canvas> canvases = sprite_canvases(false, false);
  std::vector<std::string> still;
  for (const std::string& row : canvases[1]) still.push_back(row);
  for (const char* level : {"-o2", "-smallest"}) {
    SCOPED_TRACE(level);
    const std::string image = put("still.png", make_png(56, 40, 8, 2, still));
    ASSERT_EQ(run({level, "still.png"}).exit_code, 0);
    EXPECT_EQ(chunk_data(contents("still.png"), "tRNS"), "");
    expect_same_pixels(image, contents("still.png"));

    const std::string input = put("a.png", make_apng(rgb_animation()));
    const run_result r = run({level, "-v", "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(chunk_data(contents("a.png"), "tRNS"), "");
    EXPECT_EQ(r.err.find("transparent key"), std::string::npos) << r.err;
    expect_same_animation(input, contents("a.png"), false);
  }
}

// A square outline drawn over a busy background: inside it nothing
// changes. A large one leaves enough unchanged pixels to pay for the key's
// tRNS; a small one does not, and the key is not kept.
TEST_F(Animation, AKeyIsKeptOnlyWhereItPays) {
  for (const uint32_t side : {3u, 30u}) {
    SCOPED_TRACE(side);
    std::vector<opaque_canvas> canvases(2);
    for (uint32_t y = 0; y < 40; ++y) {
      std::string before, after;
      for (uint32_t x = 0; x < 40; ++x) {
        const std::string back = rgb((x * 37 + y * 91) % 251, (x * y * 7) % 253, (x + y * 3) % 200 + 20);
        const bool outline =
            x >= 4 && y >= 4 && x < 4 + side && y < 4 + side && (x == 4 || y == 4 || x == 3 + side || y == 3 + side);
        before += back;
        after += outline ? rgb(255, 0, 0) : back;
      }
      canvases[0].push_back(before);
      canvases[1].push_back(after);
    }
    canvases.push_back(canvases[0]);
    const std::string input = put("a.png", make_apng(library_animation(canvases, 2)));
    const run_result r = run({"-smallest", "-v", "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string output = contents("a.png");
    expect_same_animation(input, output, false);
    const bool keyed = side == 30;
    EXPECT_EQ(chunk_data(output, "tRNS").empty(), !keyed);
    EXPECT_EQ(r.err.find("  transparent key\t") != std::string::npos, keyed) << r.err;
  }
}

// A flash over a large part of a busy background in one frame, a block at
// each side of it in this and the next: the next frame is drawn where the
// flash was drawn on (dispose previous), covering both blocks, the earlier
// one and the new, over a key where the background shows.
TEST_F(Animation, DisposePreviousCoversBothChangedAreas) {
  std::vector<opaque_canvas> canvases(3);
  for (uint32_t y = 0; y < 64; ++y) {
    std::string rows[3];
    for (uint32_t x = 0; x < 64; ++x) {
      const std::string back = rgb((x * 37 + y * 91) % 251, (x * y * 7) % 253, (x + y * 3) % 200 + 20);
      const bool flash = x >= 8 && x < 48 && y >= 4 && y < 36;
      const bool q = x >= 4 && x < 10 && y >= 50 && y < 56, r = x >= 50 && x < 56 && y >= 50 && y < 56;
      rows[0] += back;
      rows[1] += q ? rgb(0, 250, 0) : flash ? rgb((x * 53 + y * 29) % 256, (x * 11) % 256, (y * 17) % 256) : back;
      rows[2] += q ? rgb(0, 250, 0) : r ? rgb(0, 0, 250) : back;
    }
    for (int i = 0; i < 3; ++i) canvases[size_t(i)].push_back(rows[i]);
  }
  const std::string input = put("a.png", make_apng(library_animation(canvases, 2)));
  const run_result r = run({"-v", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = contents("a.png");
  expect_same_animation(input, output, false);
  EXPECT_NE(r.err.find("\n  frame 1\t\t44x52 at 4,4, dispose previous, blend "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\n  frame 2\t\t52x6 at 4,50, dispose none, blend over, "), std::string::npos) << r.err;
  EXPECT_LT(output.size(), input.size());
}

// The frames' data, as a file's chunks, as they are in `file`.
std::vector<std::string> animation_chunks(const std::string& file) {
  std::vector<std::string> chunks;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == "fcTL" || c.type == "fdAT" || c.type == "acTL") chunks.push_back(c.type + c.data);
  return chunks;
}

TEST_F(Animation, FramesThatDoNotFitTheMemoryBudgetAreKeptAsTheyAre) {
  // The default image fits in 50000 bytes; its frames, with what checking
  // them takes, do not.
  const std::string input = put("a.png", make_apng(rgb_animation()));
  const run_result r = run({"-mem", "50000", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Not enough memory for the animation frames; they are kept as they are\n"),
            std::string::npos)
      << r.err;
  const std::string output = contents("a.png");
  EXPECT_TRUE(animation_chunks(output) == animation_chunks(input));
  expect_same_animation(input, output);
}

// A frame whose only fdAT fails its CRC: refused without -fix; with it the
// chunk is dropped, the frame's rows become 0, and the frame still gets its
// fdAT, numbered in order.
TEST_F(Animation, AFrameWhoseFdatFailsItsCrcIsFixedWithRowsOfZero) {
  const std::string good = make_apng(rgb_animation());
  std::string input = good.substr(0, 8);
  int fdat = 0;
  for (const png_chunk_view& c : png_chunks(good)) input += png_chunk(c.type, c.data, c.type == "fdAT" && fdat++ == 1);
  put("a.png", input);
  EXPECT_EQ(run({"a.png"}).exit_code, 1);
  EXPECT_TRUE(contents("a.png") == input);

  const run_result r = run({"-fix", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: fdAT: CRC error\n"), std::string::npos) << r.err;
  const std::string output = contents("a.png");
  apng_decoded fixed, original;
  std::string error;
  ASSERT_TRUE(decode_apng(output, &fixed, &error)) << error;
  ASSERT_TRUE(decode_apng(good, &original, &error)) << error;
  EXPECT_TRUE(fixed.sequence_ok);
  const std::vector<std::string> types = chunk_types(output);
  EXPECT_EQ(std::count(types.begin(), types.end(), "fdAT"), 3);
  ASSERT_EQ(fixed.canvases.size(), 4u);
  EXPECT_TRUE(fixed.canvases[1] == original.canvases[1]);
  EXPECT_TRUE(fixed.canvases[0] == original.canvases[0]);
  // The third frame (13x12 at 5,7) shows opaque black where its rows were.
  const rgba_image& third = fixed.canvases[2];
  const size_t inside = (size_t(8) * third.width + 6) * 4;
  EXPECT_EQ(third.samples[inside], 0);
  EXPECT_EQ(third.samples[inside + 3], 65535);
}

TEST_F(Animation, AnUnexpectedChunkSequenceKeepsTheFramesAsTheyAre) {
  apng_spec spec = rgb_animation();
  const std::string good = make_apng(spec);
  std::string input = good.substr(0, 8);
  for (const png_chunk_view& c : png_chunks(good)) {
    std::string data = c.data;
    if (c.type == "acTL") data = be32(7) + data.substr(4);  // counts frames that are not there
    input += png_chunk(c.type, data);
  }
  put("a.png", input);
  const run_result r = run({"a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Unexpected acTL in the animation; its frames are kept as they are\n"),
            std::string::npos)
      << r.err;
  const std::string output = contents("a.png");
  EXPECT_TRUE(animation_chunks(output) == animation_chunks(input));
  expect_same_pixels(input, output);
}

// The frames' searches run on the -j workers; what is printed and written
// is the one-thread run's, also for files read ahead in a batch.
TEST_F(Animation, ParallelRunsPrintAndWriteWhatOneThreadDoes) {
  for (const char* level : {"-o2", "-smallest"}) {
    SCOPED_TRACE(level);
    std::vector<std::string> outputs[2], transcripts;
    const std::vector<std::string> threads = {"-j1", "-j4"};
    for (size_t i = 0; i < threads.size(); ++i) {
      put("a.png", make_apng(rgb_animation()));
      put("b.png", make_apng(sprite_animation()));
      put("c.png", make_apng(palette_block_animation()));
      const run_result r = run({"-v", level, threads[i], "a.png", "b.png", "c.png"});
      ASSERT_EQ(r.exit_code, 0) << r.err;
      transcripts.push_back(r.err);
      for (const char* name : {"a.png", "b.png", "c.png"}) outputs[i].push_back(contents(name));
    }
    EXPECT_EQ(transcripts[0], transcripts[1]);
    EXPECT_TRUE(outputs[0] == outputs[1]);
  }
}

}  // namespace
