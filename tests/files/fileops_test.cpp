/*
 * Checks the trsf_ file helpers by return value and effect. Calls that build a name write it into
 * a caller's buffer of TRSF_NAME_MAX bytes and return null on failure, which built() turns into a
 * string that can be compared. Tests that need files, links or directories make them in a
 * scratch_dir of their own, call the helper and then look at what is left on disk. Two tests also
 * change the working directory to try relative names, and go back before they compare the results.
 */
#include "files/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <memory>
#include <string>

#include "support/scratch.h"

namespace {

// unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches fclose.
// Closing a stream made by fdopen closes its descriptor too.
struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// The result of a name-building call as a string, or "<fail>".
std::string built(const char* result) { return result != nullptr ? result : "<fail>"; }

struct extension_case {
  std::string name, extension, result;
};

// Counts the terminating zero, so the longest name a buffer of this size can hold has N - 1
// characters. The boundary cases below are written as distances from N.
constexpr size_t N = TRSF_NAME_MAX;

TEST(ChangeExtension, ReplacesTheLastDotOfTheWholeName) {
  static_assert(TRSF_NAME_MAX == PATH_MAX, "names are as long as the system allows");
  // The search for the dot does not stop at a slash, so "dir.d/file" loses everything after "dir".
  // The limit applies to the result: N - 5 characters and the four of ".png" make N - 1, which
  // with the zero fills the buffer, and one more fails. The old extension does not count, so "a."
  // with N - 2 more characters still gives "a.png".
  const extension_case cases[] = {
      {"image.bmp", ".png", "image.png"},
      {"photo.tar.gz", ".png", "photo.tar.png"},
      {"noext", ".png", "noext.png"},
      {"dir.d/file", ".png", "dir.png"},
      {"a/b.c/d.gif", ".png", "a/b.c/d.png"},
      {"image.bmp", "png", "<fail>"},  // the extension must start with '.'
      // The limit is the system's for a whole path, zero included.
      {std::string(N - 5, 'n'), ".png", std::string(N - 5, 'n') + ".png"},
      {std::string(N - 4, 'n'), ".png", "<fail>"},
      {std::string(N - 5, 'n') + ".tiff", ".png", std::string(N - 5, 'n') + ".png"},
      {"a." + std::string(N - 2, 'x'), ".png", "a.png"},   // N characters
      {"a." + std::string(N - 1, 'x'), ".png", "<fail>"},  // N + 1: too long to copy
  };
  for (const extension_case& c : cases) {
    char buffer[TRSF_NAME_MAX];
    EXPECT_EQ(built(trsf_change_extension(buffer, c.name.c_str(), c.extension.c_str())), c.result) << c.name;
  }
}

TEST(ChangeExtension, WorksInPlaceInTheBuffer) {
  char buffer[TRSF_NAME_MAX] = "dir/picture.gif";
  EXPECT_EQ(built(trsf_change_extension(buffer, buffer, ".png")), "dir/picture.png");
}

struct directory_case {
  std::string name, directory, result;
};

TEST(ChangeDirectory, KeepsTheFinalComponentAndInsertsSlash) {
  const std::string dir_long(N - 60, 'd');
  // A '/' is added only when the directory is not empty and does not end in one. The length rule
  // is final component + directory + 2 below N: 57 + (N - 60) + 2 is N - 1 and passes, while 58
  // gives N and fails. The 2 counts even when no slash is added, so an empty directory allows N -
  // 3 characters and no more.
  const directory_case cases[] = {
      {"a/b/c.png", "out", "out/c.png"},
      {"x", "out/", "out/x"},
      {"/abs/path/x.png", "out", "out/x.png"},
      {"x.png", "", "x.png"},
      {"a/b/x.png", "", "x.png"},
      {"x.png", "/", "/x.png"},
      // A backslash and "C:" are ordinary name bytes here.
      {"pics\\a.png", "out", "out/pics\\a.png"},
      {"C:a.png", "out", "out/C:a.png"},
      {"a.png", "D:", "D:/a.png"},
      {"in/" + std::string(57, 'c'), dir_long, dir_long + "/" + std::string(57, 'c')},
      {"in/" + std::string(58, 'c'), dir_long, "<fail>"},
      // The limit counts the directory as given, its own '/' included.
      {std::string(56, 'c'), dir_long + "/", dir_long + "/" + std::string(56, 'c')},
      {std::string(57, 'c'), dir_long + "/", "<fail>"},
      {std::string(N - 2, 'c'), "", "<fail>"},  // N - 2 + 0 + 2 reaches the limit
      {std::string(N - 3, 'c'), "", std::string(N - 3, 'c')},
  };
  for (const directory_case& c : cases) {
    char buffer[TRSF_NAME_MAX];
    EXPECT_EQ(built(trsf_change_directory(buffer, c.name.c_str(), c.directory.c_str())), c.result)
        << c.name << " in " << c.directory;
  }
}

TEST(ChangeDirectory, WorksWhenTheNameIsInTheBuffer) {
  // The final component starts at offset 11 here but at 24 in the result, after the 23 characters
  // of the directory and a slash. Writing the directory first would overwrite the name that is
  // still to be copied, so the component has to be moved before that.
  char buffer[TRSF_NAME_MAX] = "some/where/picture.png";
  EXPECT_EQ(built(trsf_change_directory(buffer, buffer, "a-long-output-directory")),
            "a-long-output-directory/picture.png");
}

TEST(BackupName, AppendsBakUpToTheSystemsPathLimit) {
  char buffer[TRSF_NAME_MAX];
  EXPECT_EQ(built(trsf_backup_name(buffer, "a.png")), "a.png.bak");
  EXPECT_EQ(built(trsf_backup_name(buffer, "dir.d/noext")), "dir.d/noext.bak");
  // 256 characters and more: long, but nothing the system refuses.
  EXPECT_EQ(built(trsf_backup_name(buffer, std::string(300, 'n').c_str())), std::string(300, 'n') + ".bak");
  const std::string longest(N - 5, 'n');
  EXPECT_EQ(built(trsf_backup_name(buffer, longest.c_str())), longest + ".bak");
  EXPECT_EQ(std::string(buffer).size(), N - 1);
  EXPECT_EQ(trsf_backup_name(buffer, std::string(N - 4, 'n').c_str()), nullptr);
}

// Whether a name can be created: the whole path below PATH_MAX, the final
// component within what the directory's file system takes.
TEST(NameFits, CountsThePathAndTheFinalComponent) {
  scratch_dir dir;
  const long component_max = trsf_component_max(dir.file("x").c_str());
  ASSERT_GE(component_max, 14);  // POSIX's least
  const std::string longest(static_cast<size_t>(component_max), 'c');
  struct fit_case {
    std::string name;
    int result;
  };
  // The last two rows keep the two limits apart. The first of them has N - 1 characters, short
  // enough for a path, but its second slash leaves almost half of them to the final component. The
  // other adds nothing but slashes, so only the total length can refuse it.
  const fit_case cases[] = {
      {dir.file("a.png"), 0},
      {dir.file(longest), 0},
      {dir.file(longest + "x"), -1},
      {dir.file(longest + ".bak"), -1},         // a backup name beyond the component limit
      {longest + "/" + longest + "/a.png", 0},  // long directories: only the last component counts
      {std::string(N - 1, 'a').replace(0, 1, "/").replace(N / 2, 1, "/"), -1},  // a component far too long
      {dir.path + std::string(N, '/'), -1},                                     // the whole path too long
  };
  for (const fit_case& c : cases) {
    // Cleared for each case, so that an ENAMETOOLONG left by an earlier row cannot satisfy the
    // check below.
    errno = 0;
    EXPECT_EQ(trsf_name_fits(c.name.c_str()), c.result) << c.name.size();
    if (c.result != 0) {
      EXPECT_EQ(errno, ENAMETOOLONG);
    }
  }
}

// A link is followed to its final target, each relative target taken from
// the directory of the link that holds it.
TEST(ResolveLinks, FollowsEveryLinkFromItsOwnDirectory) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("a").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("b").c_str(), 0755), 0);
  write_file(dir.file("b/t.png"), "x");
  ASSERT_EQ(symlink("../b/t.png", dir.file("a/one").c_str()), 0);             // relative, to another directory
  ASSERT_EQ(symlink("one", dir.file("a/two").c_str()), 0);                    // a chain
  ASSERT_EQ(symlink(dir.file("a/two").c_str(), dir.file("abs").c_str()), 0);  // absolute
  ASSERT_EQ(symlink("gone.png", dir.file("a/dangling").c_str()), 0);
  ASSERT_EQ(symlink("loop2", dir.file("loop1").c_str()), 0);
  ASSERT_EQ(symlink("loop1", dir.file("loop2").c_str()), 0);
  struct link_case {
    std::string name, result;
  };
  // Expected names are joined, not tidied: "a/one" holds "../b/t.png", so "a/" goes in front and
  // the ".." stays. "abs" leads to a/two, then to "one" taken from a/, then to that same target. A
  // link to a missing file still succeeds; in this table only the loop fails.
  const link_case cases[] = {
      {dir.file("b/t.png"), dir.file("b/t.png")},  // no link: as it is
      {dir.file("a/one"), dir.file("a/../b/t.png")},
      {dir.file("a/two"), dir.file("a/../b/t.png")},
      {dir.file("abs"), dir.file("a/../b/t.png")},
      {dir.file("a/dangling"), dir.file("a/gone.png")},  // the missing target
      {dir.file("missing"), dir.file("missing")},
      {dir.file("loop1"), "<fail>"},
  };
  for (const link_case& c : cases) {
    char buffer[TRSF_NAME_MAX];
    EXPECT_EQ(built(trsf_resolve_links(buffer, c.name.c_str())), c.result) << c.name;
  }
  char buffer[TRSF_NAME_MAX];
  errno = 0;
  EXPECT_EQ(trsf_resolve_links(buffer, dir.file("loop1").c_str()), nullptr);
  EXPECT_EQ(errno, ELOOP);

  // A relative name with no directory part.
  char cwd[4096];
  // The working directory belongs to the whole process, so no check that could end the test stands
  // between the two successful chdir calls. The result is kept in a string and compared after the
  // return.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.file("a").c_str()), 0);
  const std::string relative = built(trsf_resolve_links(buffer, "two"));
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(relative, "../b/t.png");
}

