// Real files under -zopfli: every output decodes to its input's pixels and
// is never larger than the output of the same run without the option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

std::vector<std::string> png_files(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::is_directory(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // PngSuite's corrupt files start with 'x'; they fail the same way with or without the option.
    if (entry.path().extension() == ".png" && name[0] != 'x') names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Optimizes copies of the files twice, with and without -zopfli (one run
// each, with few iterations to keep the tier quick), and compares.
void round_trip(const std::string& folder, const std::vector<std::string>& names) {
  scratch_dir plain_dir, strong_dir;
  for (const std::string& name : names) {
    const std::string bytes = read_file(folder + "/" + name);
    write_file(plain_dir.file(name), bytes);
    write_file(strong_dir.file(name), bytes);
  }
  std::vector<std::string> args = names;
  ASSERT_EQ(run_tersify(args, plain_dir.path).exit_code, 0);
  args.insert(args.begin(), {"-zopfli", "-zi", "1"});
  const run_result r = run_tersify(args, strong_dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;

  size_t smaller = 0;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string original = read_file(folder + "/" + name);
    const std::string plain = read_file(plain_dir.file(name));
    const std::string strong = read_file(strong_dir.file(name));
    EXPECT_LE(strong.size(), plain.size());
    smaller += strong.size() < plain.size();
    rgba_image before, after;
    std::string error;
    ASSERT_TRUE(decode_png(original, &before, &error)) << error;
    ASSERT_TRUE(decode_png(strong, &after, &error)) << error;
    EXPECT_TRUE(before == after) << "pixels differ";
  }
  EXPECT_GT(smaller, names.size() / 4) << "zopfli's stream hardly ever replaced zlib's";
}

TEST(ZopfliCorpus, PngSuiteRoundTrips) {
  const std::string folder = std::string(TERSIFY_CORPUS) + "/pngsuite";
  const std::vector<std::string> names = png_files(folder);
  if (names.empty()) GTEST_SKIP() << "no PngSuite at " << folder;
  round_trip(folder, names);
}

TEST(ZopfliCorpus, BenchmarkFilesRoundTrip) {
  // Minutes of zopfli: run on request (make test-long), never under the
  // sanitizers; the PngSuite tier covers the same paths on every run.
#ifdef TERSIFY_SANITIZED
  GTEST_SKIP() << "too slow under the sanitizers";
#endif
  if (std::getenv("TERSIFY_LONG_TESTS") == nullptr) GTEST_SKIP() << "set TERSIFY_LONG_TESTS=1 (make test-long) to run";
  const std::string folder = std::string(TERSIFY_CORPUS) + "/bench";
  const std::vector<std::string> names = png_files(folder);
  if (names.empty()) GTEST_SKIP() << "no benchmark files at " << folder;
  round_trip(folder, names);
}

}  // namespace
