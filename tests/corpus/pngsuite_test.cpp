// The PngSuite, read by the engine and optimized by the program: every valid
// file is read without a warning and comes out decoding to the same pixels;
// every corrupt one ends in an error line and stays as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/read/read.h"
#include "engine/report.h"
#include "engine/file.h"
#include "engine/trap.h"
#include "support/engine_capture.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

const std::string suite = std::string(TERSIFY_CORPUS) + "/pngsuite";

// Returns the names, without their folder, of either the corrupt files or the valid ones. A
// missing folder gives an empty list, which the tests turn into a skip instead of a failure.
std::vector<std::string> suite_files(bool corrupt) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(suite)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(suite)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    // A leading 'x' marks a corrupt file, so comparing that with the flag lets one condition
    // select either group.
    if ((name[0] == 'x') == corrupt) names.push_back(name);
  }
  // Directory iteration has no specified order; sorting makes runs and their failure output
  // repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Reads a big-endian 32-bit number, as PNG stores them: bytes 0, 0, 1, 0 give 256. The cast to
// uint8_t comes first because char may be signed, and a byte above 127 would otherwise spread its
// sign into the higher bits. The caller must make sure that four bytes exist from the offset on.
uint32_t be32_at(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint32_t(uint8_t(s[at + 3]));
}

TEST(PngSuite, ValidFilesAreReadWithoutWarningAndExactFigures) {
  const auto files = suite_files(false);
  if (files.empty()) GTEST_SKIP() << "no PngSuite at " << suite;
  trsf_settings settings = default_settings();
  // The image record is compared with the file's own header below, so reductions that could change
  // its depth or colour type are turned off.
  settings.no_bit_depth_reduction = settings.no_color_type_reduction = settings.no_palette_reduction = 1;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(suite + "/" + name);
    // A PNG may split its compressed data over several IDAT chunks; the expected figure is the sum
    // of their data, without lengths, types or CRCs.
    uint64_t idat_total = 0;
    for (const auto& chunk : png_chunks(bytes))
      if (chunk.type == "IDAT") idat_total += chunk.data.size();

    engine_capture capture(settings);
    // The file record is reached through a static accessor, so its figures are cleared before each
    // file is read.
    engine_capture::file().stats = trsf_file_stats{};
    std::FILE* input = std::fopen((suite + "/" + name).c_str(), "rb");
    ASSERT_NE(input, nullptr);
    // An engine error becomes a test failure here, so that the input is still closed and the
    // remaining files are still tried.
    try {
      trsf_read_file(engine_capture::file(), input);
    } catch (const trsf_error& error) {
      ADD_FAILURE() << "read failed: " << error.message;
    }
    std::fclose(input);
    const std::string output = engine_capture::output();
    const trsf_file_stats& stats = engine_capture::file().stats;
    EXPECT_EQ(output.find("Warning"), std::string::npos) << output;
    EXPECT_EQ(stats.status & TRSF_STATUS_DAMAGED, 0u);
    EXPECT_EQ(stats.in_file_size, bytes.size());
    EXPECT_EQ(stats.in_idat_size, idat_total);
    const trsf_image_record& image = engine_capture::file().image;
    // Offsets into the raw file: 8 signature bytes, 4 of chunk length and 4 of chunk type put the
    // IHDR data at 16. Width takes 16 to 19, height 20 to 23, then come depth at 24, colour type
    // at 25 and interlace method at 28.
    EXPECT_EQ(image.width, be32_at(bytes, 16));
    EXPECT_EQ(image.height, be32_at(bytes, 20));
    EXPECT_EQ(image.bit_depth, uint8_t(bytes[24]));
    EXPECT_EQ(image.color_type, uint8_t(bytes[25]));
    EXPECT_EQ(image.interlace_type, uint8_t(bytes[28]));
    const std::string size_text = std::to_string(image.width) + "x" + std::to_string(image.height) + " pixels, ";
    // Searching backwards from position 0 can only match at the start, so this tests that the
    // output begins with the size.
    EXPECT_EQ(output.rfind(size_text, 0), 0u) << output;
    trsf_release_image(&engine_capture::file().image);
  }
}