// Equal content must not count: a.png and b.png hold the same bytes and give 0, while links and
// other spellings of one path give 1. A missing file on either side gives -1, so a caller that
// tests for non-zero would take an error for a match.
TEST(SameFile, ComparesIdentityNotNames) {
  scratch_dir dir;
  const std::string a = dir.file("a.png"), b = dir.file("b.png");
  write_file(a, "same bytes");
  write_file(b, "same bytes");
  ASSERT_EQ(link(a.c_str(), dir.file("hard.png").c_str()), 0);
  ASSERT_EQ(symlink(a.c_str(), dir.file("soft.png").c_str()), 0);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);

  EXPECT_EQ(trsf_same_file(a.c_str(), a.c_str()), 1);
  EXPECT_EQ(trsf_same_file(a.c_str(), (dir.path + "/./a.png").c_str()), 1);
  EXPECT_EQ(trsf_same_file(a.c_str(), (dir.path + "/sub/../a.png").c_str()), 1);
  EXPECT_EQ(trsf_same_file(a.c_str(), dir.file("hard.png").c_str()), 1);
  EXPECT_EQ(trsf_same_file(dir.file("soft.png").c_str(), a.c_str()), 1);
  EXPECT_EQ(trsf_same_file(a.c_str(), b.c_str()), 0);
  EXPECT_EQ(trsf_same_file(a.c_str(), dir.file("missing.png").c_str()), -1);
  EXPECT_EQ(trsf_same_file(dir.file("missing.png").c_str(), a.c_str()), -1);

  // Relative names, with and without a leading ./
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  const int plain = trsf_same_file("a.png", "./a.png");
  const int other = trsf_same_file("./a.png", "b.png");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(plain, 1);
  EXPECT_EQ(other, 0);
}

