// Reading the image from standard input ("-") and writing it to standard
// output ("-out -"): the bytes match the file-to-file run, the console stays
// on standard error, failures pass the input through, and no scratch file
// is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

// A grey gradient stored without compression: recompressing always gains.
// At 256x256 it is larger than a pipe's buffer.
std::string loose_png() {
  std::string raw;
  for (int y = 0; y < 256; ++y) {
    raw += '\0';
    for (int x = 0; x < 256; ++x) raw += static_cast<char>(x * 3 + y);
  }
  return png_signature() + png_ihdr(256, 256, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) + png_chunk("IEND", "");
}

std::string small_bmp() {
  bmp_header_fields fields;
  fields.width = 2;
  fields.height = 2;
  fields.bit_count = 24;
  return bmp_file(fields, "", std::string("\x00\x00\xff\x00\xff\x00\x00\x00\xff\x00\x00\x80\x80\x80\x00\x00", 16));
}

class Pipe : public ::testing::Test {
 protected:
  scratch_dir dir;
  std::string tmp = dir.file("tmp");  // TMPDIR of the program: must end empty
  void SetUp() override { std::filesystem::create_directory(tmp); }
  void TearDown() override { EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "scratch files left behind"; }

  run_result run(const std::vector<std::string>& args, const std::string* input = nullptr,
                 run_options options = run_options()) {
    options.env.push_back("TMPDIR=" + tmp);
    if (input != nullptr) {
      options.feed_input = true;
      options.input = *input;
    }
    return run_tersify(args, dir.path, options);
  }
};

// The pipe gives the same bytes as optimizing or converting the file in the
// directory, whose losslessness the pixels confirm.
TEST_F(Pipe, StandardInputToStandardOutputMatchesTheFileRun) {
  struct example {
    const char* name;
    std::string bytes;
    const char* file_output;
  };
  const example examples[] = {{"in.png", loose_png(), "in.png"}, {"in.bmp", small_bmp(), "in.png"}};
  for (const example& e : examples) {
    SCOPED_TRACE(e.name);
    write_file(dir.file(e.name), e.bytes);
    const run_result file_run = run({"-quiet", e.name});
    ASSERT_EQ(file_run.exit_code, 0) << file_run.err;
    const std::string expected = read_file(dir.file(e.file_output));

    const run_result piped = run({"-", "-out", "-"}, &e.bytes);
    EXPECT_EQ(piped.exit_code, 0) << piped.err;
    EXPECT_EQ(piped.out, expected);
    EXPECT_NE(piped.err.find("** Processing: (standard input)\n"), std::string::npos) << piped.err;
    EXPECT_NE(piped.err.find("\nOutput file: (standard output)\n"), std::string::npos) << piped.err;
    EXPECT_FALSE(file_exists(dir.file("-")));
    rgba_image original, result;
    if (std::string(e.name) == "in.png") {
      ASSERT_TRUE(decode_png(e.bytes, &original));
      ASSERT_TRUE(decode_png(piped.out, &result));
      EXPECT_TRUE(original == result) << "pixels differ";
    }
    std::filesystem::remove(dir.file(e.name));
    std::filesystem::remove(dir.file(e.file_output));
  }
}

// A lone "-" without -out also writes to standard output; an image that is
// already optimized comes out as it went in.
TEST_F(Pipe, AlreadyOptimizedInputComesOutUnchanged) {
  const std::string input = loose_png();
  const run_result first = run({"-quiet", "-"}, &input);
  ASSERT_EQ(first.exit_code, 0);
  ASSERT_LT(first.out.size(), input.size());
  const run_result second = run({"-"}, &first.out);
  EXPECT_EQ(second.exit_code, 0);
  EXPECT_EQ(second.out, first.out);
  EXPECT_NE(second.err.find("\n(standard input) is already optimized.\n"), std::string::npos) << second.err;
}

// An input that cannot be optimized fails with the usual message and exit
// code, and still reaches the pipe unchanged.
TEST_F(Pipe, UnreadableInputFailsAndPassesThrough) {
  const std::string input = "this is not an image\n";
  const run_result r = run({"-", "-out", "-"}, &input);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "** Processing: (standard input)\n"
            "Error: Unrecognized image file format\n"
            "\n"
            "** Status report\n"
            "1 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n");
  EXPECT_EQ(r.out, input);
}