TEST(PngSuite, EveryValidFileIsOptimizedLosslesslyAndThenAlreadyOptimized) {
  const auto files = suite_files(false);
  if (files.empty()) GTEST_SKIP() << "no PngSuite at " << suite;
  scratch_dir dir;
  size_t shrunk = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string original = read_file(suite + "/" + name);
    write_file(dir.file(name), original);
    run_result r = run_tersify({name}, dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string optimized = read_file(dir.file(name));
    EXPECT_LE(optimized.size(), original.size());
    // Either the file was rewritten and its new size reported, or it is byte for byte the same and
    // the program must say so.
    if (optimized != original) {
      ++shrunk;
      EXPECT_NE(r.err.find("Output file size = "), std::string::npos) << r.err;
    } else {
      EXPECT_NE(r.err.find(name + " is already optimized."), std::string::npos) << r.err;
    }
    rgba_image before, after;
    std::string error;
    ASSERT_TRUE(decode_png(original, &before, &error)) << error;
    ASSERT_TRUE(decode_png(optimized, &after, &error)) << error;
    EXPECT_TRUE(before == after) << "pixels differ";
    EXPECT_FALSE(file_exists(dir.file(name + ".bak")));

    // A second run over the program's own output must find nothing more to gain and leave the
    // bytes alone.
    r = run_tersify({name}, dir.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find(name + " is already optimized."), std::string::npos) << r.err;
    EXPECT_EQ(read_file(dir.file(name)), optimized);
  }
  // Guards against a program that passes the checks above by leaving files alone: with 9 files, 9
  // / 2 is 4, so at least 5 must change.
  EXPECT_GT(shrunk, files.size() / 2);
}

TEST(PngSuite, CorruptFilesFailCleanlyAndStayAsTheyWere) {
  const auto files = suite_files(true);
  if (files.empty()) GTEST_SKIP() << "no PngSuite at " << suite;
  scratch_dir dir;
  std::vector<std::string> args;
  for (const std::string& name : files) {
    write_file(dir.file(name), read_file(suite + "/" + name));
    args.push_back(name);
  }
  // All in one run: each failure leaves the next file to be processed.
  const run_result r = run_tersify(args, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    // Cuts this file's part out of the shared log, so that an error line of another file can't
    // satisfy the check. The search for the next heading starts 3 characters on, past this
    // heading's own "** ". For the last file it finds nothing, and substr clamps the huge length
    // to the end of the text.
    const size_t at = r.err.find("** Processing: " + name + "\n");
    ASSERT_NE(at, std::string::npos);
    const size_t end = r.err.find("** ", at + 3);
    const std::string section = r.err.substr(at, end - at);
    EXPECT_NE(section.find("\nError: "), std::string::npos) << section;
    EXPECT_EQ(read_file(dir.file(name)), read_file(suite + "/" + name));
    EXPECT_FALSE(file_exists(dir.file(name + ".bak")));
  }
  // The total must equal the number of files, so each failure is counted once.
  EXPECT_NE(r.err.find(std::to_string(files.size()) + " error(s) have been encountered.\n"), std::string::npos);
}

}  // namespace

namespace {

TEST(PngSuite, SmallestIsLosslessAndNeverLargerThanTheDefault) {
  const auto files = suite_files(false);
  if (files.empty()) GTEST_SKIP() << "no PngSuite at " << suite;
  scratch_dir dir;
  size_t smaller = 0;
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const std::string original = read_file(suite + "/" + name);
    write_file(dir.file(name), original);
    // With -out a file that cannot be shrunk is copied, so both runs write.
    const run_result plain = run_tersify({"-out", "default.png", name}, dir.path);
    // Both runs write to names of their own, so the second reads the same input as the first.
    const run_result smallest = run_tersify({"-smallest", "-out", "smallest.png", name}, dir.path);
    ASSERT_EQ(plain.exit_code, 0) << plain.err;
    ASSERT_EQ(smallest.exit_code, 0) << smallest.err;
    const std::string expected = read_file(dir.file("default.png"));
    const std::string output = read_file(dir.file("smallest.png"));
    EXPECT_LE(output.size(), expected.size()) << smallest.err;
    EXPECT_LE(output.size(), original.size());
    if (output.size() < expected.size()) ++smaller;
    rgba_image before, after;
    std::string error;
    ASSERT_TRUE(decode_png(original, &before, &error)) << error;
    ASSERT_TRUE(decode_png(output, &after, &error)) << error;
    EXPECT_TRUE(before == after) << "pixels differ";
    // The output names are reused for every file; removing them keeps a result from being mistaken
    // for the next file's.
    std::remove(dir.file("default.png").c_str());
    std::remove(dir.file("smallest.png").c_str());
  }
  // Equal sizes pass for any single file, but at least one must be strictly smaller, or the option
  // would have shown no effect.
  EXPECT_GT(smaller, 0u);
}

}  // namespace
