// Animated PNG files whose chunks are damaged or out of sequence: frames
// kept as they are keep the header their data was encoded for, and what
// -fix writes is a valid animation or a still image. Outputs are checked
// with the independent compositor of support/apng.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/apng.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

namespace {

std::string rgb(unsigned r, unsigned g, unsigned b) { return {char(r), char(g), char(b)}; }

std::vector<std::string> scene(uint32_t width, uint32_t height, uint32_t shift) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) row += rgb((x + shift) * 6, y * 8 + shift, (x ^ y) * 3 + shift * 5);
    rows.push_back(row);
  }
  return rows;
}

// Six frames, the first the default image, each over the whole canvas with
// blend source: every canvas shows one frame alone, so a frame dropped or
// damaged leaves the others' canvases as they were. Frame i waits i + 1
// tenths, which tells the frames apart. Stored uncompressed, so that the
// output is always written.
apng_spec six_frames(int interlace = 0) {
  apng_spec spec;
  spec.width = 40;
  spec.height = 30;
  spec.interlace = interlace;
  spec.level = 0;
  spec.default_rows = scene(40, 30, 0);
  spec.frames.push_back({40, 30, 0, 0, 1, 10, 0, 0, {}});
  for (uint16_t i = 1; i < 6; ++i) spec.frames.push_back({40, 30, 0, 0, uint16_t(i + 1), 10, 0, 0, scene(40, 30, i)});
  return spec;
}

// The file's chunks, each changed by `change` (which may drop it by
// returning false), written again with correct CRCs unless `bad_crc` says.
struct chunk_edit {
  std::string type, data;
  bool bad_crc = false;
};
std::string edited(const std::string& file, const std::function<bool(size_t, chunk_edit&)>& change) {
  std::string out = file.substr(0, 8);
  size_t index = 0;
  for (const png_chunk_view& c : png_chunks(file)) {
    chunk_edit e{c.type, c.data};
    if (change(index++, e)) out += png_chunk(e.type, e.data, e.bad_crc);
  }
  return out;
}

// The index of the n-th chunk of `type` in the file.
size_t nth(const std::string& file, const std::string& type, int n) {
  const std::vector<png_chunk_view> chunks = png_chunks(file);
  for (size_t i = 0; i < chunks.size(); ++i)
    if (chunks[i].type == type && n-- == 0) return i;
  return SIZE_MAX;
}

// A chunk's data changed, or the chunk dropped (`drop`), or its CRC broken.
std::function<std::string(const std::string&)> on_chunk(const char* type, int n,
                                                        std::function<void(chunk_edit&)> change, bool drop = false) {
  return [=](const std::string& file) {
    const size_t at = nth(file, type, n);
    return edited(file, [&](size_t i, chunk_edit& c) {
      if (i != at) return true;
      change(c);
      return !drop;
    });
  };
}

void no_change(chunk_edit&) {}
void break_crc(chunk_edit& c) { c.bad_crc = true; }
std::function<void(chunk_edit&)> frame_count(uint32_t frames) {
  return [frames](chunk_edit& c) { c.data = be32(frames) + c.data.substr(4); };
}

// The sequence numbers of the third fcTL and its fdAT swapped, the frames
// intact.
std::string swapped(const std::string& file) {
  const size_t a = nth(file, "fcTL", 2);
  return edited(file, [&](size_t i, chunk_edit& c) {
    if (i == a || i == a + 1) c.data = be32(uint32_t(i == a ? 4 : 3)) + c.data.substr(4);
    return true;
  });
}

std::vector<std::string> animation_chunks(const std::string& file) {
  std::vector<std::string> chunks;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == "acTL" || c.type == "fcTL" || c.type == "fdAT") chunks.push_back(c.type + c.data);
  return chunks;
}

std::string header_and_palette(const std::string& file) {
  std::string out;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type == "IHDR" || c.type == "PLTE" || c.type == "tRNS") out += c.type + c.data;
  return out;
}

// The file with its acTL counting its fcTLs and its sequence numbers given
// in file order: a valid animation when only these were wrong.
std::string in_sequence(const std::string& file) {
  uint32_t frames = 0, number = 0;
  for (const png_chunk_view& c : png_chunks(file)) frames += c.type == "fcTL";
  return edited(file, [&](size_t, chunk_edit& c) {
    if (c.type == "acTL") c.data = be32(frames) + c.data.substr(4);
    if (c.type == "fcTL" || c.type == "fdAT") c.data = be32(number++) + c.data.substr(4);
    return true;
  });
}

