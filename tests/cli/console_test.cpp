// The console and log callbacks and their control codes.
#include "cli/console.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The stream has just been written, so its position is at the end and serves as the length. The
// rewind also allows the switch from writing to reading, which C does not permit without a flush
// or a reposition.
std::string contents(std::FILE* stream) {
  std::fflush(stream);
  std::string text(static_cast<size_t>(std::ftell(stream)), '\0');
  std::rewind(stream);
  text.resize(std::fread(text.data(), 1, text.size(), stream));
  return text;
}

struct streams {
  std::FILE* console = std::tmpfile();
  std::FILE* log = std::tmpfile();
  streams() { cli_set_output(console, log, 0); }
  ~streams() {
    // The callbacks are pointed away from both files before these are closed, so a later message
    // cannot reach a closed stream.
    cli_set_output(nullptr, nullptr, 0);
    std::fclose(console);
    std::fclose(log);
  }
};

// Code 13 gives a carriage return on the console and a line feed in the log. A trial line such as
// "  zc = 1  zm = 8  zs = 2  f = 0" is 8 + 8 + 8 + 7 = 31 characters long, hence -31: 31 spaces
// wipe it and a carriage return follows, while the log gets nothing.
TEST(Console, TrialLinesAreOverwrittenOnTheConsoleAndKeptInTheLog) {
  streams s;
  cli_print_message("  zc = %d  zm = %d  zs = %d  f = %d", 9, 8, 0, 0);
  cli_print_control(13);
  cli_print_message("  zc = %d  zm = %d  zs = %d  f = %d", 9, 8, 1, 0);
  cli_print_message("\t\tIDAT size = %d\n", 100);
  cli_print_message("  zc = %d  zm = %d  zs = %d  f = %d", 1, 8, 2, 0);
  cli_print_control(13);
  cli_print_control(-31);
  EXPECT_EQ(contents(s.console),
            "  zc = 9  zm = 8  zs = 0  f = 0\r  zc = 9  zm = 8  zs = 1  f = 0\t\tIDAT size = 100\n"
            "  zc = 1  zm = 8  zs = 2  f = 0\r" +
                std::string(31, ' ') + "\r");
  EXPECT_EQ(contents(s.log),
            "  zc = 9  zm = 8  zs = 0  f = 0\n  zc = 9  zm = 8  zs = 1  f = 0\t\tIDAT size = 100\n"
            "  zc = 1  zm = 8  zs = 2  f = 0\n");
}

TEST(Console, NewLineCodeStartsAFreshLineOnlyWhenNeeded) {
  streams s;
  cli_print_message("  zc = %d", 9);
  cli_print_control(11);  // a warning after an unfinished trial line
  cli_print_message("Warning: %s\n", "one");
  cli_print_control(11);  // a second warning: no empty line between
  cli_print_message("Warning: %s\n", "two");
  // An empty format changes nothing (the format, not the text, decides
  // where the line stands), which the format check would flag.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-zero-length"
  cli_print_message("");
#pragma GCC diagnostic pop
  // The last format with text ended in a line feed, so this code adds nothing even after the empty
  // message.
  cli_print_control(11);
  EXPECT_EQ(contents(s.console), "  zc = 9\nWarning: one\nWarning: two\n");
  EXPECT_EQ(contents(s.log), "  zc = 9\nWarning: one\nWarning: two\n");
}

TEST(Console, TheFormatDecidesWhetherALineEnded) {
  streams s;
  cli_print_message("%s", "text ending in a line feed\n");  // the format does not end in one
  cli_print_control(11);
  EXPECT_EQ(contents(s.console), "text ending in a line feed\n\n");
}

// A refused code leaves <?> in both outputs. The -5 is refused because x stands on the line,
// though -31 is accepted at a line start.
TEST(Console, UnknownCodesAndErasingMidLineShowAMarker) {
  streams s;
  cli_print_control(12);
  cli_print_control(-80);
  cli_print_message("x");
  cli_print_control(-5);  // not at the start of a line
  EXPECT_EQ(contents(s.console), "<?><?>x<?>");
  EXPECT_EQ(contents(s.log), "<?><?>x<?>");
}

TEST(Console, PanicExitsWithSeventyAndDebugAborts) {
  EXPECT_EXIT(cli_panic("broken"), ::testing::ExitedWithCode(70),
              "^\n\\*\\* INTERNAL ERROR: broken\nPlease submit a defect report\\.\n.*\n\nThe execution of this "
              "program has been terminated abnormally\\.\n$");
  // The statement runs in a child process, so the debug flag set here does not carry over to later
  // tests.
  EXPECT_DEATH(
      {
        cli_set_output(nullptr, nullptr, 1);
        cli_panic("broken");
      },
      "INTERNAL ERROR: broken");
}

TEST(Console, UsageErrorsGoToStandardErrorWithExitCodeOne) {
  EXPECT_EXIT(cli_error("Unrecognized option: %s", "-x"), ::testing::ExitedWithCode(1),
              "^\\*\\* Error: Unrecognized option: -x\n$");
}

}  // namespace
