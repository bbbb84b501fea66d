// Whole transcripts of the program's console texts and exit codes.
#include <gtest/gtest.h>

#include <png.h>

#include "support/run.h"
#include "support/scratch.h"

namespace {

// Ends in a single newline, so the tests add another "\n" for the blank line that follows it. It
// comes out on standard output with -v alone or with -h, but on standard error when a run has
// files to process. TERSIFY_VERSION has to be a string literal, because the compiler joins it to
// its neighbours.
const char* const banner = "Tersify version " TERSIFY_VERSION
                           "\n"
                           "Copyright (C) 2026 The Tersify developers.\n";

// Expected only where version information is the whole request; a verbose run over files shows the
// banner without it.
const char* const credits =
    "Tersify is open-source software; see the LICENSE file for the terms of use.\n"
    "\n"
    "Portions of this software are based in part on the work of:\n"
    "    Jean-loup Gailly and Mark Adler (zlib)\n"
    "    Glenn Randers-Pehrson and the PNG Development Group (libpng)\n"
    "    The Tersify developers (BMP support)\n"
    "    The Tersify developers (GIF support)\n";

// Compared byte for byte, tabs included, so any change to the program's short help, even in its
// alignment, has to be repeated here.
const char* const short_help =
    "Synopsis:\n"
    "    tersify [options] files ...\n"
    "Files:\n"
    "    Image files of type: PNG, BMP, GIF, PNM or TIFF\n"
    "Basic options:\n"
    "    -?, -h, -help\tshow the extended help\n"
    "    -o <level>\t\toptimization level (0-7)\t\t[default: 2]\n"
    "    -j <threads>\ttrial and file threads (1-256)\t[default: all cores]\n"
    "    -v\t\t\trun in verbose mode / show copyright and version info\n"
    "    -mem <size>\t\timage memory (e.g. 512M, 2G)\t[default: half the RAM]\n"
    "    -zopfli\t\tcompress new image data much harder with zopfli (slow)\n"
    "    -smallest\t\tmeasure the lossless representations, keep the smallest\n"
    "    \t\t\t(1.1-1.4x time)\n"
    "    -alpha\t\tvisually lossless: clean the colours under alpha 0\n"
    "    -recurse\t\toptimize the images in the directories named, and below\n"
    "    -strip <list>\tstrip metadata: all, or chunks and groups (text,time)\n"
    "    -except <list>\tstrip all metadata but the chunks and groups listed\n"
    "    -terse\t\tone line per file, and a progress line on a terminal\n"
    "    -report <file>\twrite a JSON line per file to <file> (- for stdout)\n"
    "Examples:\n"
    "    tersify file.png\t\t\t\t\t\t(default speed)\n"
    "    tersify -o5 file.png\t\t\t\t\t(slow)\n"
    "    tersify -o7 file.png\t\t\t\t\t(very slow)\n"
    "Type \"tersify -h\" for extended help.\n";

// The extended help up to its first option, whose wording already differs from the short help:
// "show this help" instead of "show the extended help". The tests match this as a prefix.
const char* const extended_help_start =
    "Synopsis:\n"
    "    tersify [options] files ...\n"
    "Files:\n"
    "    Image files of type: PNG, BMP, GIF, PNM or TIFF\n"
    "Basic options:\n"
    "    -?, -h, -help\tshow this help\n";

// The tail of the extended help, matched as a suffix. It starts at the last row of a table, so a
// row added after that one breaks the match.
const char* const extended_help_end =
    "    -o7 -zm1-9\t<=>\t-zc1-9 -zm1-9 -zs0-3 -f0-5\t\t(1080 trials)\n"
    "Notes:\n"
    "    The combination for -o1 is chosen heuristically.\n"
    "    Exhaustive combinations such as \"-o7 -zm1-9\" are not generally recommended.\n"
    "    -zopfli takes about 5 to 8 seconds per megabyte of image data and core at\n"
    "    15 iterations, and 10 to 20 MB of memory per core. Each further iteration\n"
    "    adds about 4% to the time and saves ever fewer bytes (50 iterations\n"
    "    instead of 15: 0.1-0.4% smaller).\n"
    "    Without -zi the iterations follow the data: 3 where the expected stream\n"
    "    is under 5% of the filtered rows (mostly empty images, where more save\n"
    "    next to nothing), else 5; 25 on more than 512 KiB of filtered rows whose\n"
    "    expected stream is at least 20% of them.\n"
    "Examples:\n"
    "    tersify file.png\t\t\t\t\t\t(default speed)\n"
    "    tersify -o5 file.png\t\t\t\t\t(slow)\n"
    "    tersify -o7 file.png\t\t\t\t\t(very slow)\n";

// The libpng version follows the png.h this test is compiled with, so the program has to report
// that same version. The zlib version is spelled out and needs an edit when the program reports
// another one.
const std::string version_line = "Using libpng version " PNG_LIBPNG_VER_STRING " and zlib version 1.2.13\n";

// Searching backwards from position 0 leaves only position 0 to try, so a prefix found later in
// the string does not count.
bool starts_with(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }
bool ends_with(const std::string& s, const std::string& suffix) {
  // The length test has to come first: with 3 characters against a suffix of 5, the unsigned
  // subtraction would wrap to a huge position and compare would throw.
  return s.size() >= suffix.size() && s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(Cli, NoArgumentsPrintsShortHelp) {
  scratch_dir dir;
  const run_result r = run_tersify({}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, short_help);
  EXPECT_EQ(r.err, "");
}

// With no file named, the version text is the requested result: it goes to standard output and the
// exit code is 0.
TEST(Cli, VersionAlone) {
  scratch_dir dir;
  const run_result r = run_tersify({"-v"}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(banner) + "\n" + credits + "\n" + version_line);
  EXPECT_EQ(r.err, "");
}

TEST(Cli, VersionWordShowsBannerAndCredits) {
  scratch_dir dir;
  const run_result r = run_tersify({"-vers"}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string(banner) + "\n" + credits + "\n" + version_line);
}

// The banner is followed directly by the help; the expected prefix leaves no room for the credits
// or the library versions between them.
TEST(Cli, HelpWithVersionPrintsBannerThenExtendedHelp) {
  scratch_dir dir;
  const run_result r = run_tersify({"-h", "-v"}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(starts_with(r.out, std::string(banner) + "\n" + extended_help_start)) << r.out;
  EXPECT_TRUE(ends_with(r.out, extended_help_end)) << r.out;
  EXPECT_EQ(r.err, "");
}

// Short, partial and upper-case spellings all have to give the same text. It is pinned at its
// start, at its end and by four excerpts in between.
TEST(Cli, ExtendedHelpIsExact) {
  scratch_dir dir;
  for (const char* word : {"-h", "-he", "-HELP", "-?"}) {
    SCOPED_TRACE(word);
    const run_result r = run_tersify({word}, dir.path);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(starts_with(r.out, extended_help_start)) << r.out;
    EXPECT_TRUE(ends_with(r.out, extended_help_end));
    EXPECT_NE(r.out.find("    -zw <size>\t\tzlib window size (256,512,1k,2k,4k,8k,16k,32k)\n"), std::string::npos);
    // Neighbouring options are searched for as one string, which also fixes their order and that
    // nothing stands between them.
    EXPECT_NE(r.out.find("    -log <file>\t\tlog messages to <file>\n"
                         "    -mem <size>\t\timage memory (e.g. 512M, 2G)\t[default: half the RAM]\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("    -nz\t\t\tno IDAT recoding\n"
                         "    -zopfli\t\trecompress new image data with zopfli, kept if smaller\n"
                         "    -zi <iterations>\tzopfli iterations (1-1000000)\t[default: by data]\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("    -alpha\t\tvisually lossless: the colours of fully transparent\n"), std::string::npos);
  }
}

// Messages about files go to standard error and leave standard output empty. A single failed file
// gets no "Total:" line, unlike the run over two files.
TEST(Cli, MissingFile) {
  scratch_dir dir;
  const run_result r = run_tersify({"missing.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "** Processing: missing.png\n"
            "Error: Can't open the input file: No such file or directory\n"
            "\n"
            "** Status report\n"
            "1 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n");
}

TEST(Cli, TwoMissingFilesVerbose) {
  scratch_dir dir;
  const std::string two_errors =
      "** Processing: a.png\n"
      "Error: Can't open the input file: No such file or directory\n"
      "\n"
      "** Processing: b.png\n"
      "Error: Can't open the input file: No such file or directory\n"
      "\n"
      "** Status report\n"
      "2 file(s) have been processed.\n"
      "2 error(s) have been encountered.\n"
      "Total: 0 bytes in, 0 bytes out (no change)\n";  // failed files count nothing
  run_result r = run_tersify({"a.png", "b.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, two_errors);
  // An option may stand between two files and still applies to the whole run: the banner comes
  // before the notice for a.png, and the rest of the transcript stays the same.
  r = run_tersify({"a.png", "-v", "b.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string(banner) + "\n" + two_errors);
}

// Under -quiet the exit code is the only sign of the failure on the console.
TEST(Cli, QuietPrintsNothingButLogStillReceives) {
  scratch_dir dir;
  run_result r = run_tersify({"-quiet", "missing.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  // The warning about -log is itself part of what the log receives, ahead of the first file's
  // notice.
  const std::string transcript =
      "** Warning: The option -log is deprecated; use shell redirection\n"
      "\n"
      "** Processing: missing.png\n"
      "Error: Can't open the input file: No such file or directory\n"
      "\n"
      "** Status report\n"
      "1 file(s) have been processed.\n"
      "1 error(s) have been encountered.\n";
  r = run_tersify({"-quiet", "-log", "run.log", "missing.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_file(dir.file("run.log")), transcript);

  // Without -quiet the console gets the same text, and the log is appended to.
  r = run_tersify({"-log", "run.log", "missing.png"}, dir.path);
  EXPECT_EQ(r.err, transcript);
  // The transcript appears twice because the preceding -quiet run already left one copy in
  // run.log; these two runs must stay in this order and share the directory.
  EXPECT_EQ(read_file(dir.file("run.log")), transcript + transcript);
}

// help.log is taken as the value of -log, so no input is named and the short help appears. The
// deprecation warning then goes to standard output along with it, whereas a run with files sends
// it to standard error.
TEST(Cli, HelpGoesToStandardOutputEvenWhenQuietAndToTheLog) {
  scratch_dir dir;
  const run_result r = run_tersify({"-quiet", "-log", "help.log"}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  const std::string warning = "** Warning: The option -log is deprecated; use shell redirection\n\n";
  EXPECT_EQ(r.out, warning + short_help);
  EXPECT_EQ(read_file(dir.file("help.log")), warning + short_help);
}

// The error stands alone: neither the deprecation warning nor a notice for a.png is printed.
// Missing parent directories of the log are not created.
TEST(Cli, UnopenableLogIsAUsageError) {
  scratch_dir dir;
  const run_result r = run_tersify({"-log", "no/such/dir/x.log", "a.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "** Error: Can't open log file: no/such/dir/x.log\n\n");
}

// An empty string counts as an argument, so no help is shown, yet it is not processed as a file.
TEST(Cli, EmptyArgumentStartsAndStopsTheEngine) {
  scratch_dir dir;
  run_result r = run_tersify({""}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  r = run_tersify({"-v", ""}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  // With -v the report appears even for zero files, and the line counting errors is left out when
  // there are none.
  EXPECT_EQ(r.err, std::string(banner) + "\n** Status report\n0 file(s) have been processed.\n");
}

// missing.png does not exist, so trying to open it would add its own notice and error. The lone
// usage message shows that the run stopped before reaching its inputs.
TEST(Cli, UsageErrorsTouchNoFile) {
  scratch_dir dir;
  const run_result r = run_tersify({"-o7", "-o5", "missing.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "** Error: Multiple optimization levels are not permitted\n");
}

}  // namespace