// A reader that has gone away (`tersify - -out - | head -c 10`) makes the
// write fail: the run says so and fails instead of dying of SIGPIPE, and
// its scratch directory goes (the fixture checks TMPDIR). The input comes
// from the pipe and from a file; one that already failed says nothing more.
TEST_F(Pipe, ClosedStandardOutputFailsTheRunCleanly) {
  const std::string input = loose_png();
  write_file(dir.file("a.png"), input);
  run_options closed;
  closed.output_closed = true;
  const std::string failed = "not an image";
  struct closed_case {
    const char* what;
    std::vector<std::string> args;
    const std::string* input;
    std::string processing, error;
  };
  const std::vector<closed_case> cases = {
      {"standard input",
       {"-", "-out", "-"},
       &input,
       "(standard input)",
       "Can't write the standard output: Broken pipe"},
      {"a file", {"a.png", "-out", "-"}, nullptr, "a.png", "Can't write the standard output: Broken pipe"},
      {"an input that failed", {"-"}, &failed, "(standard input)", "Unrecognized image file format"},
  };
  for (const closed_case& c : cases) {
    SCOPED_TRACE(c.what);
    const run_result r = run(c.args, c.input, closed);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.err.find("** Processing: " + c.processing + "\n"), 0u) << r.err;
    const std::string end = "\nError: " + c.error +
                            "\n\n** Status report\n1 file(s) have been processed.\n1 error(s) have been encountered.\n";
    ASSERT_GE(r.err.size(), end.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - end.size()), end) << r.err;
    EXPECT_EQ(r.err.find("Error:"), r.err.rfind("Error:")) << r.err;
  }
  EXPECT_TRUE(read_file(dir.file("a.png")) == input);
}

TEST_F(Pipe, ImageDataIsNotWrittenToATerminal) {
  const std::string input = loose_png();
  run_options options;
  options.env.push_back("TMPDIR=" + tmp);
  options.feed_input = true;
  options.input = input;
  options.output_to_terminal = true;
  const run_result r = run_tersify({"-"}, dir.path, options);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "** Processing: (standard input)\n"
            "Error: Can't write image data to a terminal\n"
            "\n"
            "** Status report\n"
            "1 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n");
}

TEST_F(Pipe, SimulationWritesNothing) {
  const std::string input = loose_png();
  const run_result r = run({"-simulate", "-", "-out", "-"}, &input);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("No output: simulation mode."), std::string::npos) << r.err;
}

// A named file to standard output is left alone, with no backup; standard
// input to a named file writes that file and nothing on standard output.
TEST_F(Pipe, OneSideNamed) {
  const std::string png = loose_png();
  write_file(dir.file("a.png"), png);
  const run_result to_pipe = run({"-quiet", "a.png", "-out", "-"});
  EXPECT_EQ(to_pipe.exit_code, 0);
  EXPECT_EQ(read_file(dir.file("a.png")), png);
  EXPECT_FALSE(file_exists(dir.file("a.png.bak")));
  rgba_image original, result;
  ASSERT_TRUE(decode_png(png, &original));
  ASSERT_TRUE(decode_png(to_pipe.out, &result));
  EXPECT_TRUE(original == result);

  const run_result from_pipe = run({"-quiet", "-", "-out", "b.png"}, &png);
  EXPECT_EQ(from_pipe.exit_code, 0);
  EXPECT_EQ(from_pipe.out, "");
  EXPECT_EQ(read_file(dir.file("b.png")), to_pipe.out);
}

// A file really named "-" is reached as ./- and optimized in place.
TEST_F(Pipe, FileNamedDashIsReachedThroughItsPath) {
  const std::string png = loose_png();
  write_file(dir.file("-"), png);
  const run_result r = run({"-quiet", "./-"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  const std::string after = read_file(dir.file("-"));
  EXPECT_LT(after.size(), png.size());
  rgba_image original, result;
  ASSERT_TRUE(decode_png(png, &original));
  ASSERT_TRUE(decode_png(after, &result));
  EXPECT_TRUE(original == result);
}

TEST_F(Pipe, CommandLinesThatCannotWorkAreRefused) {
  write_file(dir.file("a.png"), loose_png());
  write_file(dir.file("b.png"), loose_png());
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"a.png", "b.png", "-out", "-"}, "The option -out requires one input file"},
      {{"-", "a.png"}, "Standard input (-) must be the only input file"},
      {{"-", "-"}, "Standard input (-) must be the only input file"},
      {{"-", "-dir", "out"}, "The option -dir cannot be used with standard input (-); use -out"},
  };
  const std::string input = loose_png();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const run_result r = run(c.args, &input);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, std::string("** Error: ") + c.message + "\n");
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(read_file(dir.file("a.png")), loose_png());
}

}  // namespace
