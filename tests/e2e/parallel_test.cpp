// The program at several thread counts: the same console output, exit code
// and files as at one thread.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

std::vector<std::string> png_names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs tersify on the files with the options into "out" of a fresh
// directory, at `threads` threads.
struct thread_run {
  scratch_dir dir;
  run_result result;
};

void run_at(thread_run* run, const std::vector<std::string>& options, const std::vector<std::string>& files,
            const std::string& threads) {
  std::vector<std::string> args = options;
  args.push_back(threads);
  args.push_back("-dir");
  args.push_back("out");
  args.insert(args.end(), files.begin(), files.end());
  run->result = run_tersify(args, run->dir.path);
}

void expect_same_at_every_thread_count(const std::vector<std::string>& options, const std::vector<std::string>& files,
                                       const std::vector<std::string>& names) {
  thread_run one, two, eight;
  run_at(&one, options, files, "-j1");
  run_at(&two, options, files, "-j2");
  run_at(&eight, options, files, "-j8");
  for (const thread_run* other : {&two, &eight}) {
    EXPECT_EQ(other->result.exit_code, one.result.exit_code);
    EXPECT_EQ(other->result.err, one.result.err);
    EXPECT_EQ(other->result.out, one.result.out);
  }
  int written = 0;
  for (size_t i = 0; i < names.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const std::string expected = read_file(one.dir.file("out/" + names[i]));
    EXPECT_EQ(read_file(two.dir.file("out/" + names[i])), expected);
    EXPECT_EQ(read_file(eight.dir.file("out/" + names[i])), expected);
    if (expected.empty()) continue;
    ++written;
    rgba_image in_pixels, out_pixels;
    ASSERT_TRUE(decode_png(read_file(files[i]), &in_pixels));
    ASSERT_TRUE(decode_png(expected, &out_pixels));
    EXPECT_TRUE(in_pixels == out_pixels) << "pixels differ";
  }
  EXPECT_GT(written, 0);
}

}  // namespace

// The whole PngSuite (broken files included, which fail the same way) at
// -o4 -v, so that abandoned trials keep their lines.
TEST(ParallelCli, PngSuiteAtOneTwoAndEightThreads) {
  const std::string dir = std::string(TERSIFY_CORPUS) + "/pngsuite";
  const std::vector<std::string> names = png_names(dir);
  if (names.empty()) GTEST_SKIP() << "no PngSuite in " << dir;
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(dir + "/" + name);
  expect_same_at_every_thread_count({"-o4", "-v"}, files, names);
}

// A sample of the real images of the benchmark set at the default level.
TEST(ParallelCli, BenchImagesAtOneTwoAndEightThreads) {
  const std::string dir = std::string(TERSIFY_CORPUS) + "/bench";
  std::vector<std::string> names = png_names(dir);
  if (names.empty()) GTEST_SKIP() << "no benchmark images in " << dir;
  std::vector<std::string> picked, files;
  for (size_t i = 0; i < names.size(); i += 10) picked.push_back(names[i]);
  for (const std::string& name : picked) files.push_back(dir + "/" + name);
  expect_same_at_every_thread_count({}, files, picked);
}

// The strong modes share the pool's workers for their filterings and
// zopfli's segments: a few small benchmark images (indexed and RGBA) give
// the same bytes and transcripts at every count.
TEST(ParallelCli, StrongModesAtOneTwoAndEightThreads) {
  const std::string dir = std::string(TERSIFY_CORPUS) + "/bench";
  const std::vector<std::string> picked = {"frozen-bubble-hiscore-levelset.png", "gimp-gimp-wilber-outline.png",
                                           "pingus-ground5.png", "pingus-sweetexit.png"};
  std::vector<std::string> files;
  for (const std::string& name : picked) files.push_back(dir + "/" + name);
  if (read_file(files[0]).empty()) GTEST_SKIP() << "no benchmark images in " << dir;
  for (const std::vector<std::string>& options :
       {std::vector<std::string>{"-zopfli", "-v"}, std::vector<std::string>{"-smallest", "-zopfli", "-v"}}) {
    SCOPED_TRACE(options.size() == 2 ? "-zopfli" : "-smallest -zopfli");
    expect_same_at_every_thread_count(options, files, picked);
  }
}

// When the system refuses some or all of the threads asked for (here an
// address space too small for their stacks), the run goes on with those it
// has and prints and writes what one thread does.
TEST(ParallelCli, ThreadsTheSystemRefusesChangeNothing) {
  if (program_is_sanitized()) GTEST_SKIP() << "the sanitizers need more address space than the limit";
  const std::string dir = std::string(TERSIFY_CORPUS) + "/pngsuite";
  const std::vector<std::string> names = {"basn2c08.png", "basn3p04.png", "basn6a16.png"};
  std::vector<std::string> files;
  for (const std::string& name : names) files.push_back(dir + "/" + name);
  if (!file_exists(files[0])) GTEST_SKIP() << "no PngSuite in " << dir;
  thread_run one;
  run_at(&one, {"-o2", "-v"}, files, "-j1");
  ASSERT_EQ(one.result.exit_code, 0) << one.result.err;
  for (const long long megabytes : {24, 128}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MiB of address space");
    scratch_dir limited;
    run_options options;
    options.address_space_limit = megabytes << 20;
    std::vector<std::string> args = {"-o2", "-v", "-j64", "-dir", "out"};
    args.insert(args.end(), files.begin(), files.end());
    const run_result r = run_tersify(args, limited.path, options);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, one.result.err);
    for (const std::string& name : names)
      EXPECT_EQ(read_file(limited.file("out/" + name)), read_file(one.dir.file("out/" + name))) << name;
  }
}