TEST(TestFile, ChecksExistenceDirectoryAndOwnerWriteBit) {
  scratch_dir dir;
  const std::string writable = dir.file("w.png"), readonly = dir.file("ro.png");
  const std::string directory = dir.file("sub"), missing = dir.file("missing");
  write_file(writable, "x");
  write_file(readonly, "x");
  ASSERT_EQ(chmod(readonly.c_str(), 0444), 0);
  ASSERT_EQ(mkdir(directory.c_str(), 0755), 0);

  // One mode string and the return value expected for each of the four names. Letters combine:
  // "fw" refuses the directory because of 'f' and the read-only file because of 'w'. For these
  // names 'r' and 'x' answer just as 'e' does.
  struct mode_case {
    const char* mode;
    int writable, readonly, directory, missing;
  };
  // The read-only file fails 'w' even for root, who could write it anyway.
  const mode_case cases[] = {
      {"e", 0, 0, 0, -1}, {"f", 0, 0, -1, -1}, {"w", 0, -1, 0, -1}, {"fw", 0, -1, -1, -1}, {"r", 0, 0, 0, -1},
      {"x", 0, 0, 0, -1}, {"", 0, 0, 0, 0},    {"q", 0, 0, 0, 0},  // no mode letter: nothing is looked at
  };
  for (const mode_case& c : cases) {
    EXPECT_EQ(trsf_test_file(writable.c_str(), c.mode), c.writable) << c.mode;
    EXPECT_EQ(trsf_test_file(readonly.c_str(), c.mode), c.readonly) << c.mode;
    EXPECT_EQ(trsf_test_file(directory.c_str(), c.mode), c.directory) << c.mode;
    EXPECT_EQ(trsf_test_file(missing.c_str(), c.mode), c.missing) << c.mode;
  }
}

