// -report and -terse end to end: the JSON line of every file, read back by
// the tests' own reader, and the terse lines, checked against what the full
// transcript says of the same files; the progress line on a terminal.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/json.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

namespace {

// A 32x32 grey gradient stored uncompressed, so that recompressing gains;
// `damaged` gives it a tEXt chunk with a wrong CRC (a warning, and -fix).
std::string gradient_png(bool damaged = false) {
  // Each row is a filter byte of zero and 32 pixels, 33 * 32 = 1056 bytes in total. The values
  // wrap at 256: in row 8 the last pixel is 31 * 8 + 8 = 256, stored as 0.
  std::string raw;
  for (int y = 0; y < 32; ++y) {
    raw += '\0';
    for (int x = 0; x < 32; ++x) raw += static_cast<char>(x * 8 + y);
  }
  return png_signature() + png_ihdr(32, 32, 8, 0) +
         (damaged ? png_chunk("tEXt", std::string("Title\0x", 7), true) : std::string()) +
         png_chunk("IDAT", zlib_compress(raw, 0)) + png_chunk("IEND", "");
}

// A name with a quote, a backslash, a line break and a byte that is not UTF-8.
const std::string odd_name = "q\"b\\s\nn\xe9.png";
// The same name as a JSON reader gives it back: the byte read as Latin-1.
const std::string odd_name_read = "q\"b\\s\nn\xc3\xa9.png";

// The tests share one set of five files that covers the different outcomes. The program rewrites
// its inputs in place, so a test that runs it again calls put_files first to get the same starting
// point.
class FileReports : public ::testing::Test {
 protected:
  scratch_dir dir;

  // good.png (written), kept.png (already optimized), damaged.png (a
  // warning; written with -fix), the odd name, and missing.png (failed).
  std::vector<std::string> put_files() {
    write_file(dir.file("kept.png"), gradient_png());
    // One run brings kept.png to its final form, so that the run under test finds nothing to gain.
    // This is an expectation because GoogleTest's fatal assertions cannot be used in a function
    // that returns a value.
    EXPECT_EQ(run_tersify({"kept.png"}, dir.path).exit_code, 0);
    write_file(dir.file("good.png"), gradient_png());
    write_file(dir.file("damaged.png"), gradient_png(true));
    write_file(dir.file(odd_name), gradient_png());
    // The order matters: the tests pass the list to the program as it is and pick report lines by
    // position, from good.png at 0 to missing.png at 4. The last one is deliberately not written.
    return {"good.png", "kept.png", "damaged.png", odd_name, "missing.png"};
  }
  std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& files) {
    // The options come first and the files after them. The vector is taken by value, so the
    // caller's list of files is not changed.
    args.insert(args.end(), files.begin(), files.end());
    return args;
  }
};

// Turns a report into one value per line. A line that does not parse is recorded as a failure but
// still added, so the positions of the later lines and the count stay meaningful.
std::vector<json_value> read_report(const std::string& text) {
  std::vector<json_value> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    json_value value;
    std::string error;
    EXPECT_TRUE(parse_json(line, &value, &error)) << error << " in " << line;
    lines.push_back(value);
  }
  // getline accepts a last line without a line break, so the ending has to be checked separately.
  // An empty report is allowed here, and the callers check the number of lines.
  EXPECT_TRUE(text.empty() || text.back() == '\n');
  return lines;
}

// What the full transcript says of each file: its warnings, its error
// line, and the change on its output file size line.
struct transcript_facts {
  // A file without an output size line keeps an empty change and a size of 0, as a failed file
  // does.
  std::vector<std::string> warnings;
  std::string error, change;
  uint64_t output_size = 0;
};
// Reads the transcript line by line, and each fact goes to the file named by the latest Processing
// line. The reports can then be checked against the program's own wording instead of fixed sizes
// and messages.
std::map<std::string, transcript_facts> facts_of(const std::string& transcript) {
  std::map<std::string, transcript_facts> facts;
  std::string current;
  const std::string processing = "** Processing: ";
  for (size_t at = 0; at < transcript.size();) {
    size_t end = transcript.find('\n', at);
    if (end == std::string::npos) end = transcript.size();
    const std::string line = transcript.substr(at, end - at);
    // If the last line has no line break, end is the length of the text, and this step moves past
    // it and ends the loop.
    at = end + 1;
    if (line.compare(0, processing.size(), processing) == 0) {
      current = line.substr(processing.size());
      if (current == "q\"b\\s") {  // the odd name's line break
        current = odd_name;
        // The name contains a line break, so its Processing line is split in two. The search
        // starts at the second half, n and the rest, and skips it so that it is not read as a line
        // of its own.
        at = transcript.find('\n', at) + 1;
      }
      // Creates the entry even if nothing else is said about the file, so that a later at() on a
      // file without warnings does not throw.
      facts[current];
    } else if (line.compare(0, 9, "Warning: ") == 0) {
      facts[current].warnings.push_back(line.substr(9));
    } else if (line.compare(0, 7, "Error: ") == 0) {
      facts[current].error = line.substr(7);
    } else {
      std::smatch m;
      if (std::regex_match(line, m, std::regex("Output file size = (\\d+) bytes \\((.*)\\)"))) {
        facts[current].output_size = std::stoull(m[1]);
        facts[current].change = m[2];
      }
    }
  }
  return facts;
}

