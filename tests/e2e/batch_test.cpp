// Several files at once: a command line run at -j4 prints, logs and leaves
// on disk exactly what the same command line does at -j1, also where one
// file's output is a later file's input and where writes fail.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

// 8-bit grey, stored without compression: recompressing it always gains.
std::string loose_png(uint32_t width, uint32_t height, uint32_t seed = 0) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < width; ++x) raw += static_cast<char>((x * (seed + 1) + y) & 0xFF);
  }
  return png_signature() + png_ihdr(width, height, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

// Grey noise: its encoding stays as large as its pixels.
std::string noise_png(uint32_t size) {
  std::string raw;
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < size; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < size; ++x) raw += static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  }
  return png_signature() + png_ihdr(size, size, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

// A PNG whose IDAT CRC is wrong: refused without -fix.
std::string damaged_png() {
  std::string png = loose_png(16, 16, 3);
  png[png.size() - 12 - 1] ^= 0x55;  // the last byte of the IDAT's CRC
  return png;
}

const struct timespec PAST[2] = {{1000000000, 0}, {1000000000, 123456789}};

// The same files in every scratch directory, all with the same past
// modification time.
void make_fixtures(const scratch_dir& dir) {
  mkdir(dir.file("d1").c_str(), 0755);
  mkdir(dir.file("d2").c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"a.png", loose_png(64, 64, 1)},     {"big.png", loose_png(300, 200, 2)}, {"noise.png", noise_png(200)},
      {"x.png", loose_png(48, 48, 4)},     {"b.bmp", bmp_grey_square(20, 9)},   {"p.bmp", bmp_grey_square(24, 5)},
      {"q.bmp", bmp_grey_square(24, 6)},   {"q.png", loose_png(8, 8, 5)},       {"c.gif", gif_four_pixels()},
      {"bad.png", damaged_png()},          {"d1/x.png", loose_png(32, 32, 6)},  {"d2/x.png", loose_png(40, 40, 7)},
      {"m1.bmp", bmp_grey_square(800, 1)}, {"m2.bmp", bmp_grey_square(800, 2)}, {"m3.bmp", bmp_grey_square(800, 3)},
  };
  for (const auto& file : files) write_file(dir.file(file.first), file.second);
  link(dir.file("x.png").c_str(), dir.file("h.png").c_str());
  symlink("x.png", dir.file("s.png").c_str());
  for (const auto& file : files) utimensat(AT_FDCWD, dir.file(file.first).c_str(), PAST, 0);
  utimensat(AT_FDCWD, dir.file("s.png").c_str(), PAST, AT_SYMLINK_NOFOLLOW);
}

// Every entry under `root`: its kind, permission bits, bytes (or link
// target) and, when asked, modification time.
void snapshot(const std::string& root, const std::string& prefix, bool with_mtimes,
              std::map<std::string, std::string>* entries) {
  for (const std::string& name : list_dir(root + prefix)) {
    const std::string relative = prefix + name;
    const std::string path = root + relative;
    struct stat st {};
    lstat(path.c_str(), &st);
    std::string entry = std::to_string(st.st_mode);
    if (with_mtimes && !S_ISDIR(st.st_mode))
      entry += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      readlink(path.c_str(), target, sizeof target - 1);
      entry += std::string(" -> ") + target;
    } else if (S_ISDIR(st.st_mode)) {
      snapshot(root, relative + "/", with_mtimes, entries);
    } else {
      entry += " " + read_file(path);
      entry += " links=" + std::to_string(st.st_nlink);
    }
    (*entries)[relative] = entry;
  }
}

struct batch_run {
  scratch_dir dir;
  run_result result;
  std::map<std::string, std::string> files;
};

void run_at(batch_run* run, const std::vector<std::string>& args, const char* threads, bool with_mtimes,
            const run_options& options = run_options()) {
  make_fixtures(run->dir);
  std::vector<std::string> full = {threads};
  full.insert(full.end(), args.begin(), args.end());
  run->result = run_tersify(full, run->dir.path, options);
  snapshot(run->dir.path, "/", with_mtimes, &run->files);
}