bool is_directory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A directory that is already there counts as success and keeps its content, with or without a
// trailing slash. Missing parents are not made: "a/b/c" fails and leaves no "a" behind. A plain
// file of that name is a failure too.
TEST(MakeDirectory, CreatesOneLevelOnly) {
  scratch_dir dir;
  const std::string existing = dir.file("existing");
  ASSERT_EQ(mkdir(existing.c_str(), 0700), 0);
  write_file(existing + "/kept.png", "content");

  EXPECT_EQ(trsf_make_directory(existing.c_str()), 0);
  EXPECT_EQ(read_file(existing + "/kept.png"), "content");
  EXPECT_EQ(trsf_make_directory((existing + "/").c_str()), 0);

  EXPECT_EQ(trsf_make_directory(dir.file("new").c_str()), 0);
  EXPECT_TRUE(is_directory(dir.file("new")));
  EXPECT_EQ(trsf_make_directory(dir.file("slashed/").c_str()), 0);
  EXPECT_TRUE(is_directory(dir.file("slashed")));

  EXPECT_EQ(trsf_make_directory(dir.file("a/b/c").c_str()), -1);
  EXPECT_FALSE(file_exists(dir.file("a")));

  write_file(dir.file("plain"), "not a directory");
  EXPECT_EQ(trsf_make_directory(dir.file("plain").c_str()), -1);
  EXPECT_EQ(trsf_make_directory(""), 0);
}

// Both moves without replacement: the one the system offers, and the
// link-and-unlink fallback for file systems that lack it.
int rename_noreplace(const char* a, const char* b) { return trsf_rename_file(a, b, 0); }
// The wrapper above gives trsf_rename_file the two-argument form of trsf_link_rename, so both
// moves can go through the same checks.
int (*const noreplace_moves[])(const char*, const char*) = {rename_noreplace, trsf_link_rename};

TEST(RenameFile, WithoutReplaceLeavesBothFilesAlone) {
  for (auto move : noreplace_moves) {
    // Made inside the loop, so the second move does not meet the files that the first one left.
    scratch_dir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c");
    write_file(a, "old");
    write_file(b, "target");
    EXPECT_EQ(move(a.c_str(), b.c_str()), -1);
    EXPECT_EQ(read_file(a), "old");
    EXPECT_EQ(read_file(b), "target");

    EXPECT_EQ(move(a.c_str(), c.c_str()), 0);
    EXPECT_FALSE(file_exists(a));
    EXPECT_EQ(read_file(c), "old");

    EXPECT_EQ(move(dir.file("missing").c_str(), dir.file("d").c_str()), -1);
    EXPECT_FALSE(file_exists(dir.file("d")));
  }
}

TEST(RenameFile, WithReplaceOverwritesTheTarget) {
  scratch_dir dir;
  const std::string a = dir.file("a"), b = dir.file("b");
  write_file(a, "new");
  write_file(b, "old target");
  EXPECT_EQ(trsf_rename_file(a.c_str(), b.c_str(), 1), 0);
  EXPECT_FALSE(file_exists(a));
  EXPECT_EQ(read_file(b), "new");
  EXPECT_EQ(trsf_rename_file(a.c_str(), dir.file("c").c_str(), 1), -1);
}

