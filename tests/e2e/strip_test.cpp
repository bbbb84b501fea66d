// -strip with chunk names and groups, and -except: the chunks that go are
// gone from the output, every other chunk is there byte for byte and in
// its order, and the pixels are the input's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

namespace {

// A 32x32 grey gradient stored uncompressed (recompressing always gains),
// with a chunk of every group, two texts, a private chunk and a bKGD,
// before and after the image data, each in the place the writer keeps.
std::string metadata_png() {
  std::string raw;
  for (int y = 0; y < 32; ++y) {
    raw += '\0';
    for (int x = 0; x < 32; ++x) raw += static_cast<char>(x * 8 + y);
  }
  const std::string before = png_chunk("gAMA", be32(45455)) + png_chunk("sRGB", std::string(1, '\0')) +
                             png_chunk("pHYs", be32(2835) + be32(2835) + std::string(1, '\1')) +
                             png_chunk("tEXt", std::string("Title\0one", 9)) + png_chunk("prVt", "private") +
                             png_chunk("bKGD", be16(7));  // where libpng writes it: after the raw chunks
  const std::string after = png_chunk("tIME", be16(2024) + std::string("\1\2\3\4\5", 5)) +
                            png_chunk("iTXt", std::string("Note\0\0\0\0\0two", 12)) +
                            png_chunk("eXIf", std::string("MM\0*\0\0\0\x08", 8)) +
                            png_chunk("tEXt", std::string("Author\0three", 12));
  return png_signature() + png_ihdr(32, 32, 8, 0) + before + png_chunk("IDAT", zlib_compress(raw, 0)) + after +
         png_chunk("IEND", "");
}

// Every chunk but the image data, as type and data.
std::vector<std::string> chunks_but_idat(const std::string& file) {
  std::vector<std::string> chunks;
  for (const png_chunk_view& c : png_chunks(file))
    if (c.type != "IDAT") chunks.push_back(c.type + ":" + c.data);
  return chunks;
}

// The input's chunks without those of the given types.
std::vector<std::string> without(const std::string& file, const std::vector<std::string>& types) {
  std::vector<std::string> kept;
  for (const std::string& chunk : chunks_but_idat(file)) {
    bool drop = false;
    for (const std::string& type : types) drop = drop || chunk.compare(0, 5, type + ":") == 0;
    if (!drop) kept.push_back(chunk);
  }
  return kept;
}

class Strip : public ::testing::Test {
 protected:
  scratch_dir dir;
  run_result run(const std::vector<std::string>& args) { return run_tersify(args, dir.path); }
};

TEST_F(Strip, EachListRemovesItsChunksAndKeepsTheRestInOrder) {
  const struct {
    std::vector<std::string> options;
    std::vector<std::string> gone;
    std::string line;  // what the transcript says went
  } cases[] = {
      {{"-strip", "text"}, {"tEXt", "iTXt"}, "Stripping metadata: tEXt (2), iTXt\n"},
      {{"-strip", "time"}, {"tIME"}, "Stripping metadata: tIME\n"},
      {{"-strip", "exif"}, {"eXIf"}, "Stripping metadata: eXIf\n"},
      {{"-strip", "colour"}, {"gAMA", "sRGB"}, "Stripping metadata: gAMA, sRGB\n"},
      {{"-strip", "Color"}, {"gAMA", "sRGB"}, "Stripping metadata: gAMA, sRGB\n"},
      {{"-strip", "physical"}, {"pHYs"}, "Stripping metadata: pHYs\n"},
      {{"-strip", "tEXt,prVt", "-strip", "bKGD"},
       {"bKGD", "tEXt", "prVt"},
       "Stripping metadata: tEXt (2), prVt, bKGD\n"},
      {{"-except", "text,time"},
       {"gAMA", "sRGB", "pHYs", "bKGD", "prVt", "eXIf"},
       "Stripping metadata: gAMA, sRGB, pHYs, prVt, bKGD, eXIf\n"},
      {{"-strip", "all", "-except", "tEXt"},
       {"gAMA", "sRGB", "pHYs", "bKGD", "prVt", "tIME", "iTXt", "eXIf"},
       "Stripping metadata: gAMA, sRGB, pHYs, prVt, bKGD, tIME, iTXt, eXIf\n"},
      {{"-strip", "all"},
       {"gAMA", "sRGB", "pHYs", "bKGD", "prVt", "tEXt", "tIME", "iTXt", "eXIf"},
       "Stripping metadata...\n"},
  };
  const std::string input = metadata_png();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options[0] + " " + c.options[1]);
    write_file(dir.file("a.png"), input);
    std::vector<std::string> args = c.options;
    args.push_back("a.png");
    const run_result r = run(args);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("\n" + c.line), std::string::npos) << r.err;
    const std::string output = read_file(dir.file("a.png"));
    EXPECT_EQ(chunks_but_idat(output), without(input, c.gone));
    expect_same_pixels(input, output);
  }
}

TEST_F(Strip, ACopiedOutputDropsTheNamedChunksOnly) {
  // -nz copies the input's chunks instead of encoding the image anew.
  const std::string input = metadata_png();
  write_file(dir.file("a.png"), input);
  const run_result r = run({"-nz", "-strip", "time,exif", "-out", "b.png", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = read_file(dir.file("b.png"));
  EXPECT_EQ(chunks_but_idat(output), without(input, {"tIME", "eXIf"}));
  EXPECT_EQ(output.size(), input.size() - (12 + 7) - (12 + 8));
  EXPECT_EQ(read_file(dir.file("a.png")), input);
}

TEST_F(Strip, AFileWithNoneOfTheNamedChunksCanStayAsItIs) {
  write_file(dir.file("a.png"), metadata_png());
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  const std::string optimal = read_file(dir.file("a.png"));
  const run_result r = run({"-strip", "zTXt,cHRM", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err.find("Stripping"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("a.png is already optimized."), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir.file("a.png")), optimal);
}

TEST_F(Strip, ANamedChunkThatShowsTheImageIsRefusedBeforeAnyFileIsTouched) {
  const std::string input = metadata_png();
  write_file(dir.file("a.png"), input);
  const run_result r = run({"-strip", "text,IHDR", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "** Error: The chunk IHDR is needed to show the image and cannot be stripped\n");
  const run_result animation = run({"-strip", "acTL", "a.png"});
  EXPECT_EQ(animation.exit_code, 1);
  EXPECT_EQ(
      animation.err,
      "** Error: The animation chunks acTL, fcTL and fdAT cannot be stripped; -snip keeps the first image only\n");
  const run_result unknown = run({"-strip", "text,sizes", "a.png"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_EQ(unknown.err, "** Error: Invalid argument for option -strip: sizes\n");
  EXPECT_EQ(read_file(dir.file("a.png")), input);
}

}  // namespace
