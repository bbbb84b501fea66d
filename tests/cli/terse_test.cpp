/*
 * Pins the exact wording of two kinds of command-line text by comparing whole strings. One test
 * builds file reports with a small helper and passes them, with their warnings, to the formatter
 * of one-line results; the other gives plain numbers to the progress formatter.
 */
#include "cli/terse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

trsf_file_report report(trsf_file_report::status_t status, const char* name, const char* output, uint64_t in,
                        uint64_t out) {
  // Value-initialization leaves the fields not set here, such as the error text, null or zero.
  trsf_file_report r{};
  r.status = status;
  r.name = name;
  r.output_name = output;
  r.format = "PNG";
  r.input_size = in;
  r.output_size = out;
  return r;
}

TEST(Terse, ALineSaysWhatBecameOfTheFile) {
  trsf_file_report failed = report(trsf_file_report::failed, "gone.png", nullptr, 0, 0);
  failed.format = nullptr;
  failed.error = "Can't open the input file";
  const struct {
    trsf_file_report report;
    std::vector<std::string> warnings;
    std::string line;
  } cases[] = {
      {report(trsf_file_report::written, "a.png", "a.png", 1000, 900),
       {},
       "a.png: 1000 -> 900 bytes (100 bytes = 10.00% decrease)\n"},
      {report(trsf_file_report::written, "a.bmp", "out/a.png", 1000, 2500),
       {},
       "a.bmp -> out/a.png: 1000 -> 2500 bytes (1500 bytes = 1.50x increase)\n"},
      {report(trsf_file_report::simulated, "a.png", "a.png", 1000, 999),
       {},
       "a.png: 1000 -> 999 bytes (1 byte = 0.10% decrease), simulated\n"},
      {report(trsf_file_report::kept, "k.png", "k.png", 812, 812), {}, "k.png: 812 bytes, kept\n"},
      {report(trsf_file_report::written, "w.png", "w.png", 10, 10),
       {"one", "two"},
       "w.png: 10 -> 10 bytes (no change); Warning: one; Warning: two\n"},
      {failed, {"late"}, "gone.png: Error: Can't open the input file; Warning: late\n"},
  };
  // Growth is the added bytes over the input size: 1000 to 2500 gives 1500 / 1000 = 1.50x, while
  // shrinkage is a percentage.
  for (const auto& c : cases) EXPECT_EQ(cli_terse_line(c.report, c.warnings), c.line);
}

TEST(Terse, TheProgressLineLeavesOutATimeItCannotEstimate) {
  EXPECT_EQ(cli_progress_line(0, 10, 0, -1), "0 of 10 files, 0 bytes saved");
  EXPECT_EQ(cli_progress_line(3, 10, 12345, 65), "3 of 10 files, 12345 bytes saved, 1:05 left");
  // 10807 seconds: minutes are padded to two digits once hours are shown.
  EXPECT_EQ(cli_progress_line(9, 10, -20, 3 * 3600 + 7), "9 of 10 files, -20 bytes saved, 3:00:07 left");
}

}  // namespace
