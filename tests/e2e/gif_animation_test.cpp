// Animated GIFs converted to animated PNGs, end to end. Every output is
// played frame by frame with the independent APNG compositor
// (support/apng) and compared with the GIF as played by an independent GIF
// compositor (support/gif_compositor): every pixel of every canvas, every
// delay, the play count and the frame count.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/trap.h"
#include "import/imgport.h"
#include "support/apng.h"
#include "support/gif_builder.h"
#include "support/gif_compositor.h"
#include "support/png_builder.h"
#include "support/png_reader.h"
#include "support/pixels.h"
#include "support/reduce_fixture.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

// Eight entries, so indices 0 to 7 fit the code size of 3 that rect defaults to and the 8 colours
// that pattern defaults to. Reordering the table changes what the fixed indices in the tests mean:
// index 5, the background of the snip test, is yellow here.
const std::vector<uint32_t> eight_colors = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00,
                                            0x0000FF, 0xFFFF00, 0x00FFFF, 0x808080};

// The code size must cover the largest index in the frame: 3 for the eight shared colours, 2 for a
// four-colour local table, 8 for 256 colours. The callers set the local table and interlacing
// afterwards.
gif_image_fields rect(uint16_t left, uint16_t top, uint16_t width, uint16_t height, int min_code_size = 3) {
  gif_image_fields f;
  f.left = left, f.top = top, f.width = width, f.height = height;
  f.min_code_size = min_code_size;
  return f;
}

// Pixels of a w x h image: (x * a + y * b + c) mod `colors`.
std::vector<int> pattern(uint32_t w, uint32_t h, int a, int b, int c, int colors = 8) {
  // Indices go row by row from the top left. With a 1, b 3, c 0 and 4 colours, the pixel at x 2, y
  // 1 is (2 + 3) mod 4 = 1.
  std::vector<int> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out.push_back((int(x) * a + int(y) * b + c) % colors);
  return out;
}

// Takes the size of the pattern from the frame itself, so the number of indices matches its
// rectangle. A frame with fewer or more than eight colours needs its own count to go with its code
// size.
std::string image(const gif_image_fields& f, int a, int b, int c, int colors = 8) {
  return gif_compressed_image(f, pattern(f.width, f.height, a, b, c, colors));
}

// Whether `png` shows exactly what `shown` does.
void expect_shows(const gif_shown& shown, const std::string& png) {
  // An ASSERT leaves only this function, so after a failure here the calling test goes on to its
  // next step.
  ASSERT_FALSE(png.empty()) << "no output";
  // A GIF that shows a single canvas must become a plain PNG: the pixels are compared and an acTL
  // chunk is an error. Delays and play count are not looked at in this case.
  if (shown.canvases.size() == 1) {
    rgba_image still;
    std::string why;
    ASSERT_TRUE(decode_png(png, &still, &why)) << why;
    EXPECT_TRUE(still == shown.canvases[0]);
    for (const png_chunk_view& c : png_chunks(png)) EXPECT_NE(c.type, "acTL");
    return;
  }
  apng_decoded played;
  std::string why;
  ASSERT_TRUE(decode_apng(png, &played, &why)) << why;
  EXPECT_TRUE(played.sequence_ok);
  EXPECT_EQ(played.num_plays, shown.plays);
  // Fatal, because the loop below indexes both lists with the same counter.
  ASSERT_EQ(played.canvases.size(), shown.canvases.size());
  for (size_t i = 0; i < shown.canvases.size(); ++i) {
    EXPECT_TRUE(played.canvases[i] == shown.canvases[i]) << "frame " << i;
    EXPECT_EQ(played.controls[i].delay_num, shown.delays[i]) << "frame " << i;
    // GIF delays are in hundredths of a second, so the numerator must be the GIF's own number and
    // the denominator 100: a delay of 65535 has to come out as 65535/100.
    EXPECT_EQ(played.controls[i].delay_den, 100) << "frame " << i;
  }
}

// The expectation is computed from the GIF bytes by the test's own player, so no expected pixels
// are stored. A GIF that this player rejects fails the test before the PNG is looked at.
void expect_same_animation(const std::string& gif, const std::string& png) {
  gif_shown shown;
  std::string why;
  ASSERT_TRUE(play_gif(gif, &shown, &why)) << why;
  expect_shows(shown, png);
}