TEST_F(FileReports, EveryFileHasAJsonLineThatReadsBack) {
  const std::vector<std::string> files = put_files();
  // Kept from before the runs, because good.png is overwritten and the pixel comparison needs the
  // original.
  const std::string good_input = read_file(dir.file("good.png"));
  const std::string kept_size = std::to_string(read_file(dir.file("kept.png")).size());
  std::string first_report;
  for (const char* threads : {"-j1", "-j3"}) {
    SCOPED_TRACE(threads);
    put_files();
    const run_result r = run_tersify(with({threads, "-fix", "-report", "run.jsonl"}, files), dir.path);
    EXPECT_EQ(r.exit_code, 1);  // missing.png
    const std::string report = read_file(dir.file("run.jsonl"));
    // The first round compares the report with itself. The second requires -j3 to give the same
    // bytes as -j1, so the order of the lines cannot depend on which file finishes first.
    if (first_report.empty()) first_report = report;
    EXPECT_EQ(report, first_report);  // whatever the threads
    const std::vector<json_value> lines = read_report(report);
    ASSERT_EQ(lines.size(), files.size()) << report;
    const std::map<std::string, transcript_facts> facts = facts_of(r.err);

    const json_value& good = lines[0];
    EXPECT_EQ(good["name"].text, "good.png");
    EXPECT_EQ(good["output"].text, "good.png");
    EXPECT_EQ(good["format"].text, "PNG");
    EXPECT_EQ(good["input_size"].value, double(good_input.size()));
    EXPECT_EQ(good["output_size"].value, double(read_file(dir.file("good.png")).size()));
    EXPECT_EQ(good["status"].text, "written");
    // The kind is checked as well as the emptiness, so that a null in place of an empty list does
    // not pass.
    EXPECT_EQ(good["warnings"].kind, json_value::array);
    EXPECT_TRUE(good["warnings"].items.empty());
    EXPECT_EQ(good["error"].kind, json_value::null);
    expect_same_pixels(good_input, read_file(dir.file("good.png")));

    const json_value& kept = lines[1];
    EXPECT_EQ(kept["status"].text, "kept");
    EXPECT_EQ(kept["output"].text, "kept.png");
    EXPECT_EQ(kept["input_size"].value, std::stod(kept_size));
    EXPECT_EQ(kept["output_size"].value, std::stod(kept_size));

    const json_value& damaged = lines[2];
    EXPECT_EQ(damaged["status"].text, "written");
    // The counts must agree before the loop uses one index for both lists. The next assertion
    // makes sure that the wrong CRC really led to a warning, since two empty lists would agree as
    // well.
    ASSERT_EQ(damaged["warnings"].items.size(), facts.at("damaged.png").warnings.size());
    ASSERT_FALSE(damaged["warnings"].items.empty());
    for (size_t i = 0; i < damaged["warnings"].items.size(); ++i)
      EXPECT_EQ(damaged["warnings"].items[i].text, facts.at("damaged.png").warnings[i]);

    const json_value& odd = lines[3];
    EXPECT_EQ(odd["name"].text, odd_name_read);
    EXPECT_EQ(odd["output"].text, odd_name_read);
    EXPECT_EQ(odd["status"].text, "written");
    EXPECT_NE(report.find("\"q\\\"b\\\\s\\nn\\u00e9.png\""), std::string::npos) << report;

    const json_value& missing = lines[4];
    EXPECT_EQ(missing["name"].text, "missing.png");
    EXPECT_EQ(missing["status"].text, "failed");
    EXPECT_EQ(missing["error"].text, facts.at("missing.png").error);
    EXPECT_EQ(missing["error"].text.compare(0, 25, "Can't open the input file"), 0);
    // For a file that could not be opened these fields must be null, not zero or empty, so that a
    // reader of the report can tell unknown from a real value.
    for (const char* unknown : {"output", "format", "input_size", "output_size"})
      EXPECT_EQ(missing[unknown].kind, json_value::null) << unknown;
  }
}

