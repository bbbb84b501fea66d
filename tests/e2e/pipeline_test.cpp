// The program end to end on PNG files: what it prints, its exit code and
// what the file system holds afterwards. Every file written is decoded and
// compared with its input pixel by pixel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/same_pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

// An 8-bit grey image with 256 levels (nothing to reduce), stored without
// compression, so that recompressing it always gains.
std::vector<std::string> gradient_rows(uint32_t width, uint32_t height) {
  // Rows are bare pixel bytes, with no filter byte; stored_idat adds that. A pixel is the sum of
  // its coordinates modulo 256, so a row is the one above it shifted by one pixel, a regular
  // pattern that compresses very well.
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < height; ++y) {
    std::string row;
    for (uint32_t x = 0; x < width; ++x) row += static_cast<char>((x + y) & 0xFF);
    rows.push_back(row);
  }
  return rows;
}

// A row in a PNG data stream starts with its filter type, here 0 for no filtering. Compression
// level 0 leaves the bytes uncompressed: a 64x64 image gives 64 * 65 = 4160 raw bytes plus the
// zlib framing, which leaves the program plenty to gain.
std::string stored_idat(const std::vector<std::string>& rows) {
  std::string raw;
  for (const auto& row : rows) raw += '\0' + row;
  return zlib_compress(raw, 0);
}

// The two extra arguments take complete chunks, already framed by png_chunk, and may hold several
// in a row. They go right after IHDR and right before IEND, so a test can choose on which side of
// the image data its metadata or damage stands.
std::string loose_png(uint32_t size = 64, const std::string& before_idat = "", const std::string& after_idat = "") {
  return png_signature() + png_ihdr(size, size, 8, 0) + before_idat +
         png_chunk("IDAT", stored_idat(gradient_rows(size, size))) + after_idat + png_chunk("IEND", "");
}

// Counts the chunk contents alone, as the program's "IDAT size" lines do. The 12 bytes of length,
// type and CRC around a chunk are left out, so splitting the data into more chunks does not change
// this total.
uint64_t idat_bytes(const std::string& file) {
  uint64_t total = 0;
  for (const auto& c : png_chunks(file))
    if (c.type == "IDAT") total += c.data.size();
  return total;
}

// Types come back in file order with repeats kept, so comparing with a list checks presence, order
// and number of chunks at once.
std::vector<std::string> chunk_types(const std::string& file) {
  std::vector<std::string> types;
  for (const auto& c : png_chunks(file)) types.push_back(c.type);
  return types;
}

// The change line as the program phrases a decrease below 99.995%.
std::string decrease(uint64_t from, uint64_t to, bool ratio) {
  // The subtraction is unsigned, so the new size must not exceed the old one.
  const uint64_t d = from - to;
  std::string text = std::to_string(d) + (d == 1 ? " byte" : " bytes");
  if (ratio) {
    // The ratio is held in hundredths of a percent, rounded to the nearest. From 3 bytes to 1, d
    // is 2: 2 * 10000 / 3 + 0.5 is 6667.17, cut to 6667 and printed as 66.67%. The two-digit
    // padding keeps a remainder of 5 as .05.
    const unsigned r = static_cast<unsigned>(double(d) * 10000 / double(from) + 0.5);
    char buf[32];
    std::snprintf(buf, sizeof buf, " = %u.%02u%%", r / 100, r % 100);
    text += buf;
  }
  return text + " decrease";
}

// Keeps the nanoseconds: two writes within the same second would look equal if whole seconds were
// compared.
struct timespec mtime_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mtim;
}

// Googletest builds a new fixture for each test, so a test starts with its own scratch directory.
// The program gets that directory with its arguments, which is why the tests name files by
// relative names such as a.png and expect those same names in the messages.
class Pipeline : public ::testing::Test {
 protected:
  scratch_dir dir;
  // Returns the bytes it wrote, so a test still holds the original after the program has replaced
  // the file in place.
  std::string put(const std::string& name, const std::string& bytes) {
    write_file(dir.file(name), bytes);
    return bytes;
  }
  run_result run(const std::vector<std::string>& args, const run_options& options = run_options()) {
    return run_tersify(args, dir.path, options);
  }
  std::string contents(const std::string& name) { return read_file(dir.file(name)); }
};