// Each test gets a fresh fixture and so its own scratch directory, but the cases inside one test
// share it and have to remove their outputs themselves.
class GifAnimation : public ::testing::Test {
 protected:
  scratch_dir dir;
  run_result run(const std::vector<std::string>& args) { return run_tersify(args, dir.path); }
  // Converts `gif` with `args` and checks the output frame by frame.
  void convert_and_check(const std::string& gif, const std::vector<std::string>& args = {}) {
    write_file(dir.file("a.gif"), gif);
    std::vector<std::string> all = args;
    all.push_back("a.gif");
    const run_result result = run(all);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    expect_same_animation(gif, read_file(dir.file("a.png")));
    // The next conversion in the same test uses the same names; an output left here could be taken
    // for its result.
    std::filesystem::remove(dir.file("a.png"));
  }
};

TEST_F(GifAnimation, FramesShowAsTheGifShowsThem) {
  // A four-colour local table with code size 2; its pattern must be made with 4 colours, not the
  // default 8.
  gif_image_fields local = rect(5, 4, 6, 5, 2);
  local.local_table = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
  // The heights exercise GIF's four interlace passes, which start at rows 0, 4, 2 and 1. Eleven
  // rows arrive as 0, 8, 4, 2, 6, 10, then the odd ones; three rows arrive as 0, 2, 1, with the
  // second pass empty.
  gif_image_fields interlaced = rect(0, 0, 9, 11);
  interlaced.interlaced = true;
  gif_image_fields small_interlaced = rect(1, 1, 5, 3);
  small_interlaced.interlaced = true;
  gif_image_fields tall_interlaced = rect(2, 1, 7, 10);
  tall_interlaced.interlaced = true;
  std::vector<uint32_t> many_a, many_b;
  // Two tables of 256 different colours with none in common, for example entry 16 of the second is
  // 0xFF10EF. No single palette of 256 entries can hold both.
  for (uint32_t i = 0; i < 256; ++i) {
    many_a.push_back(i * 0x010203);
    many_b.push_back(0xFF0000 | (i << 8) | (255 - i));
  }
  gif_image_fields wide_a = rect(0, 0, 20, 20, 8), wide_b = rect(4, 2, 12, 15, 8);
  wide_a.local_table = many_a;
  wide_b.local_table = many_b;
  // The arguments of gif_graphic_control are the disposal method, the delay and, where given, the
  // transparent index. In the case with frames outside the screen, the rectangle at 7, 4 spans
  // columns 7 to 12 and rows 4 to 7, so only 3 x 2 of its pixels fall on the 10 x 6 screen.
  const struct {
    const char* name;
    std::string gif;
  } cases[] = {
      {"every disposal method, transparency and tables changing",
       gif_header(12, 10, eight_colors) + gif_graphic_control(1, 10) + image(rect(0, 0, 12, 10), 1, 2, 0) +
           gif_graphic_control(2, 20, 3) + image(rect(2, 3, 5, 4), 1, 1, 1) + gif_graphic_control(3, 0) +
           gif_compressed_image(local, pattern(6, 5, 1, 3, 0, 4)) + gif_graphic_control(0, 7, 1) +
           image(rect(0, 0, 4, 4), 3, 1, 2) + gif_graphic_control(4, 5, 0) + image(rect(8, 6, 3, 3), 2, 1, 0) +
           gif_graphic_control(1, 65535, 0) + image(rect(0, 0, 12, 10), 1, 1, 0) + ";"},
      {"a first frame smaller than the screen, looping forever",
       gif_header(8, 8, eight_colors) + gif_loop(0) + gif_graphic_control(2, 4, 2) + image(rect(2, 2, 4, 4), 1, 1, 0) +
           gif_graphic_control(3, 4) + image(rect(0, 5, 3, 3), 1, 2, 3) + image(rect(6, 0, 2, 2), 1, 1, 5) + ";"},
      {"interlaced frames, three loops", gif_header(9, 11, eight_colors) + gif_loop(3) + image(interlaced, 1, 3, 0) +
                                             gif_graphic_control(1, 3, 4) + image(small_interlaced, 2, 1, 1) +
                                             image(tall_interlaced, 1, 2, 2) + ";"},
      {"frames partly and wholly outside the screen",
       gif_header(10, 6, eight_colors) + image(rect(0, 0, 10, 6), 1, 1, 0) + gif_graphic_control(1, 2, 6) +
           image(rect(7, 4, 6, 4), 1, 2, 3) + gif_graphic_control(2, 9) + image(rect(20, 20, 3, 3), 1, 1, 1) +
           gif_graphic_control(2, 1) + image(rect(0, 0, 2, 2), 1, 1, 2) + gif_graphic_control(3, 4) +
           image(rect(11, 1, 2, 2), 1, 1, 4) + ";"},
      {"more than 256 colours across the frames",
       gif_header(20, 20, {}) + gif_compressed_image(wide_a, pattern(20, 20, 7, 13, 0, 256)) +
           gif_graphic_control(1, 8, 17) + gif_compressed_image(wide_b, pattern(12, 15, 5, 11, 3, 256)) +
           gif_graphic_control(3, 8) + gif_compressed_image(wide_a, pattern(20, 20, 3, 1, 9, 256)) + ";"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    convert_and_check(c.gif);
    convert_and_check(c.gif, {"-smallest"});
  }
  // Reductions off, a new interlace method and stripping the metadata change
  // nothing that shows: the frames are image data.
  convert_and_check(cases[0].gif, {"-nx"});
  // This GIF has six images, so losing the animation chunks along with the metadata would show up
  // in the frame count.
  convert_and_check(cases[0].gif, {"-strip", "all"});
  // The source frames use GIF's row interlacing, which is unrelated to PNG's seven-pass scheme;
  // rows left in the wrong order would show as wrong pixels.
  convert_and_check(cases[2].gif, {"-i1", "-o0"});
}

TEST_F(GifAnimation, DamagedLaterFrameNeedsFixAndEndsTheAnimation) {
  // Two good frames, numbered 0 and 1 in the warnings, without the trailer, so that each case can
  // append damage or end the file with a semicolon.
  const std::string head = gif_header(6, 5, eight_colors) + gif_graphic_control(1, 5) +
                           image(rect(0, 0, 6, 5), 1, 2, 0) + gif_graphic_control(1, 6, 0) +
                           image(rect(1, 1, 3, 3), 1, 1, 1);
  // Data that end after 4 of 12 pixels.
  const std::string cut =
      gif_graphic_control(1, 7) + gif_image(rect(0, 0, 4, 3), gif_sub_blocks(gif_lzw_literals({1, 2, 3, 4}, 3)));
  // A sound frame after the damage. It is absent from the kept frames, so an output that skipped
  // the bad frame and carried on would fail.
  const std::string tail = image(rect(2, 2, 2, 2), 1, 1, 6) + ";";
  // Where frame 1 is damaged only one frame is kept, and the comparison then demands a still PNG.
  // The code size of 12 is invalid because GIF allows at most 8.
  const struct {
    const char* name;
    std::string gif, kept;  // the file, and the frames -fix keeps
    const char* warning;
  } cases[] = {
      {"frame 2", head + cut + tail, head + ";",
       "Warning: Damaged GIF frame 2 (Not enough image data): only the frames before it are kept\n"},
      {"frame 1, leaving a still image", gif_header(6, 5, eight_colors) + image(rect(0, 0, 6, 5), 1, 2, 0) + cut + tail,
       gif_header(6, 5, eight_colors) + image(rect(0, 0, 6, 5), 1, 2, 0) + ";",
       "Warning: Damaged GIF frame 1 (Not enough image data): only the frames before it are kept\n"},
      {"the file cut off after frame 1", head, head + ";",
       "Warning: Damaged GIF data after frame 1 (Error reading file or unexpected end of file): the frames up to it "
       "are kept\n"},
      {"a bad LZW code size in frame 2", head + gif_image(rect(0, 0, 2, 2, 12), gif_sub_blocks("\x01")) + tail,
       head + ";",
       "Warning: Damaged GIF frame 2 (GIF/LZW error: invalid LZW code size): only the frames before it are kept\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("b.gif"), c.gif);
    const run_result refused = run({"b.gif"});
    EXPECT_EQ(refused.exit_code, 1);
    EXPECT_NE(refused.err.find(c.warning), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"
                               "Error: Previous error(s) not fixed\n"),
              std::string::npos)
        << refused.err;
    // Also proves that the file compared below was written by the run with -fix.
    EXPECT_FALSE(std::filesystem::exists(dir.file("b.png")));

    const run_result fixed = run({"-fix", "b.gif"});
    EXPECT_EQ(fixed.exit_code, 0) << fixed.err;
    EXPECT_NE(fixed.err.find(c.warning), std::string::npos) << fixed.err;
    EXPECT_NE(fixed.err.find("Recoverable errors found in input. Fixing...\n"), std::string::npos);
    expect_same_animation(c.kept, read_file(dir.file("b.png")));
    // Without this the next case would find the old file after its refused run and fail.
    std::filesystem::remove(dir.file("b.png"));
  }
}

TEST_F(GifAnimation, SnipKeepsTheFirstImageAsBefore) {
  // A background index that the old conversion fills the screen with.
  const std::string gif = gif_header(8, 6, eight_colors, 5) + gif_graphic_control(2, 10, 1) +
                          image(rect(1, 1, 5, 4), 1, 1, 0) + image(rect(0, 0, 8, 6), 1, 2, 3) + ";";
  // The first image covers 5 x 4 of the 8 x 6 screen, so 28 of the 48 pixels lie outside it and
  // reveal how the background was treated.
  write_file(dir.file("c.gif"), gif);
  const run_result result = run({"-snip", "c.gif"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.err.find("Importing GIF (multi-image or animation); snipping...\n"), std::string::npos);
  EXPECT_NE(result.err.find("1 multi-image file(s) have been snipped.\n"), std::string::npos);
  const std::string out = read_file(dir.file("c.png"));
  for (const png_chunk_view& c : png_chunks(out)) EXPECT_NE(c.type, "acTL");

  // The reader outside the engine is asked for no frames: the first image.
  test_png_reader png;
  memory_stream stream(gif);
  // The GIF has two images and the reader returns 2, yet the picture it leaves in the PNG
  // structures is the first one, which is encoded and decoded below for the comparison.
  ASSERT_EQ(imgport_read_gif(png.png_ptr, png.info_ptr, stream.file), 2);
  rgba_image first, output;
  ASSERT_TRUE(decode_png(reduce_write_png(png.png_ptr, png.info_ptr), &first));
  ASSERT_TRUE(decode_png(out, &output));
  // Compared as pixels, since the optimized file need not have the same bytes as the plain
  // encoding.
  EXPECT_TRUE(first == output);
  // Without -snip the screen's background is not drawn.
  std::filesystem::remove(dir.file("c.png"));
  EXPECT_EQ(run({"c.gif"}).exit_code, 0);
  expect_same_animation(gif, read_file(dir.file("c.png")));
}

TEST_F(GifAnimation, FramesStayWithinTheMemoryBudget) {
  // Ten frames of 2000 x 2000 whose data are a few kilobytes each: the
  // frames need 40 MB, the budget has 24.
  std::string gif = gif_header(2000, 2000, eight_colors);
  // One colour per frame keeps the compressed data small while each frame still has 4,000,000
  // indices. Neighbouring frames differ in colour, so none merely repeats the one before.
  for (int i = 0; i < 10; ++i) gif += gif_compressed_image(rect(0, 0, 2000, 2000), std::vector<int>(4000000, i % 8));
  write_file(dir.file("d.gif"), gif + ";");
  const run_result result = run({"-mem", "24M", "d.gif"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("Error: Out of memory\n"), std::string::npos) << result.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("d.png")));

  // A frame that claims far more pixels than its data can fill is refused
  // before anything is allocated for it, as a single image is.
  const std::string unfillable = gif_header(9000, 9000, eight_colors) +
                                 gif_image(rect(0, 0, 9000, 9000), gif_sub_blocks("\x08\x01")) +
                                 image(rect(0, 0, 1, 1), 1, 1, 0) + ";";
  write_file(dir.file("u.gif"), unfillable);
  // The damage is in the first frame, so there is nothing before it to keep and even -fix must end
  // in an error. Two bytes of data stand against 81 million pixels.
  const run_result unfilled = run({"-fix", "u.gif"});
  EXPECT_EQ(unfilled.exit_code, 1);
  EXPECT_NE(unfilled.err.find("Error: Not enough image data\n"), std::string::npos) << unfilled.err;

  // A screen far larger than the first frame can fill is refused before
  // its canvas is allocated, as for a single image.
  const std::string huge = gif_header(65535, 65535, eight_colors) + image(rect(0, 0, 1, 1), 1, 1, 0) +
                           image(rect(0, 0, 1, 1), 1, 1, 1) + ";";
  write_file(dir.file("e.gif"), huge);
  // No -mem is given, so the refusal cannot depend on a budget set here. Both frames are valid
  // single pixels; only the screen, with 4,294,836,225 pixels, is at fault.
  const run_result refused = run({"e.gif"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.err.find("Error: GIF screen too large for its first image\n"), std::string::npos) << refused.err;
}

TEST_F(GifAnimation, CorpusAnimationsShowEveryFrame) {
  const std::filesystem::path corpus = std::filesystem::path(TERSIFY_CORPUS) / "gif";
  if (!std::filesystem::exists(corpus)) GTEST_SKIP() << "no GIF corpus at " << corpus;
  int animations = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    // The stream buffer iterators copy every byte, whitespace included. The parentheses around the
    // first one keep the line from being parsed as a function declaration.
    const std::string gif((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gif_shown shown;
    std::string why;
    // Skips still images and whatever the test's own player cannot play, since there is no
    // reference to compare them with.
    if (!play_gif(gif, &shown, &why) || shown.canvases.size() < 2) continue;
    SCOPED_TRACE(entry.path().filename().string());
    convert_and_check(gif);
    ++animations;
  }
  // Keeps the test from passing when the folder exists but nearly everything in it was skipped.
  EXPECT_GE(animations, 2);
}

}  // namespace