TEST(DeleteFile, RemovesFilesButNotDirectories) {
  scratch_dir dir;
  write_file(dir.file("a"), "x");
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  EXPECT_EQ(trsf_delete_file(dir.file("a").c_str()), 0);
  EXPECT_FALSE(file_exists(dir.file("a")));
  EXPECT_EQ(trsf_delete_file(dir.file("a").c_str()), -1);
  EXPECT_EQ(trsf_delete_file(dir.file("sub").c_str()), -1);
  EXPECT_TRUE(is_directory(dir.file("sub")));
}

// Returns void because the ASSERT_ macros need that. A failure leaves only this helper; the
// calling test is marked as failed but goes on.
void set_times(const std::string& path, timespec atime, timespec mtime) {
  const timespec times[2] = {atime, mtime};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(PreserveMtime, CopiesModificationTimeOnly) {
  scratch_dir dir;
  const std::string source = dir.file("source"), destination = dir.file("destination");
  write_file(source, "s");
  write_file(destination, "d");
  // All four times differ, so an access time copied by mistake or a lost fraction of a second
  // shows up. The destination has to keep its own 1500000000 s and 555 ns of access time.
  set_times(source, {1000000000, 0}, {1234567890, 123456789});
  set_times(destination, {1500000000, 555}, {1600000000, 0});

  EXPECT_EQ(trsf_preserve_mtime(source.c_str(), destination.c_str()), 0);
  struct stat st;
  ASSERT_EQ(stat(destination.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1234567890);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123456789);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 555);

  EXPECT_EQ(trsf_preserve_mtime(dir.file("missing").c_str(), destination.c_str()), -1);
  EXPECT_EQ(trsf_preserve_mtime(source.c_str(), dir.file("missing").c_str()), -1);
  EXPECT_FALSE(file_exists(dir.file("missing")));
}

TEST(SeekFile, ReachesOffsetsBeyond2GiB) {
  scratch_dir dir;
  const std::string name = dir.file("sparse");
  // Equals 4294967303. Cut to 32 bits it would be 7, which lies in the unwritten gap between the
  // two stored bytes and reads as zero, so the check for 'Z' catches a narrowed offset.
  const int64_t far = (int64_t{1} << 32) + 7;  // past any 32-bit offset
  {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const bool written = pwrite(fd, "A", 1, 5) == 1 && pwrite(fd, "Z", 1, far) == 1;
    close(fd);
    if (!written) GTEST_SKIP() << "the scratch file system cannot hold a sparse 4 GiB file";
  }
  file_ptr stream(std::fopen(name.c_str(), "rb"));
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(trsf_seek_file(stream.get(), far), 0);
  EXPECT_EQ(std::fgetc(stream.get()), 'Z');
  ASSERT_EQ(trsf_seek_file(stream.get(), 5), 0);
  EXPECT_EQ(std::fgetc(stream.get()), 'A');
  EXPECT_EQ(trsf_seek_file(stream.get(), -1), -1);

  uint64_t size = 0;
  EXPECT_EQ(trsf_file_size(stream.get(), &size), 0);
  EXPECT_EQ(size, static_cast<uint64_t>(far) + 1);
}

TEST(FileSize, ReportsRegularFilesOnly) {
  scratch_dir dir;
  write_file(dir.file("f"), std::string(1234, 'x'));
  file_ptr stream(std::fopen(dir.file("f").c_str(), "rb"));
  ASSERT_NE(stream, nullptr);
  uint64_t size = 0;
  EXPECT_EQ(trsf_file_size(stream.get(), &size), 0);
  EXPECT_EQ(size, 1234u);

  // A pipe is no regular file, so the call must fail and leave the output alone, which the 99
  // shows. The read end passes to pipe_stream, which closes it; the write end is closed by hand.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[1]);
  file_ptr pipe_stream(fdopen(fds[0], "rb"));
  ASSERT_NE(pipe_stream, nullptr);
  size = 99;
  EXPECT_EQ(trsf_file_size(pipe_stream.get(), &size), -1);
  EXPECT_EQ(size, 99u);
}

}  // namespace