TEST_F(FileReports, TheTranscriptStaysAsItIsAndAReportCanGoToStandardOutput) {
  const std::vector<std::string> files = put_files();
  const run_result plain = run_tersify(with({"-fix"}, files), dir.path);
  // The first run rewrote the files, and without a fresh set the second would describe them as
  // already optimized.
  put_files();
  const run_result reported = run_tersify(with({"-fix", "-report", "-"}, files), dir.path);
  EXPECT_EQ(reported.exit_code, plain.exit_code);
  EXPECT_EQ(console_view(reported.err), console_view(plain.err));
  // Standard output must hold the report and nothing else, because any other line would fail to
  // parse or change the count.
  EXPECT_EQ(read_report(reported.out).size(), files.size()) << reported.out;

  // -quiet silences the transcript, not the report.
  put_files();
  const run_result quiet = run_tersify(with({"-fix", "-quiet", "-report", "-"}, files), dir.path);
  EXPECT_EQ(quiet.err, "");
  EXPECT_EQ(read_report(quiet.out).size(), files.size());
}

TEST_F(FileReports, ASimulatedFileReportsTheSizeItWouldHave) {
  write_file(dir.file("a.png"), gradient_png());
  const run_result r = run_tersify({"-simulate", "-report", "-", "a.png"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<json_value> lines = read_report(r.out);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["status"].text, "simulated");
  // The untouched input has to be checked before the real run below overwrites it. That run then
  // supplies the actual size to compare with the simulated one.
  EXPECT_EQ(read_file(dir.file("a.png")), gradient_png());
  ASSERT_EQ(run_tersify({"a.png"}, dir.path).exit_code, 0);
  EXPECT_EQ(lines[0]["output_size"].value, double(read_file(dir.file("a.png")).size()));
}

TEST_F(FileReports, BadReportNamesAreRefusedBeforeAnyFileIsTouched) {
  write_file(dir.file("a.png"), gradient_png());
  // In the first case the name after -report was forgotten, so the first image is taken for it.
  // The rule about the extension keeps that image from being overwritten by the report.
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"-report", "a.png", "b.png"},
       "** Error: To prevent accidental data corruption, the report file name must end with \".jsonl\" or "
       "\".json\"\n"},
      {{"-report", "-", "-out", "-", "a.png"},
       "** Error: The options -out - and -report - cannot both write to standard output\n"},
      {{"-report", "no/such/dir/r.jsonl", "a.png"}, "** Error: Can't open the report file: no/such/dir/r.jsonl\n"},
      {{"-report", "a.json", "-report", "b.json", "a.png"}, "** Error: Multiple report file names are not permitted\n"},
      {{"-report", "", "a.png"}, "** Error: Missing argument for option -report\n"},
      {{"-re", "a.json", "a.png"}, "** Error: Unrecognized option: -re\n"},
  };
  for (const auto& c : cases) {
    const run_result r = run_tersify(c.args, dir.path);
    EXPECT_EQ(r.exit_code, 1);
    // The complete error output is compared, so there can be no Processing line and no status
    // report: the run ends before the first file.
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(read_file(dir.file("a.png")), gradient_png());
  // a.json is the first name given in the case with two reports, and it must not be left behind
  // when the second name is refused.
  EXPECT_FALSE(file_exists(dir.file("a.json")));
}