void expect_same_at_one_and_four_threads(const std::vector<std::string>& args,
                                         const run_options& options = run_options()) {
  bool preserve = false;
  for (const std::string& arg : args) preserve = preserve || arg == "-preserve";
  batch_run one, four;
  run_at(&one, args, "-j1", preserve, options);
  run_at(&four, args, "-j4", preserve, options);
  EXPECT_EQ(four.result.exit_code, one.result.exit_code);
  EXPECT_EQ(four.result.out, one.result.out);
  EXPECT_EQ(four.result.err, one.result.err);
  EXPECT_EQ(four.files.size(), one.files.size());
  for (const auto& entry : one.files) {
    SCOPED_TRACE(entry.first);
    const auto other = four.files.find(entry.first);
    ASSERT_NE(other, four.files.end()) << "missing at -j4";
    EXPECT_TRUE(other->second == entry.second) << "differs at -j4";
  }
}

TEST(Batch, EveryCommandLinePrintsAndWritesWhatOneThreadDoes) {
  const std::vector<std::vector<std::string>> command_lines = {
      // A mixed batch with a damaged file (no -fix) and a missing one.
      {"-o2", "a.png", "b.bmp", "c.gif", "bad.png", "missing.png", "big.png", "x.png"},
      {"-v", "-o3", "a.png", "bad.png", "b.bmp", "c.gif", "big.png"},
      {"-quiet", "a.png", "b.bmp", "bad.png"},
      {"-log", "run.log", "a.png", "c.gif", "bad.png"},
      // The same file twice: by another spelling, a hard link, a symbolic link.
      {"x.png", "./x.png", "a.png"},
      {"x.png", "h.png", "a.png"},
      {"x.png", "s.png", "a.png"},
      {"s.png", "x.png", "a.png"},
      // A conversion's output named as a later input: it reads the new file.
      {"p.bmp", "p.png", "a.png"},
      {"-backup", "q.bmp", "q.png", "a.png"},
      // A backup made in one file's turn named as a later input: it waits
      // for the backup.
      {"-backup", "-clobber", "big.png", "a.png", "a.png.bak"},
      {"q.bmp", "q.png"},
      // Two inputs with one output.
      {"-dir", "out", "d1/x.png", "d2/x.png", "a.png"},
      {"-dir", "out", "-backup", "d1/x.png", "d2/x.png", "out/x.png"},
      {"-simulate", "a.png", "b.bmp", "p.bmp", "p.png", "x.png", "./x.png"},
      {"-preserve", "-backup", "a.png", "b.bmp", "x.png", "h.png", "big.png"},
      {"-out", "o.png", "a.png"},
      {"-out", "o.png", "a.png", "x.png", "o.png"},
      // Each image fits the budget alone, no two together.
      {"-mem", "1M", "m1.bmp", "m2.bmp", "m3.bmp", "a.png"},
  };
  for (const auto& args : command_lines) {
    std::string line;
    for (const std::string& arg : args) line += " " + arg;
    SCOPED_TRACE(line);
    expect_same_at_one_and_four_threads(args);
  }
}