// With -o1 a single trial is made, so the whole console text can be predicted. The expected sizes
// are taken from the input and from the file found on disk, so the printed numbers are checked
// against real results. The second run must then leave that file alone, down to its time stamp.
TEST_F(Pipeline, OptimizesInPlaceThenFindsTheFileAlreadyOptimized) {
  const std::string input = put("a.png", loose_png());
  run_result r = run({"-o1", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string output = contents("a.png");
  const uint64_t idat = idat_bytes(output);
  // The same line is expected twice: the sole trial is listed under "Trying" and is then also the
  // one selected.
  const std::string trial = "  zc = 9  zm = 8  zs = 1  f = 5\t\tIDAT size = " + std::to_string(idat) + "\n";
  EXPECT_EQ(console_view(r.err),
            "** Processing: a.png\n"
            "64x64 pixels, 8 bits/pixel, grayscale\n"
            "Input IDAT size = " +
                std::to_string(idat_bytes(input)) +
                " bytes\n"
                "Input file size = " +
                std::to_string(input.size()) +
                " bytes\n"
                "\nTrying:\n" +
                trial + "\nSelecting parameters:\n" + trial + "\nOutput IDAT size = " + std::to_string(idat) +
                " bytes (" + decrease(idat_bytes(input), idat, false) +
                ")"
                "\nOutput file size = " +
                std::to_string(output.size()) + " bytes (" + decrease(input.size(), output.size(), true) +
                ")\n"
                "\n");
  EXPECT_EQ(chunk_types(output), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  expect_same_pixels(input, output);
  EXPECT_FALSE(file_exists(dir.file("a.png.bak")));

  const struct timespec before = mtime_of(dir.file("a.png"));
  // A file system may stamp times from a clock that advances in steps of some milliseconds.
  // Waiting 20 ms makes sure that a second write would show as a different modification time.
  usleep(20000);
  r = run({"-o1", "a.png"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(console_view(r.err).find("\na.png is already optimized.\n\n"), std::string::npos) << r.err;
  EXPECT_TRUE(contents("a.png") == output);
  const struct timespec after = mtime_of(dir.file("a.png"));
  EXPECT_EQ(before.tv_sec, after.tv_sec);
  EXPECT_EQ(before.tv_nsec, after.tv_nsec);
}

// The runs depend on what the earlier ones left: the first creates a.png.bak, the second is
// refused because of it, and the third replaces it under -clobber.
TEST_F(Pipeline, BackupKeepsTheOriginalAndAStaleBackupRefusesTheRun) {
  const std::string input = put("a.png", loose_png());
  run_result r = run({"-backup", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contents("a.png.bak") == input);
  expect_same_pixels(input, contents("a.png"));

  // The backup name is taken: refused even before knowing whether a new
  // file would be written.
  put("a.png", input);
  r = run({"a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Can't back up the existing output file\n"), std::string::npos) << r.err;
  EXPECT_TRUE(contents("a.png") == input);

  // -clobber lifts the refusal over the occupied backup name. As -backup is not given this time,
  // no backup remains after the successful run, neither the stale one nor a new one.
  put("a.png.bak", "stale");
  r = run({"-clobber", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(file_exists(dir.file("a.png.bak")));
  expect_same_pixels(input, contents("a.png"));
}

// Four runs on the same output name: it is free, then taken and refused, then replaced with
// -backup, then replaced with -clobber. The input is never the file being replaced, so its content
// can serve for all of them.
TEST_F(Pipeline, SeparateOutputNeverReplacesWithoutPermission) {
  const std::string input = put("a.png", loose_png());
  run_result r = run({"-out", "b.png", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nOutput file: b.png\n"), std::string::npos);
  EXPECT_TRUE(contents("a.png") == input);
  const std::string first = contents("b.png");
  expect_same_pixels(input, first);

  // Text that is no image makes it plain whether the output was touched, and can be recognised
  // later in the backup.
  put("b.png", "older output");
  r = run({"-out", "b.png", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("The output file exists. Rerun Tersify with -backup enabled\n"
                       "Error: Can't overwrite the output file\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(contents("b.png"), "older output");

  r = run({"-out", "b.png", "-backup", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(contents("b.png.bak"), "older output");  // a replaced output is kept
  EXPECT_TRUE(contents("b.png") == first);

  // Both names are taken now. The backup changes from "older output" to the first result, so
  // -clobber let the run replace the old backup, and the replaced separate output was kept
  // although -backup was not given.
  r = run({"-out", "b.png", "-clobber", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(contents("b.png.bak") == first);
  EXPECT_TRUE(contents("b.png") == first);
}

TEST_F(Pipeline, AlreadyOptimizedFileIsCopiedToASeparateOutput) {
  // Several IDAT chunks of an already optimal encoding: the copy joins them.
  put("a.png", loose_png());
  // The first run produces the optimal encoding that the rest of the test starts from.
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  const std::string optimal = contents("a.png");
  std::string split = png_signature();
  for (const auto& c : png_chunks(optimal)) {
    if (c.type != "IDAT") {
      split += png_chunk(c.type, c.data);
      continue;
    }
    // Cuts the compressed stream into pieces of 16 bytes, the last one possibly shorter. A decoder
    // joins the contents of consecutive IDAT chunks, so the image stays the same while the file
    // grows by the framing of the added chunks.
    for (size_t at = 0; at < c.data.size(); at += 16) split += png_chunk("IDAT", c.data.substr(at, 16));
  }
  put("split.png", split);
  // Rounds up to the number of pieces and takes off the one chunk that was there before: 100 bytes
  // give 115 / 16 = 7 pieces, so 6 extra chunks. With 16 bytes or fewer nothing would be split,
  // which the next check rules out.
  const size_t extra_chunks = (idat_bytes(optimal) + 15) / 16 - 1;
  ASSERT_GE(extra_chunks, 1u) << "the pieces must really split the image data";

  run_result r = run({"-out", "copy.png", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\na.png is already optimized.\n\nOutput file: copy.png\n"), std::string::npos) << r.err;
  EXPECT_TRUE(contents("copy.png") == optimal);

  // -nz forbids recoding, so joining the chunks is the whole gain here. Each chunk that disappears
  // saves 12 bytes: 4 for the length, 4 for the type and 4 for the CRC.
  r = run({"-nz", "split.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::string joined = contents("split.png");
  EXPECT_EQ(joined, optimal);
  EXPECT_EQ(joined.size(), split.size() - 12 * extra_chunks);
}

// The directory out does not exist before the first run, which has to create it. In the second,
// the parent is absent as well; the program does not create it, and opening the output fails.
TEST_F(Pipeline, DirectoryOutputCreatesOneLevel) {
  const std::string input = put("a.png", loose_png());
  run_result r = run({"-dir", "out", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nOutput file: out/a.png\n"), std::string::npos) << r.err;
  expect_same_pixels(input, contents("out/a.png"));
  EXPECT_TRUE(contents("a.png") == input);

  // Nothing was made, so there is nothing to remove: no warning.
  r = run({"-dir", "missing/out", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(
      r.err.find("\nOutput file: missing/out/a.png\nError: Can't open the output file: No such file or directory\n"),
      std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
}

TEST_F(Pipeline, SimulationTouchesNothing) {
  const std::string input = put("a.png", loose_png());
  // This backup would make a real run refuse, as the backup test shows. A simulation writes
  // nothing, so it must go through in spite of it and leave it as it is.
  put("a.png.bak", "stale backup");
  const run_result r = run({"-simulate", "a.png"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nNo output: simulation mode.\n"), std::string::npos) << r.err;
  EXPECT_TRUE(contents("a.png") == input);
  EXPECT_EQ(contents("a.png.bak"), "stale backup");

  // It prints the sizes a real run prints, from the output it would write.
  const size_t sizes = r.err.find("\nOutput IDAT size = ");
  ASSERT_NE(sizes, std::string::npos) << r.err;
  // Cuts out the size lines, from the line break before "Output IDAT size" up to the one before
  // "No output", to compare them with those of a real run.
  const std::string simulated = r.err.substr(sizes, r.err.find("\nNo output") - sizes);
  // The real run needs the backup name to be free. Its input is still the original one, as checked
  // above, so both runs measure the same work.
  std::remove(dir.file("a.png.bak").c_str());
  const run_result real = run({"a.png"});
  ASSERT_EQ(real.exit_code, 0) << real.err;
  // The real run's text ends right after the sizes with one more line break, where the simulation
  // goes on with its own message.
  EXPECT_EQ(real.err.substr(real.err.find("\nOutput IDAT size = ")), simulated + "\n") << real.err;
  EXPECT_NE(simulated.find("\nOutput file size = " + std::to_string(contents("a.png").size()) + " bytes ("),
            std::string::npos)
      << simulated;
}

TEST_F(Pipeline, ForceAlwaysWritesAndNzRefusesWhatNeedsRecoding) {
  put("a.png", loose_png());
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  const std::string optimal = contents("a.png");
  // Without -force this file would be reported as already optimized and left alone. The pixels are
  // compared, not the bytes, since the new encoding need not be identical.
  run_result r = run({"-force", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("\nOutput file size = "), std::string::npos) << r.err;
  expect_same_pixels(optimal, contents("a.png"));

  // -i1 makes recoding the image data necessary and -nz forbids it. The program must fail on such
  // a contradiction and not silently drop one of the two options.
  r = run({"-nz", "-i1", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("IDAT recoding is necessary, but is disabled by the user.\nError: Can't continue\n"),
            std::string::npos)
      << r.err;
}

TEST_F(Pipeline, StripAllLeavesOnlyTheCoreChunks) {
  // The text chunks hold a keyword, a NUL and the text. The explicit lengths are needed because a
  // string built from the bare literal would end at the NUL: "Title\0x" has 7 bytes, not 5.
  const std::string input =
      put("a.png", loose_png(64, png_chunk("tEXt", std::string("Title\0x", 7)) + png_chunk("gAMA", be32(45455)),
                             png_chunk("tEXt", std::string("Comment\0y", 9))));
  const run_result r = run({"-strip", "all", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Stripping metadata...\n"), std::string::npos);
  EXPECT_EQ(chunk_types(contents("a.png")), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  expect_same_pixels(input, contents("a.png"));

  // An already optimal file whose only gain is its metadata: dropping the
  // chunks alone must force the new file.
  put("b.png", loose_png(64, png_chunk("tEXt", std::string("Title\0x", 7))));
  // This run brings the image data to its optimum but keeps the text chunk. The next one confirms
  // that nothing but the metadata is left to gain.
  ASSERT_EQ(run({"b.png"}).exit_code, 0);
  const std::string optimal = contents("b.png");
  ASSERT_NE(run({"b.png"}).err.find("b.png is already optimized."), std::string::npos);
  const run_result again = run({"-strip", "all", "b.png"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  EXPECT_NE(again.err.find("Stripping metadata...\n"), std::string::npos);
  EXPECT_EQ(again.err.find("already optimized"), std::string::npos) << again.err;
  EXPECT_EQ(chunk_types(contents("b.png")), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  // The saving is exactly the text chunk, 12 bytes of framing and 7 of data, so the image data has
  // kept its size.
  EXPECT_EQ(contents("b.png").size(), optimal.size() - 12 - 7);
  expect_same_pixels(optimal, contents("b.png"));
}

TEST_F(Pipeline, MetadataIsKeptInItsPlace) {
  // One chunk stands before the image data and one after it, to show that neither side is moved.
  // Seven bytes of 1 make a valid tIME: year 257, month 1, day 1, 01:01:01. An invalid date would
  // be reported as damage and the run refused.
  const std::string input = put(
      "a.png", loose_png(64, png_chunk("tEXt", std::string("Title\0x", 7)), png_chunk("tIME", std::string(7, '\1'))));
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  EXPECT_EQ(chunk_types(contents("a.png")), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "tIME", "IEND"}));
}

TEST_F(Pipeline, DigitalSignatureNeedsForce) {
  // The content is no real signature: the presence of the chunk is enough for the refusal. A
  // signature vouches for the exact bytes of a file, so it cannot survive a rewrite, and -force
  // erases it.
  const std::string input = put("a.png", loose_png(64, "", png_chunk("dSIG", "signature")));
  run_result r = run({"a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Digital signature found in input. Rerun Tersify with -force enabled.\n"
                       "Error: Can't optimize digitally-signed files\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(contents("a.png") == input);

  r = run({"-force", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Digital signature found in input. Erasing...\n"), std::string::npos);
  EXPECT_EQ(chunk_types(contents("a.png")), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  expect_same_pixels(input, contents("a.png"));
}

TEST_F(Pipeline, DamagedFileNeedsFix) {
  const std::string input = put("a.png", loose_png() + "trailing bytes");
  run_result r = run({"a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Warning: Extraneous data found after IEND\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"
                       "Error: Previous error(s) not fixed\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(contents("a.png") == input);

  r = run({"-fix", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Recoverable errors found in input. Fixing...\n"), std::string::npos);
  // A repaired error still counts as encountered, yet the exit code is 0.
  EXPECT_NE(r.err.find("1 error(s) have been encountered.\n1 erroneous file(s) have been fixed.\n"), std::string::npos)
      << r.err;
  // The reference is the image without the trailing bytes, built anew.
  expect_same_pixels(loose_png(), contents("a.png"));
}

TEST_F(Pipeline, DamagedFilesAreMeasuredByTheirRealSize) {
  const std::string whole = loose_png();
  struct size_case {
    const char* name;
    std::string file;
  };
  const std::vector<size_case> cases = {
      {"cut off inside its last IDAT", whole.substr(0, whole.size() - 12 - 100)},
      {"bytes after IEND", whole + "trailing bytes"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    put("a.png", c.file);
    const run_result r = run({"-fix", "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const uint64_t out_size = contents("a.png").size();
    EXPECT_NE(r.err.find("\nInput file size = " + std::to_string(c.file.size()) + " bytes\n"), std::string::npos)
        << r.err;
    // The decrease must start from the same real size as the line above. The helper needs the
    // output to be smaller, which holds because the input is stored without compression.
    EXPECT_NE(r.err.find("\nOutput file size = " + std::to_string(out_size) + " bytes (" +
                         decrease(c.file.size(), out_size, true) + ")\n"),
              std::string::npos)
        << r.err;
  }
}

TEST_F(Pipeline, TruncationInsideAMetadataChunkIsReportedAlone) {
  const std::string whole = loose_png(64, png_chunk("tEXt", std::string("Comment\0", 8) + std::string(100, 'c')));
  // The first 33 bytes are the signature (8) and IHDR (25), the next 8 the length and type of the
  // text chunk, and then come 50 of its 108 data bytes. No image data has been reached, so -fix
  // has nothing to save.
  const std::string input = put("a.png", whole.substr(0, 33 + 8 + 50));
  const run_result r = run({"-fix", "a.png"});
  EXPECT_EQ(r.exit_code, 1);
  // Comparing the whole text, not searching in it, proves that no warning about the incomplete
  // chunk comes before the error.
  EXPECT_EQ(r.err,
            "** Processing: a.png\n"
            "Error: Can't read the input file or unexpected end of file\n"
            "\n** Status report\n1 file(s) have been processed.\n1 error(s) have been encountered.\n");
  EXPECT_TRUE(contents("a.png") == input);
}

TEST_F(Pipeline, FixDropsAMetadataChunkThatFailedItsCrc) {
  const std::string kept = std::string("Title\0kept", 10);
  // A damaged and a sound tEXt stand side by side, so dropping chunks by their type would lose the
  // good one. The zTXt is well formed apart from its CRC (keyword, NUL, method 0, zlib stream) and
  // shows that chunks after the image data are checked too.
  const std::string input =
      put("a.png", loose_png(64, png_chunk("tEXt", std::string("Comment\0damaged", 15), true) + png_chunk("tEXt", kept),
                             png_chunk("zTXt", std::string("Note\0\0", 6) + zlib_compress("damaged too"), true)));
  run_result r = run({"a.png"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(contents("a.png") == input);

  r = run({"-fix", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Warning: tEXt: CRC error\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Warning: zTXt: CRC error\n"), std::string::npos) << r.err;
  const std::string output = contents("a.png");
  EXPECT_EQ(chunk_types(output), (std::vector<std::string>{"IHDR", "tEXt", "IDAT", "IEND"}));
  for (const png_chunk_view& chunk : png_chunks(output)) {
    EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    if (chunk.type == "tEXt") {
      EXPECT_EQ(chunk.data, kept);
    }
  }
  expect_same_pixels(input, output);
}

// A critical chunk the program does not know may change how the image is
// to be read: the file is refused, wherever the chunk stands and whatever
// the options, and left as it was.
TEST_F(Pipeline, UnknownCriticalChunkIsRefusedWhateverTheOptions) {
  // In PNG an uppercase first letter marks a chunk as critical: a decoder that does not know it
  // must not go on as if it were absent. A lowercase one would make it ancillary.
  const std::string chunk = png_chunk("ABCD", "unknown");
  const std::vector<std::pair<const char*, std::string>> files = {{"before the image data", loose_png(64, chunk)},
                                                                  {"after the image data", loose_png(64, "", chunk)}};
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"-fix"}, {"-fix", "-force"}, {"-nz"}, {"-o0"}, {"-strip", "all", "-fix"}, {"-snip", "-nx"}};
  for (const auto& file : files) {
    // Taken by value, since the file name is appended to the options.
    for (std::vector<std::string> args : option_sets) {
      SCOPED_TRACE(std::string(file.first) + " with " + std::to_string(args.size()) + " option words");
      const std::string input = put("a.png", file.second);
      args.push_back("a.png");
      const run_result r = run(args);
      EXPECT_EQ(r.exit_code, 1);
      EXPECT_EQ(r.err,
                "** Processing: a.png\n"
                "Error: Unknown critical chunk ABCD\n"
                "\n** Status report\n1 file(s) have been processed.\n1 error(s) have been encountered.\n");
      EXPECT_TRUE(contents("a.png") == input);
      // The refusal must come without leaving a backup or a temporary file.
      EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.png"});
    }
  }
}

// Ancillary chunks whose contents or place break the format's rules are
// damage, like a chunk with a wrong CRC: each is named, the file is refused
// without -fix, and -fix drops them and writes the file anew, keeping the
// valid chunks and every pixel. The repaired file then passes unwarned.
TEST_F(Pipeline, ChunksThatBreakTheFormatsRulesAreDamage) {
  const std::string kept = std::string("Title\0kept", 10);
  // A string made of one NUL is needed for joining: appending the literal "\0" would add nothing,
  // as it ends at once.
  const std::string nul(1, '\0');
  // Apart from the sound tEXt, each chunk breaks one rule: month 255, gamma 0, unit 5 where 0 and
  // 1 are defined, sample depth 7 where 8 or 16 is allowed, a white point of 0, 0, and a colour
  // profile after the image data. Their CRCs are right, so the content or the place has to be what
  // is noticed.
  const std::string grey =
      loose_png(64,
                png_chunk("tIME", be16(2026) + std::string("\xff\x01\x00\x00\x00", 5)) + png_chunk("gAMA", be32(0)) +
                    png_chunk("tEXt", kept) + png_chunk("pHYs", be32(1) + be32(1) + std::string(1, '\x05')) +
                    png_chunk("sPLT", "p" + nul + std::string(1, '\x07') + std::string(6, 'x')) +
                    png_chunk("cHRM", std::string(8, '\0') + std::string(24, '\x01')),
                png_chunk("iCCP", "icc" + nul + nul + zlib_compress("profile")));
  std::vector<std::string> palette_rows(16, std::string(16, '\x01'));
  // The other pixels use entry 1. This one uses entry 0, so both colours of the palette occur in
  // the image.
  palette_rows[3][5] = 0;
  // The profile stands before the image data but after PLTE, which it must precede. This is
  // another way to be out of place than in the grey file.
  const std::string palette =
      make_png(16, 16, 8, 3, palette_rows,
               png_chunk("PLTE", std::string("\x10\x20\x30\x40\x50\x60", 6)) +
                   png_chunk("iCCP", "icc" + nul + nul + zlib_compress("profile")) + png_chunk("tEXt", kept));
  struct damage_case {
    const char* name;
    std::string file;
    std::string warnings;
  };
  const std::vector<damage_case> cases = {
      {"grey", grey,
       "Warning: tIME: invalid month\nWarning: gAMA: invalid gamma\nWarning: pHYs: invalid unit\n"
       "Warning: sPLT: invalid sample depth\nWarning: cHRM: invalid white point\nWarning: iCCP: out of place\n"},
      {"palette", palette, "Warning: iCCP: out of place\n"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string input = put("a.png", c.file);
    run_result r = run({"a.png"});
    EXPECT_EQ(r.exit_code, 1);
    // Position 0 means that the text starts this way: the warnings come first, in file order, with
    // nothing between them.
    EXPECT_EQ(r.err.find("** Processing: a.png\n" + c.warnings), 0u) << r.err;
    EXPECT_NE(r.err.find("Recoverable errors found in input. Rerun Tersify with -fix enabled.\n"
                         "Error: Previous error(s) not fixed\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(contents("a.png") == input);

    r = run({"-fix", "a.png"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("** Processing: a.png\n" + c.warnings), 0u) << r.err;
    EXPECT_NE(r.err.find("Recoverable errors found in input. Fixing...\n"), std::string::npos) << r.err;
    const std::string output = contents("a.png");
    std::vector<std::string> metadata;
    for (const png_chunk_view& chunk : png_chunks(output)) {
      EXPECT_TRUE(chunk.crc_ok) << chunk.type;
      // What remains after leaving out the chunks that make up the image is metadata. Type and
      // content are joined, so the comparison below finds a lost chunk, a surviving damaged one
      // and altered text alike.
      if (chunk.type != "IHDR" && chunk.type != "PLTE" && chunk.type != "tRNS" && chunk.type != "IDAT" &&
          chunk.type != "IEND")
        metadata.push_back(chunk.type + ":" + chunk.data);
    }
    EXPECT_EQ(metadata, std::vector<std::string>{"tEXt:" + kept});
    expect_same_pixels(input, output);

    r = run({"a.png"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err.find("Warning"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a.png is already optimized."), std::string::npos) << r.err;
  }
}

TEST_F(Pipeline, AnimatedPngKeepsItsFramesUnlessSnipped) {
  // acTL announces 2 frames and 0 plays, which means endless looping. The first fcTL stands before
  // IDAT, making the main image the first frame; the second one and fdAT form the other frame. The
  // checks look at the order of the chunks, not at the frames' contents.
  const std::string before = png_chunk("acTL", be32(2) + be32(0)) + png_chunk("fcTL", std::string(26, '\0'));
  const std::string after = png_chunk("fcTL", std::string(26, '\1')) + png_chunk("fdAT", be32(2) + "frame");
  const std::string input = put("a.png", loose_png(64, before, after));
  run_result r = run({"a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Importing APNG\n"), std::string::npos) << r.err;
  EXPECT_EQ(chunk_types(contents("a.png")),
            (std::vector<std::string>{"IHDR", "acTL", "fcTL", "IDAT", "fcTL", "fdAT", "IEND"}));

  // The first run replaced the file, so the animation is put back before snipping it.
  put("a.png", input);
  r = run({"-snip", "a.png"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("Importing APNG; snipping...\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 multi-image file(s) have been snipped.\n"), std::string::npos) << r.err;
  EXPECT_EQ(chunk_types(contents("a.png")), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  expect_same_pixels(input, contents("a.png"));
}

// The output reaches the disk before it takes the name, and the rename
// reaches it after: the file is synced, then renamed (its backup linked
// just before), then its directory is synced. A preloaded shim records the
// calls in their order.
TEST_F(Pipeline, OutputIsSyncedBeforeItsRenameAndItsDirectoryAfter) {
  struct sync_case {
    std::vector<std::string> args;
    std::vector<std::string> calls;
  };
  const std::vector<sync_case> cases = {
      {{"a.png"}, {"fsync .a.png.TMP", "rename .a.png.TMP a.png", "fsync ."}},
      {{"-backup", "a.png"}, {"fsync .a.png.TMP", "link a.png a.png.bak", "rename .a.png.TMP a.png", "fsync ."}},
      {{"-dir", "out", "a.png"}, {"fsync out/.a.png.TMP", "rename out/.a.png.TMP out/a.png", "fsync out"}},
  };
  for (const sync_case& c : cases) {
    SCOPED_TRACE(c.args.front());
    // The cases share one directory. A backup or an out directory left from the case before would
    // change the calls that are recorded.
    for (const std::string& name : list_dir(dir.path)) std::filesystem::remove_all(dir.file(name));
    const std::string input = put("a.png", loose_png());
    // The log lies beside the scratch directory, not in it, so that it does not mix with the files
    // under test. For the same reason it is removed explicitly here and after reading.
    const std::string log = dir.path + ".calls";
    std::remove(log.c_str());
    run_options options;
    options.preload = TERSIFY_SYNC_ORDER_LIBRARY;
    options.env.push_back("TERSIFY_SYNC_LOG=" + log);
    const run_result r = run(c.args, options);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::string> calls;
    std::istringstream lines(read_file(log));
    std::remove(log.c_str());
    for (std::string line; std::getline(lines, line);) {
      // Names relative to the directory; the random part of a temporary
      // name left out.
      for (size_t at; (at = line.find(dir.path + "/")) != std::string::npos;) line.erase(at, dir.path.size() + 1);
      // The directory's own path has no slash after it, so the loop above leaves it. At the end of
      // a line it becomes a dot, as in "fsync .".
      if (line.size() >= dir.path.size() && line.compare(line.size() - dir.path.size(), dir.path.size(), dir.path) == 0)
        line.replace(line.size() - dir.path.size(), dir.path.size(), ".");
      // For example, .a.png.Ab12Cd.tersify-tmp becomes .a.png.TMP.
      line = std::regex_replace(line, std::regex("\\.[A-Za-z0-9]{6}\\.tersify-tmp"), ".TMP");
      calls.push_back(line);
    }
    EXPECT_EQ(calls, c.calls);
    const std::string output = read_file(dir.file(c.args.front() == "-dir" ? "out/a.png" : "a.png"));
    EXPECT_LT(output.size(), input.size());
    expect_same_pixels(input, output);
  }
}

TEST_F(Pipeline, PreserveKeepsTheModificationTime) {
  put("a.png", loose_png());
  put("b.png", loose_png());
  // utimensat takes the access time first, then the modification time. The odd nanoseconds show
  // whether the program restores the full precision or whole seconds only.
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 123456789}};
  utimensat(AT_FDCWD, dir.file("a.png").c_str(), past, 0);
  utimensat(AT_FDCWD, dir.file("b.png").c_str(), past, 0);
  ASSERT_EQ(run({"-preserve", "a.png"}).exit_code, 0);
  ASSERT_EQ(run({"b.png"}).exit_code, 0);
  EXPECT_EQ(mtime_of(dir.file("a.png")).tv_sec, 1000000000);
  EXPECT_EQ(mtime_of(dir.file("a.png")).tv_nsec, 123456789);
  // The file without -preserve is the control: its time must have moved on, so the kept time of
  // a.png is due to the option.
  EXPECT_NE(mtime_of(dir.file("b.png")).tv_sec, 1000000000);
}

TEST_F(Pipeline, PrivateFileStaysPrivate) {
  put("a.png", loose_png());
  // The output is a new file that takes over the old name, so it does not inherit the old
  // permissions by itself. Common defaults would make it readable by others.
  chmod(dir.file("a.png").c_str(), 0600);
  ASSERT_EQ(run({"a.png"}).exit_code, 0);
  struct stat st {};
  stat(dir.file("a.png").c_str(), &st);
  // The mask keeps the permission bits, including setuid, setgid and sticky, and drops the file
  // type.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A full device and a refused output: the original survives byte for byte.
TEST_F(Pipeline, FailedWritesRestoreTheOriginal) {
  // Noise: its encoding stays large, so the device fills inside it.
  std::vector<std::string> rows;
  uint32_t seed = 12345;
  for (int y = 0; y < 512; ++y) {
    std::string row;
    // A linear congruential generator with a fixed seed gives the same noise on each run. Its top
    // byte is used because the low bits of such a generator repeat after short periods.
    for (int x = 0; x < 512; ++x) row += static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
    rows.push_back(row);
  }
  const std::string input = put("big.png", png_signature() + png_ihdr(512, 512, 8, 0) +
                                               png_chunk("IDAT", stored_idat(rows)) + png_chunk("IEND", ""));

  // A small output stays in the stream's buffer until the IDAT length is
  // rewritten: the failure then shows while finishing the IDAT.
  const std::string small = put("small.png", loose_png(64));

  struct fault {
    const char* what;
    std::vector<std::string> args;
    run_options options;
    const char* message;
  };
  run_options in_the_idat, after_the_header, refused;
  in_the_idat.file_size_limit = 20000;        // well inside the image data
  after_the_header.file_size_limit = 33 + 8;  // the header fits, the IDAT does not
  refused.fail_create = ".png";
  const fault faults[] = {
      {"file too large in the IDAT",
       {"-force", "big.png"},
       in_the_idat,
       "Error: Can't write the output file: File too large\n"},
      {"file too large after the header",
       {"-force", "big.png"},
       after_the_header,
       "Error: Can't write the output file: File too large\n"},
      {"file too large, no size known",
       {"-o1", "-force", "small.png"},
       after_the_header,
       "Error: Can't finalize IDAT: File too large\n"},
      {"output cannot be created",
       {"-force", "big.png"},
       refused,
       "Error: Can't create a temporary file beside the input file: Permission denied\n"},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    const run_result r = run(f.args, f.options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning: Can't recover"), std::string::npos) << r.err;
    // Both files are checked after each fault, although a run names one of them; the other must be
    // left alone too.
    EXPECT_TRUE(contents("big.png") == input);
    EXPECT_TRUE(contents("small.png") == small);
    EXPECT_FALSE(file_exists(dir.file("big.png.bak")));
    EXPECT_FALSE(file_exists(dir.file("small.png.bak")));
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"big.png", "small.png"}));  // no temporary file either
  }
}

// Where hard links cannot be made, the old file is moved to the backup name
// before the output takes its name; when that rename then fails, the old
// file is moved back under its own name, with nothing left beside it.
TEST_F(Pipeline, AMovedBackupComesBackWhenTheOutputCannotTakeItsName) {
  struct fault {
    const char* what;
    std::vector<std::string> args;
    const char* failing_name;
    const char* message;
  };
  const fault faults[] = {
      {"in place", {"-backup", "a.png"}, "a.png", "Error: Can't replace the input file: "},
      {"an existing separate output",
       {"-clobber", "-out", "o.png", "a.png"},
       "o.png",
       "Error: Can't replace the output file: "},
  };
  for (const fault& f : faults) {
    SCOPED_TRACE(f.what);
    // Both files are written anew for each case, because the run without the fault at the end
    // replaces one of them. Their sizes differ, 64 and 32 pixels, so the two cannot be mistaken
    // for each other in the checks.
    const std::string input = put("a.png", loose_png(64));
    const std::string old_output = put("o.png", loose_png(32));
    run_options options;
    options.preload = TERSIFY_FAULT_LIBRARY;
    // Both faults are needed: the failing link forces the move to the backup name, and the failing
    // placement of the output then calls for moving it back.
    options.env = {"TERSIFY_FAIL_LINK=1", std::string("TERSIFY_FAIL_PLACE=") + f.failing_name};
    const run_result r = run(f.args, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
    EXPECT_TRUE(contents("a.png") == input);
    EXPECT_TRUE(contents("o.png") == old_output);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.png", "o.png"}));  // no backup, no temporary file
    // Without the fault the same run succeeds: the shim, not the run, failed it.
    const run_result clean = run(f.args);
    EXPECT_EQ(clean.exit_code, 0) << clean.err;
    // Picks the old content of the file the case replaces, by the first letter of its name. That
    // file must have changed now.
    EXPECT_FALSE(contents(f.failing_name) == (f.failing_name[0] == 'a' ? input : old_output));
    // The backups made by the successful run would occupy their names and show up in the next
    // case's directory listing.
    for (const char* name : {"a.png.bak", "o.png.bak"}) std::remove(dir.file(name).c_str());
  }
}

TEST_F(Pipeline, ReadOnlyDirectoryRefusesTheTemporaryFile) {
  const std::string input = put("a.png", loose_png());
  // Root ignores permissions: then the program runs as the user nobody,
  // from a copy that nobody can reach wherever the checkout lies.
  scratch_dir bin;
  const run_options nobody = unprivileged_options(bin.path);
  if (nobody.as_nobody) {
    // The other user must be able to enter the directory, or the probe would fail for a reason
    // that has nothing to do with the test.
    chmod(dir.path.c_str(), 0755);
    const run_result probe = run({"-v"}, nobody);
    if (probe.exit_code != 0) GTEST_SKIP() << "the user nobody cannot run a copy of the program";
  }
  // Creating a file needs write permission on its directory, which is taken away, while the image
  // itself is made writable by everyone. The refusal can then come only from the directory.
  chmod(dir.path.c_str(), 0555);
  chmod(dir.file("a.png").c_str(), 0666);
  const run_result r = run({"a.png"}, nobody);
  // Restored right after the run, before the checks, so that the directory can be cleaned up
  // whatever they find.
  chmod(dir.path.c_str(), 0755);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Error: Can't create a temporary file beside the input file: Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(contents("a.png") == input);
}

// In a sticky directory another user's file cannot be replaced, though new
// files can be made beside it: the finished output cannot take the name.
TEST_F(Pipeline, ANameThatCannotBeReplacedKeepsTheInput) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file and the run different owners";
  // The run as the user nobody, from a copy that nobody can reach wherever
  // the checkout lies.
  scratch_dir bin;
  const run_options nobody = unprivileged_options(bin.path);
  chmod(dir.path.c_str(), 0755);
  if (run({"-v"}, nobody).exit_code != 0) GTEST_SKIP() << "the user nobody cannot run a copy of the program";
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-backup" : "in place");
    const std::string input = put("a.png", loose_png());
    // The run needs to read the file, and write permission matters for the backup: Linux can be
    // set to refuse a hard link to another user's file unless the caller may both read and write
    // it.
    chmod(dir.file("a.png").c_str(), 0666);
    // World-writable with the sticky bit: anyone may create files here, but a name can be removed
    // or replaced only by the owner of the file or of the directory, or by root. So the temporary
    // file succeeds and the final rename fails.
    chmod(dir.path.c_str(), 01777);
    const run_result r =
        run(keep ? std::vector<std::string>{"-backup", "a.png"} : std::vector<std::string>{"a.png"}, nobody);
    chmod(dir.path.c_str(), 0755);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("Error: Can't replace the input file: Operation not permitted\n"), std::string::npos) << r.err;
    EXPECT_TRUE(contents("a.png") == input);
    // The backup link the run made belongs to the other user's file, so in
    // this directory it cannot take it back, and says so.
    const bool backup_left = file_exists(dir.file("a.png.bak"));
    EXPECT_EQ(r.err.find("Warning: Can't remove the backup file: Operation not permitted\n") != std::string::npos,
              backup_left)
        << r.err;
    if (backup_left) {
      EXPECT_TRUE(contents("a.png.bak") == input);
    }
    // Root may remove what the run could not. This frees the backup name for the next round, and
    // the listing below then shows whether a temporary file was left.
    unlink(dir.file("a.png.bak").c_str());
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"a.png"});
  }
}

}  // namespace