TEST_F(FileReports, TerseLinesSayWhatTheTranscriptSays) {
  const std::vector<std::string> files = put_files();
  const run_result plain = run_tersify(with({"-fix"}, files), dir.path);
  const std::map<std::string, transcript_facts> facts = facts_of(plain.err);
  const std::string input_size = std::to_string(gradient_png().size());
  const std::string damaged_size = std::to_string(gradient_png(true).size());
  const std::string kept_size = std::to_string(read_file(dir.file("kept.png")).size());
  // Builds the terse line of a file that was written, as name: input size -> output size bytes
  // (change). The output size and the change come from the full transcript, so the two forms of
  // output are held to the same figures.
  const auto written = [&](const std::string& name, const std::string& in) {
    const transcript_facts& f = facts.at(name);
    return name + ": " + in + " -> " + std::to_string(f.output_size) + " bytes (" + f.change + ")";
  };
  std::string warnings;
  // Warnings are appended to the file's own line, each after a semicolon, and do not get lines of
  // their own.
  for (const std::string& w : facts.at("damaged.png").warnings) warnings += "; Warning: " + w;
  const std::string lines = written("good.png", input_size) + "\n" + "kept.png: " + kept_size + " bytes, kept\n" +
                            written("damaged.png", damaged_size) + warnings + "\n" + written(odd_name, input_size) +
                            "\n" + "missing.png: Error: " + facts.at("missing.png").error + "\n";
  // The two errors are missing.png and damaged.png: a file that was fixed still counts as
  // erroneous, and it is counted once more as fixed.
  const std::string status =
      "** Status report\n5 file(s) have been processed.\n2 error(s) have been encountered.\n"
      "1 erroneous file(s) have been fixed.\n";
  for (const char* threads : {"-j1", "-j3"}) {
    SCOPED_TRACE(threads);
    put_files();
    const run_result r = run_tersify(with({threads, "-fix", "-terse"}, files), dir.path);
    EXPECT_EQ(r.exit_code, 1);
    // This must be fatal, because substr below throws if the output is shorter than the expected
    // beginning.
    ASSERT_EQ(r.err.compare(0, lines.size() + status.size(), lines + status), 0) << r.err;
    // The whole remainder has to match, so nothing may follow the totals line.
    EXPECT_TRUE(
        std::regex_match(r.err.substr(lines.size() + status.size()),
                         std::regex("Total: \\d+ bytes in, \\d+ bytes out \\(\\d+ bytes = [0-9.]+% decrease\\)\n")))
        << r.err;
  }
  put_files();
  const run_result quiet = run_tersify(with({"-terse", "-quiet"}, files), dir.path);
  EXPECT_EQ(quiet.err, "");
}

TEST_F(FileReports, OnATerminalTheProgressLineIsRedrawnAndErasedBeforeTheReport) {
  write_file(dir.file("a.png"), gradient_png());
  write_file(dir.file("b.png"), gradient_png());
  run_options terminal;
  terminal.error_to_terminal = true;
  const run_result r = run_tersify({"-terse", "a.png", "b.png"}, dir.path, terminal);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  // A carriage return moves to the first column, and the escape sequence clears from there to the
  // end of the line. Both are needed, or the tail of a longer progress line would remain behind a
  // shorter report line.
  const std::string erase = "\r\033[K";
  // Drawn before the first file, after each, and erased before each line.
  EXPECT_EQ(r.err.compare(0, 31, "\r0 of 2 files, 0 bytes saved\033[K"), 0) << r.err;
  const size_t first = r.err.find(erase + "a.png: ");
  const size_t second = r.err.find(erase + "b.png: ");
  const size_t report = r.err.find(erase + "** Status report\n");
  // A position that was not found would make substr throw, so these three checks come before the
  // slices are taken.
  ASSERT_NE(first, std::string::npos) << r.err;
  ASSERT_NE(second, std::string::npos) << r.err;
  ASSERT_NE(report, std::string::npos) << r.err;
  // The slice runs from the line of a.png to the erasing before b.png. The pattern is anchored at
  // its end, so the redrawn progress line must be the last thing in it.
  EXPECT_TRUE(std::regex_search(r.err.substr(first, second - first),
                                std::regex("\n\r1 of 2 files, \\d+ bytes saved, \\d+:\\d\\d left\033\\[K$")))
      << r.err;
  EXPECT_TRUE(std::regex_search(r.err.substr(second, report - second),
                                std::regex("\n\r2 of 2 files, \\d+ bytes saved, 0:00 left\033\\[K$")))
      << r.err;
  // Nothing of it is left on the screen: the lines read as without a terminal.
  EXPECT_EQ(r.err.find("files", report), std::string::npos) << r.err;

  // The first run optimized both files, so they are written again to give the second run the same
  // work.
  write_file(dir.file("a.png"), gradient_png());
  write_file(dir.file("b.png"), gradient_png());
  const run_result piped = run_tersify({"-terse", "a.png", "b.png"}, dir.path);
  EXPECT_EQ(piped.err.find('\r'), std::string::npos) << piped.err;
  // The progress line writes the word files followed by a comma, while the status report writes
  // file(s), so this search finds nothing but progress output.
  EXPECT_EQ(piped.err.find("files,"), std::string::npos) << piped.err;
}

}  // namespace