// Losslessness of what a parallel batch writes, decoded independently.
TEST(Batch, ParallelOutputsKeepEveryPixel) {
  scratch_dir dir;
  make_fixtures(dir);
  const std::vector<std::string> inputs = {"a.png", "big.png", "x.png", "d1/x.png", "d2/x.png"};
  std::vector<std::string> before;
  for (const std::string& name : inputs) before.push_back(read_file(dir.file(name)));
  std::vector<std::string> args = {"-j4", "-o3"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  const run_result r = run_tersify(args, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  for (size_t i = 0; i < inputs.size(); ++i) {
    SCOPED_TRACE(inputs[i]);
    const std::string after = read_file(dir.file(inputs[i]));
    EXPECT_LT(after.size(), before[i].size());
    rgba_image in, out;
    ASSERT_TRUE(decode_png(before[i], &in));
    ASSERT_TRUE(decode_png(after, &out));
    EXPECT_TRUE(in == out) << "pixels differ";
  }
}

// Writes that fail while other files are in flight: each failing file keeps
// its original and the others complete, as at one thread.
// An internal error ends the run at once with exit code 70, whether its
// file meets it in its turn (the first file) or while it is read ahead (a
// later one), at every thread count: what was printed and done before it
// is what -j1 prints and does, the files after it are untouched and nothing
// temporary remains. A run that waited for its workers instead would hang,
// and ctest's timeout would fail it.
TEST(Batch, InternalErrorEndsTheRunAtEveryThreadCount) {
  const std::vector<std::string> files = {"a.png", "big.png", "x.png", "noise.png", "m1.bmp", "m2.bmp", "m3.bmp"};
  batch_run untouched;
  make_fixtures(untouched.dir);
  snapshot(untouched.dir.path, "/", false, &untouched.files);
  for (const char* faulty : {"a.png", "x.png"}) {
    SCOPED_TRACE(faulty);
    run_options options;
    options.preload = TERSIFY_FAULT_LIBRARY;
    options.env.push_back(std::string("TERSIFY_FAULT_PANIC=") + faulty);
    batch_run one;
    run_at(&one, files, "-j1", false, options);
    EXPECT_EQ(one.result.exit_code, 70);
    const std::string notice = std::string("** Processing: ") + faulty + "\n";
    const size_t at = one.result.err.find(notice);
    ASSERT_NE(at, std::string::npos) << one.result.err;
    EXPECT_NE(one.result.err.find("\n** INTERNAL ERROR: Inconsistent file record after reading\n", at),
              std::string::npos)
        << one.result.err;
    bool before = true;
    for (const std::string& name : files) {
      before = before && name != faulty;
      EXPECT_EQ(one.files["/" + name] == untouched.files["/" + name], !before) << name;
    }
    EXPECT_EQ(one.files.size(), untouched.files.size());
    for (const char* threads : {"-j2", "-j3", "-j4", "-j8"}) {
      SCOPED_TRACE(threads);
      batch_run many;
      run_at(&many, files, threads, false, options);
      EXPECT_EQ(many.result.exit_code, 70);
      EXPECT_EQ(many.result.err, one.result.err);
      EXPECT_TRUE(many.files == one.files);
    }
  }
}

TEST(Batch, FailedWritesAmongOthersInFlight) {
  run_options refused;
  refused.fail_create = "noise.png";
  run_options device_full;
  device_full.file_size_limit = 30000;  // noise.png's output does not fit, the others' do
  for (const run_options* options : {&refused, &device_full}) {
    SCOPED_TRACE(options == &refused ? "refused output" : "device full");
    const std::vector<std::string> args = {"-force", "a.png", "noise.png", "x.png", "b.bmp", "c.gif"};
    expect_same_at_one_and_four_threads(args, *options);

    batch_run four;
    run_at(&four, args, "-j4", false, *options);
    EXPECT_EQ(four.result.exit_code, 1);
    scratch_dir fresh;
    make_fixtures(fresh);
    EXPECT_TRUE(read_file(four.dir.file("noise.png")) == read_file(fresh.file("noise.png")));
    EXPECT_FALSE(file_exists(four.dir.file("noise.png.bak")));
    EXPECT_TRUE(file_exists(four.dir.file("b.png")));
    EXPECT_TRUE(file_exists(four.dir.file("c.png")));
    EXPECT_LT(read_file(four.dir.file("a.png")).size(), read_file(fresh.file("a.png")).size());
  }
}

TEST(Batch, ReadOnlyDirectoryAmongWritableOnes) {
  // Root ignores permissions: then the program runs as the user nobody,
  // from a copy that nobody can reach wherever the checkout lies.
  scratch_dir bin;
  const run_options nobody = unprivileged_options(bin.path);
  batch_run one, four;
  for (batch_run* run : {&one, &four}) {
    make_fixtures(run->dir);
    for (const char* name : {"a.png", "d1/x.png", "d2/x.png"}) chmod(run->dir.file(name).c_str(), 0666);
    chmod(run->dir.path.c_str(), 0777);
    chmod(run->dir.file("d2").c_str(), 0777);
    chmod(run->dir.file("d1").c_str(), 0555);
    run->result = run_tersify({run == &one ? "-j1" : "-j4", "a.png", "d1/x.png", "d2/x.png"}, run->dir.path, nobody);
    chmod(run->dir.file("d1").c_str(), 0755);
    snapshot(run->dir.path, "/", false, &run->files);
  }
  if (nobody.as_nobody && four.result.exit_code != 1)
    GTEST_SKIP() << "the user nobody cannot run a copy of the program";
  EXPECT_EQ(four.result.exit_code, 1);
  EXPECT_NE(four.result.err.find("Error: Can't create a temporary file beside the input file: Permission denied\n"),
            std::string::npos)
      << four.result.err;
  EXPECT_EQ(four.result.err, one.result.err);
  EXPECT_TRUE(four.files == one.files);
  // The files in writable directories were optimized all the same.
  scratch_dir fresh;
  make_fixtures(fresh);
  EXPECT_LT(read_file(four.dir.file("a.png")).size(), read_file(fresh.file("a.png")).size());
  EXPECT_LT(read_file(four.dir.file("d2/x.png")).size(), read_file(fresh.file("d2/x.png")).size());
  EXPECT_TRUE(read_file(four.dir.file("d1/x.png")) == read_file(fresh.file("d1/x.png")));
}

}  // namespace
