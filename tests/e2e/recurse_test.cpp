// Directories among the files: -recurse walks them in a fixed order and
// keeps the regular files whose bytes are an image the program reads;
// -symlinks follows links without walking a loop twice; a directory named
// without -recurse is an error of its own, and the batch goes on.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "support/bmp_builder.h"
#include "support/gif_builder.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

namespace {

// 8-bit grey stored without compression: recompressing it always gains.
std::string loose_png(uint32_t size, uint32_t seed) {
  std::string raw;
  for (uint32_t y = 0; y < size; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < size; ++x) raw += static_cast<char>((x * (seed + 1) + y) & 0xFF);
  }
  return png_signature() + png_ihdr(size, size, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

// A tree with images at several depths, files that are not images or are
// the program's own, a FIFO, and links to a file, to a directory inside
// the tree, to one outside it and back up the path (a loop).
void make_tree(const scratch_dir& dir) {
  for (const char* d : {"tree", "tree/Zeta", "tree/sub", "tree/sub/deeper", "tree/empty", "outside"})
    mkdir(dir.file(d).c_str(), 0755);
  const std::vector<std::pair<std::string, std::string>> files = {
      {"tree/a.png", loose_png(40, 1)},
      {"tree/old.png.bak", loose_png(40, 2)},                  // a backup
      {"tree/.old.png.Xq3k9Z.tersify-tmp", loose_png(40, 3)},  // a temporary file
      {"tree/b.bmp", bmp_grey_square(20, 7)},                  // converted beside itself
      {"tree/photo.dat", loose_png(32, 4)},                    // an image under another extension
      {"tree/fake.png", "not an image at all, though named like one\n"},
      {"tree/notes.txt", "some notes\n"},
      {"tree/shot.jpg", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\1\1\0\0\1\0\1\0\0", 20)},  // refused, so passed over
      {"tree/Zeta/k.png", loose_png(24, 5)},                                                 // 'Z' sorts before 'a'
      {"tree/sub/z.png", loose_png(36, 6)},
      {"tree/sub/deeper/y.gif", gif_four_pixels()},
      {"outside/o.png", loose_png(28, 7)},
  };
  for (const auto& file : files) write_file(dir.file(file.first), file.second);
  mkfifo(dir.file("tree/fifo").c_str(), 0644);  // opened, it would block the walk
  symlink("a.png", dir.file("tree/link.png").c_str());
  symlink("sub", dir.file("tree/link_dir").c_str());
  symlink("../outside", dir.file("tree/out_link").c_str());
  symlink("..", dir.file("tree/sub/loop").c_str());
}

// The files a run processed, in the order of its transcript.
std::vector<std::string> processed(const std::string& transcript) {
  std::vector<std::string> names;
  const std::string notice = "** Processing: ";
  for (size_t at = transcript.find(notice); at != std::string::npos; at = transcript.find(notice, at + 1)) {
    const size_t start = at + notice.size();
    names.push_back(transcript.substr(start, transcript.find('\n', start) - start));
  }
  return names;
}

// Every entry under `root`: its kind and bytes (or link target).
void snapshot(const std::string& root, const std::string& prefix, std::map<std::string, std::string>* entries) {
  for (const std::string& name : list_dir(root + prefix)) {
    const std::string relative = prefix + name;
    const std::string path = root + relative;
    struct stat st {};
    lstat(path.c_str(), &st);
    std::string entry = std::to_string(st.st_mode & S_IFMT);
    if (S_ISLNK(st.st_mode)) {
      char target[256] = {};
      if (readlink(path.c_str(), target, sizeof target - 1) < 0) target[0] = '?';
      entry += std::string(" -> ") + target;
    } else if (S_ISDIR(st.st_mode)) {
      snapshot(root, relative + "/", entries);
    } else if (S_ISREG(st.st_mode)) {
      entry += " " + read_file(path);
    }
    (*entries)[relative] = entry;
  }
}

TEST(Recurse, WalksTheTreeInOrderAndKeepsOnlyImages) {
  struct walk_case {
    std::vector<std::string> args;
    std::vector<std::string> expected;
  };
  const std::vector<walk_case> cases = {
      // Links are not followed: the linked file and directories are left alone.
      {{"-recurse", "tree"},
       {"tree/Zeta/k.png", "tree/a.png", "tree/b.bmp", "tree/photo.dat", "tree/sub/deeper/y.gif", "tree/sub/z.png"}},
      // Followed: link.png is a.png again and is skipped; link_dir reaches
      // sub first, whose files are then not processed a second time; the
      // loop back to tree is not entered.
      {{"-recurse", "-symlinks", "tree"},
       {"tree/Zeta/k.png", "tree/a.png", "tree/b.bmp", "tree/link_dir/deeper/y.gif", "tree/link_dir/z.png",
        "tree/out_link/o.png", "tree/photo.dat"}},
      // A trailing separator, names mixed with directories, and a directory
      // named on the command line through a link.
      {{"-rec", "tree/sub/", "outside/o.png", "tree/link_dir"},
       {"tree/sub/deeper/y.gif", "tree/sub/z.png", "outside/o.png"}},
  };
  for (const walk_case& c : cases) {
    std::string line;
    for (const std::string& arg : c.args) line += " " + arg;
    SCOPED_TRACE(line);
    std::map<std::string, std::string> at_one;
    for (const char* threads : {"-j1", "-j4"}) {
      SCOPED_TRACE(threads);
      scratch_dir dir;
      make_tree(dir);
      std::map<std::string, std::string> before;
      snapshot(dir.path, "/", &before);
      std::vector<std::string> args = {threads, "-o1"};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const run_result r = run_tersify(args, dir.path);
      EXPECT_EQ(r.exit_code, 0) << r.err;
      EXPECT_EQ(processed(r.err), c.expected) << r.err;
      std::map<std::string, std::string> after;
      snapshot(dir.path, "/", &after);
      // What the walk passed over is untouched; what it processed keeps its pixels.
      for (const char* kept : {"/tree/old.png.bak", "/tree/.old.png.Xq3k9Z.tersify-tmp", "/tree/fake.png",
                               "/tree/notes.txt", "/tree/shot.jpg", "/tree/fifo", "/tree/link.png", "/tree/sub/loop"})
        EXPECT_TRUE(after[kept] == before[kept]) << kept;
      for (const std::string& name : c.expected) {
        SCOPED_TRACE(name);
        std::string real = name;
        for (const auto& link :
             {std::make_pair("tree/link_dir/", "tree/sub/"), std::make_pair("tree/out_link/", "outside/")})
          if (real.rfind(link.first, 0) == 0) real = link.second + real.substr(std::string(link.first).size());
        const std::string old_bytes = before["/" + real].substr(before["/" + real].find(' ') + 1);
        const std::string extension = real.substr(real.rfind('.'));
        const bool converted = extension == ".bmp" || extension == ".gif";
        const std::string output = converted ? real.substr(0, real.rfind('.')) + ".png" : real;
        ASSERT_TRUE(file_exists(dir.file(output)));
        if (!converted) {
          EXPECT_LT(read_file(dir.file(output)).size(), old_bytes.size());
          expect_same_pixels(old_bytes, read_file(dir.file(output)));
        }
      }
      if (at_one.empty()) {
        at_one = after;
        at_one["transcript"] = r.err;
      } else {
        after["transcript"] = r.err;
        EXPECT_TRUE(after == at_one) << "-j4 differs from -j1";
      }
    }
  }
}

TEST(Recurse, ADirectoryWithoutTheOptionFailsAndTheBatchGoesOn) {
  for (const char* threads : {"-j1", "-j4"}) {
    SCOPED_TRACE(threads);
    scratch_dir dir;
    make_tree(dir);
    const run_result r = run_tersify({threads, "-o1", "tree/a.png", "tree", "tree/sub/z.png"}, dir.path);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(processed(r.err), (std::vector<std::string>{"tree/a.png", "tree", "tree/sub/z.png"}));
    EXPECT_NE(r.err.find("** Processing: tree\n"
                         "Error: tree is a directory; use -recurse to optimize the images in it\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 error(s) have been encountered.\n"), std::string::npos) << r.err;
    EXPECT_LT(read_file(dir.file("tree/sub/z.png")).size(), loose_png(36, 6).size());
  }
}

TEST(Recurse, ATreeWithoutImagesIsNoError) {
  scratch_dir dir;
  make_tree(dir);
  const run_result r = run_tersify({"-recurse", "tree/empty"}, dir.path);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "No image files found in tree/empty\n");
  // Beside other files: the note, then the batch.
  const run_result mixed = run_tersify({"-o1", "-recurse", "tree/Zeta", "tree/empty"}, dir.path);
  EXPECT_EQ(mixed.exit_code, 0) << mixed.err;
  EXPECT_EQ(mixed.err.rfind("No image files found in tree/empty\n** Processing: tree/Zeta/k.png\n", 0), 0u)
      << mixed.err;
}

TEST(Recurse, AnUnreadableDirectoryIsAnErrorAndTheWalkGoesOn) {
  // Root reads every directory: then the program runs as the user nobody.
  scratch_dir bin;
  const run_options nobody = unprivileged_options(bin.path);
  scratch_dir dir;
  make_tree(dir);
  mkdir(dir.file("tree/sub/locked").c_str(), 0755);
  write_file(dir.file("tree/sub/locked/hidden.png"), loose_png(20, 8));
  for (const char* name : {"tree", "tree/Zeta", "tree/sub", "tree/sub/deeper"}) chmod(dir.file(name).c_str(), 0777);
  for (const char* name : {"tree/Zeta/k.png", "tree/sub/z.png", "tree/sub/deeper/y.gif"})
    chmod(dir.file(name).c_str(), 0666);
  chmod(dir.path.c_str(), 0755);
  chmod(dir.file("tree/sub/locked").c_str(), 0);
  const run_result r = run_tersify({"-o1", "-recurse", "tree/Zeta", "tree/sub"}, dir.path, nobody);
  chmod(dir.file("tree/sub/locked").c_str(), 0755);
  if (nobody.as_nobody && r.exit_code != 1 && r.err.find("locked") == std::string::npos)
    GTEST_SKIP() << "the user nobody cannot run a copy of the program";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(processed(r.err),
            (std::vector<std::string>{"tree/Zeta/k.png", "tree/sub/deeper/y.gif", "tree/sub/locked", "tree/sub/z.png"}))
      << r.err;
  EXPECT_NE(r.err.find("** Processing: tree/sub/locked\nError: Can't read the directory: Permission denied\n"),
            std::string::npos)
      << r.err;
  EXPECT_LT(read_file(dir.file("tree/sub/z.png")).size(), loose_png(36, 6).size());
}

}  // namespace