// Frames kept as they are: the animation chunks and the header they were
// encoded for are the input's, so every frame decodes as in the input.
// Where only the count and the numbering were wrong, the decoder shows it.
void expect_frames_kept(const std::string& input, const std::string& output) {
  EXPECT_TRUE(animation_chunks(output) == animation_chunks(input));
  EXPECT_EQ(header_and_palette(output), header_and_palette(input));
  expect_same_pixels(input, output);
  apng_decoded a, b;
  std::string error;
  if (!decode_apng(in_sequence(input), &a, &error)) return;  // frames missing or outside the canvas
  ASSERT_TRUE(decode_apng(in_sequence(output), &b, &error)) << error;
  ASSERT_EQ(a.canvases.size(), b.canvases.size());
  for (size_t i = 0; i < a.canvases.size(); ++i) EXPECT_TRUE(a.canvases[i] == b.canvases[i]) << "frame " << i;
}

class DamagedAnimation : public ::testing::Test {
 protected:
  scratch_dir dir;
  run_result run(const std::vector<std::string>& args) { return run_tersify(args, dir.path); }
};

TEST_F(DamagedAnimation, FramesKeptAsTheyAreKeepTheHeaderTheirDataWasEncodedFor) {
  const std::string plain = make_apng(six_frames()), interlaced = make_apng(six_frames(1));
  const auto one_too_many = on_chunk("acTL", 0, frame_count(7));
  const std::string kept = "Warning: The animation frames are kept as they are, and so is the interlace method\n";
  const struct {
    const char* name;
    std::string input;
    std::vector<std::string> options;
    const char* warning;
  } cases[] = {
      {"swapped numbers under -i1", swapped(plain), {"-i1"}, "Unexpected sequence"},
      {"one frame too many under -i0", one_too_many(interlaced), {"-i0"}, "Unexpected acTL"},
      {"swapped numbers under -smallest", swapped(interlaced), {"-smallest"}, "Unexpected sequence"},
      {"frames beyond the memory budget under -i1", plain, {"-mem", "50000", "-i1"}, "Not enough memory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir.file("a.png"), c.input);
    std::vector<std::string> args = c.options;
    args.push_back("a.png");
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find(std::string("Warning: ") + c.warning), std::string::npos) << r.err;
    if (c.options[0] != "-smallest") {
      EXPECT_NE(r.err.find(kept), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("without interlacing"), std::string::npos) << r.err;
    const std::string output = read_file(dir.file("a.png"));
    EXPECT_LT(output.size(), c.input.size());
    expect_frames_kept(c.input, output);
  }
}

// -fix changes nothing in an animation that is valid, of one frame or more.
TEST_F(DamagedAnimation, FixLeavesAValidAnimationAsItIs) {
  apng_spec one = six_frames();
  one.frames.resize(1);
  for (const apng_spec& spec : {six_frames(), one}) {
    SCOPED_TRACE(spec.frames.size());
    write_file(dir.file("a.png"), make_apng(spec));
    write_file(dir.file("b.png"), make_apng(spec));
    ASSERT_EQ(run({"a.png"}).exit_code, 0);
    const run_result r = run({"-fix", "b.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.file("a.png")) == read_file(dir.file("b.png")));
  }
}

// What a run may write for a damaged animation: nothing (refused), its
// frames kept as they are, a valid animation, or its default image alone.
enum class outcome { refused, kept, valid, snipped };

struct mutation {
  const char* name;
  std::function<std::string(const std::string&)> mutate;
  outcome plain, fix;
  // With -fix and a valid animation: the input frames (by number) that are
  // left, those of them whose data was damaged, and the warning.
  std::vector<size_t> frames_left;
  std::vector<size_t> damaged;
  const char* warning;
};

// The campaign's damage, run with and without -fix. Every output written
// is checked by the independent decoder: with -fix a valid animation (the
// acTL counting its fcTLs, sequence numbers in order, every frame decoding)
// whose undamaged frames show as the input's did, or a still image.
TEST_F(DamagedAnimation, FixWritesAValidAnimationOrTheDefaultImage) {
  const std::string good = make_apng(six_frames());
  apng_decoded original;
  std::string error;
  ASSERT_TRUE(decode_apng(good, &original, &error)) << error;
  const mutation cases[] = {
      {"the default image cut to half its rows",
       on_chunk("IDAT", 0, [](chunk_edit& c) { c.data = png_idat_data(scene(40, 15, 0)); }),
       outcome::refused,
       outcome::snipped,
       {},
       {},
       "Can't repair the animation (no frame after the default image is left); snipping to the default image"},
      {"a bad CRC on an fcTL",
       on_chunk("fcTL", 3, break_crc),
       outcome::refused,
       outcome::valid,
       {0, 1, 2, 4, 5},
       {},
       "Animation frame 3: damaged fcTL; the frame is dropped"},
      {"a bad CRC on an fdAT",
       on_chunk("fdAT", 1, break_crc),
       outcome::refused,
       outcome::valid,
       {0, 1, 2, 3, 4, 5},
       {2},
       "fdAT: CRC error"},
      {"an acTL one frame over",
       on_chunk("acTL", 0, frame_count(7)),
       outcome::kept,
       outcome::valid,
       {0, 1, 2, 3, 4, 5},
       {},
       "Animation: acTL corrected from 7 to 6 frames"},
      {"an acTL one frame short",
       on_chunk("acTL", 0, frame_count(5)),
       outcome::kept,
       outcome::valid,
       {0, 1, 2, 3, 4, 5},
       {},
       "Animation: acTL corrected from 5 to 6 frames"},
      {"two sequence numbers swapped",
       swapped,
       outcome::kept,
       outcome::valid,
       {0, 1, 2, 3, 4, 5},
       {},
       "Animation: sequence numbers out of order; renumbered"},
      {"a missing fdAT",
       on_chunk("fdAT", 3, no_change, true),
       outcome::kept,
       outcome::valid,
       {0, 1, 2, 3, 5},
       {},
       "Animation frame 4: no fdAT; the frame is dropped"},
      {"a frame outside the canvas",
       on_chunk("fcTL", 2, [](chunk_edit& c) { c.data.replace(12, 4, be32(1)); }),
       outcome::kept,
       outcome::valid,
       {0, 1, 3, 4, 5},
       {},
       "Animation frame 2: invalid fcTL; the frame is dropped"},
  };
  for (const mutation& m : cases) {
    SCOPED_TRACE(m.name);
    const std::string input = m.mutate(good);
    for (const bool fix : {false, true}) {
      SCOPED_TRACE(fix ? "-fix" : "without -fix");
      write_file(dir.file("a.png"), input);
      const run_result r = run(fix ? std::vector<std::string>{"-fix", "a.png"} : std::vector<std::string>{"a.png"});
      const std::string output = read_file(dir.file("a.png"));
      switch (fix ? m.fix : m.plain) {
        case outcome::refused:
          EXPECT_EQ(r.exit_code, 1) << r.err;
          EXPECT_TRUE(output == input);
          continue;
        case outcome::kept:
          ASSERT_EQ(r.exit_code, 0) << r.err;
          EXPECT_NE(r.err.find("; its frames are kept as they are\n"), std::string::npos) << r.err;
          expect_frames_kept(input, output);
          continue;
        case outcome::snipped: {
          ASSERT_EQ(r.exit_code, 0) << r.err;
          EXPECT_NE(r.err.find(std::string("Warning: ") + m.warning + "\n"), std::string::npos) << r.err;
          EXPECT_TRUE(animation_chunks(output).empty());
          rgba_image still;
          ASSERT_TRUE(decode_png(output, &still, &error)) << error;
          EXPECT_EQ(still.width, 40u);
          EXPECT_EQ(still.height, 30u);
          continue;
        }
        case outcome::valid: break;
      }
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_NE(r.err.find(std::string("Warning: ") + m.warning + "\n"), std::string::npos) << r.err;
      apng_decoded fixed;
      ASSERT_TRUE(decode_apng(output, &fixed, &error)) << error;
      EXPECT_TRUE(fixed.sequence_ok);
      EXPECT_EQ(fixed.num_plays, original.num_plays);
      ASSERT_EQ(fixed.canvases.size(), m.frames_left.size());
      for (size_t k = 0; k < m.frames_left.size(); ++k) {
        const size_t i = m.frames_left[k];
        EXPECT_TRUE(fixed.controls[k] == original.controls[i]) << "frame " << i;
        if (std::find(m.damaged.begin(), m.damaged.end(), i) != m.damaged.end()) continue;
        EXPECT_TRUE(fixed.canvases[k] == original.canvases[i]) << "frame " << i;
      }
    }
  }
}

// Frames that do not fit the memory budget cannot be decoded, so -fix
// cannot know that a damaged file's frames show: it keeps the default
// image alone.
TEST_F(DamagedAnimation, FixSnipsDamagedFramesThatDoNotFitTheMemoryBudget) {
  const std::string input = on_chunk("fdAT", 1, break_crc)(make_apng(six_frames()));
  write_file(dir.file("a.png"), input);
  const run_result r = run({"-fix", "-mem", "50000", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: Can't repair the animation (not enough memory for its frames); snipping to the "
                       "default image\n"),
            std::string::npos)
      << r.err;
  const std::string output = read_file(dir.file("a.png"));
  EXPECT_TRUE(animation_chunks(output).empty());
  expect_same_pixels(input, output);
}

}  // namespace
