// Every mode under a memory budget far below what it would use: it stays
// within the budget and the slack (64 MiB and a little for each thread),
// gives the same bytes at one thread and at four, and either writes what it
// writes without a budget or says, under -v, what it left out for want of
// memory. A budget the image itself does not fit is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t SIDE = 1000;  // 4 MB of RGBA rows, a PNG of about 2.5 MB
const std::string BUDGET = "10M";
constexpr long BUDGET_MIB = 10, SLACK_MIB = 64, PER_THREAD_MIB = 8, THREADS = 4;

// Smooth colour with a little noise, and squares of fully transparent
// pixels whose colour -alpha may clean.
std::string noisy_rgba() {
  std::vector<std::string> rows;
  uint32_t state = 1;
  for (uint32_t y = 0; y < SIDE; ++y) {
    std::string row(SIDE * 4, '\0');
    for (uint32_t x = 0; x < SIDE; ++x) {
      state = state * 1103515245u + 12345u;
      const uint32_t noise = state >> 16;
      row[4 * x] = char(x / 4 + (noise & 7));
      row[4 * x + 1] = char(y / 4 + ((noise >> 3) & 7));
      row[4 * x + 2] = char((x + y) / 8 + ((noise >> 6) & 7));
      row[4 * x + 3] = char((x / 64 + y / 64) % 3 == 0 ? 0 : 255);
    }
    rows.push_back(row);
  }
  return make_png(SIDE, SIDE, 8, 6, rows);
}

std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more) {
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

bool same_pixels(const std::string& a, const std::string& b) {
  rgba_image x, y;
  return decode_png(a, &x) && decode_png(b, &y) && x == y;
}

class Memory : public ::testing::Test {
 protected:
  scratch_dir dir;
  std::string input = noisy_rgba();
  void SetUp() override { write_file(dir.file("in.png"), input); }
};

TEST_F(Memory, EveryModeStaysWithinASmallBudget) {
  struct mode_case {
    const char* name;
    std::vector<std::string> options;
    // What the run says when it did less for want of memory, which lets its
    // output differ from the one without a budget.
    std::vector<std::string> fallbacks;
    bool lossless;
  };
  const std::string fewer = "fewer representations are measured\n";
  const std::string zopfli = "Warning: Out of memory for zopfli\n";
  const std::vector<mode_case> modes = {
      {"default", {}, {}, true},
      {"-smallest", {"-smallest"}, {fewer}, true},
      {"-alpha",
       {"-alpha"},
       {"Memory budget: fewer cleanings are measured\n", "Memory budget: transparent pixels are not cleaned\n"},
       false},
      {"-zopfli", {"-zopfli", "-zi", "1"}, {zopfli}, true},
      {"-smallest -zopfli", {"-smallest", "-zopfli", "-zi", "1"}, {fewer, zopfli}, true},
  };
  for (const mode_case& m : modes) {
    SCOPED_TRACE(m.name);
    const run_result unlimited = run_tersify(with(m.options, {"-j4", "-out", "free.png", "in.png"}), dir.path);
    ASSERT_EQ(unlimited.exit_code, 0) << unlimited.err;
    // The same output name in both runs, so that whole transcripts compare.
    const run_result one =
        run_tersify(with(m.options, {"-v", "-j1", "-mem", BUDGET, "-out", "low.png", "in.png"}), dir.path);
    ASSERT_EQ(one.exit_code, 0) << one.err;
    const std::string one_bytes = read_file(dir.file("low.png"));
    std::remove(dir.file("low.png").c_str());
    const run_result four =
        run_tersify(with(m.options, {"-v", "-j4", "-mem", BUDGET, "-out", "low.png", "in.png"}), dir.path);
    ASSERT_EQ(four.exit_code, 0) << four.err;
    const std::string free_bytes = read_file(dir.file("free.png")), four_bytes = read_file(dir.file("low.png"));
    EXPECT_TRUE(one_bytes == four_bytes);
    EXPECT_EQ(one.err, four.err);
    if (four_bytes != free_bytes) {
      bool said = false;
      for (const std::string& text : m.fallbacks) said |= four.err.find(text) != std::string::npos;
      EXPECT_TRUE(said) << "the output changed without a word:\n" << four.err;
    }
    if (m.lossless) {
      EXPECT_TRUE(same_pixels(input, four_bytes));
    }
    if (!program_is_sanitized()) {
      EXPECT_LE(four.max_rss_kib, (BUDGET_MIB + SLACK_MIB + PER_THREAD_MIB * THREADS) * 1024);
    }
    for (const char* name : {"free.png", "low.png"}) std::remove(dir.file(name).c_str());
  }
}

// Files read and searched ahead that find no room run again in their turn:
// the same bytes as one by one, and as without a budget.
TEST_F(Memory, ABatchUnderASmallBudgetWritesWhatItWritesOneByOne) {
  const std::vector<std::string> names = {"a.png", "b.png", "c.png", "d.png"};
  for (const std::string& name : names) write_file(dir.file(name), input);
  const run_result free = run_tersify(with({"-j4", "-dir", "free"}, names), dir.path);
  const run_result one = run_tersify(with({"-j1", "-mem", BUDGET, "-dir", "one"}, names), dir.path);
  const run_result four = run_tersify(with({"-j4", "-mem", BUDGET, "-dir", "four"}, names), dir.path);
  ASSERT_EQ(free.exit_code, 0) << free.err;
  ASSERT_EQ(one.exit_code, 0) << one.err;
  ASSERT_EQ(four.exit_code, 0) << four.err;
  std::string four_view = console_view(four.err);
  for (size_t at; (at = four_view.find("four/")) != std::string::npos;) four_view.replace(at, 5, "one/");
  EXPECT_EQ(console_view(one.err), four_view);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = read_file(dir.file("four/" + name));
    EXPECT_FALSE(bytes.empty());
    EXPECT_TRUE(bytes == read_file(dir.file("one/" + name)));
    EXPECT_TRUE(bytes == read_file(dir.file("free/" + name)));
  }
  if (!program_is_sanitized()) {
    EXPECT_LE(four.max_rss_kib, (BUDGET_MIB + SLACK_MIB + PER_THREAD_MIB * THREADS) * 1024);
  }
}

// The input's bytes and its rows do not fit: the file is refused and left
// as it was.
TEST_F(Memory, ABudgetTheImageDoesNotFitIsRefused) {
  const run_result r = run_tersify({"-mem", "5M", "in.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "** Processing: in.png\nError: Out of memory\n\n** Status report\n1 file(s) have been processed.\n"
            "1 error(s) have been encountered.\n");
  EXPECT_TRUE(read_file(dir.file("in.png")) == input);
}

}  // namespace
