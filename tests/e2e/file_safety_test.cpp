// The file layer end to end on the names it is given: the error line of
// each step that can fail, with the system's reason; symbolic links,
// ownership, long names, and names that are no regular file. Every file
// written is decoded and compared with its input pixel by pixel.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

namespace {

// A grey gradient stored without compression: recompressing it always gains.
std::string loose_png(uint32_t size = 48) {
  std::string raw;
  for (uint32_t y = 0; y < size; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < size; ++x) raw += static_cast<char>((x * 3 + y) & 0xFF);
  }
  return png_signature() + png_ihdr(size, size, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

bool has_line(const run_result& r, const std::string& line) {
  return ("\n" + r.err).find("\n" + line + "\n") != std::string::npos;
}

bool is_link(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The names in `directory` that are temporary files the run left behind.
std::vector<std::string> temporaries(const std::string& directory) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(directory))
    if (name.find(".tersify-tmp") != std::string::npos) found.push_back(name);
  return found;
}

// Each failing step prints its own sentence and the reason the system gave,
// the input survives byte for byte, and no temporary file remains. A
// warning about a broken output appears only where there was one.
TEST(FileErrors, EachFailedStepNamesItselfAndTheSystemsReason) {
  struct error_case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string line;
  };
  const std::vector<error_case> cases = {
      {"missing input", {"missing.png"}, {}, "Error: Can't open the input file: No such file or directory"},
      {"read-only file", {"ro.png"}, {}, "Error: Can't replace the input file: Read-only file"},
      {"missing output folder",
       {"-dir", "no/such", "a.png"},
       {},
       "Error: Can't open the output file: No such file or directory"},
      {"full disk on write",
       {"a.png"},
       {"TERSIFY_FULL_WRITE=a.png"},
       "Error: Can't write the output file: No space left on device"},
      {"full disk on sync",
       {"a.png"},
       {"TERSIFY_FULL_SYNC=a.png"},
       "Error: Can't write the output file: No space left on device"},
      {"full disk on write, files side by side",
       {"-j4", "b.png", "a.png"},
       {"TERSIFY_FULL_WRITE=a.png"},
       "Error: Can't write the output file: No space left on device"},
      {"full disk on sync, files side by side",
       {"-j4", "b.png", "a.png"},
       {"TERSIFY_FULL_SYNC=a.png"},
       "Error: Can't write the output file: No space left on device"},
  };
  for (const error_case& c : cases) {
    SCOPED_TRACE(c.what);
    scratch_dir dir;
    const std::string input = loose_png();
    for (const char* name : {"a.png", "b.png", "ro.png"}) write_file(dir.file(name), input);
    chmod(dir.file("ro.png").c_str(), 0444);
    run_options options;
    options.preload = TERSIFY_FULL_DISK_LIBRARY;
    options.env = c.env;
    const run_result r = run_tersify(c.args, dir.path, options);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r, c.line)) << r.err;
    EXPECT_EQ(r.err.find("Warning:"), std::string::npos) << r.err;
    EXPECT_TRUE(read_file(dir.file("a.png")) == input);
    EXPECT_TRUE(read_file(dir.file("ro.png")) == input);
    EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});
    EXPECT_FALSE(file_exists(dir.file("a.png.bak")));
    if (c.args.front() == "-j4") {
      // The other file of the batch is optimized all the same.
      const std::string other = read_file(dir.file("b.png"));
      EXPECT_LT(other.size(), input.size());
      expect_same_pixels(input, other);
    }
  }
}

// An input this process may not read, as an unprivileged user.
TEST(FileErrors, AnUnreadableInputSaysPermissionDenied) {
  scratch_dir dir, bin;
  const run_options nobody = unprivileged_options(bin.path);
  chmod(dir.path.c_str(), 0777);
  write_file(dir.file("a.png"), loose_png());
  chmod(dir.file("a.png").c_str(), 0200);
  if (nobody.as_nobody) chown(dir.file("a.png").c_str(), 0, 0);
  const run_result r = run_tersify({"a.png"}, dir.path, nobody);
  chmod(dir.path.c_str(), 0755);
  if (nobody.as_nobody && r.exit_code == 127) GTEST_SKIP() << "the user nobody cannot run a copy of the program";
  if (!nobody.as_nobody && access(dir.file("a.png").c_str(), R_OK) == 0)
    GTEST_SKIP() << "this user reads files whatever their permissions";
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r, "Error: Can't open the input file: Permission denied")) << r.err;
}

// A name that is a symbolic link: the file it reaches is rewritten, in its
// own directory, with its backup beside it; the links stay links.
TEST(Symlinks, ALinkIsRewrittenThroughToItsTarget) {
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "-backup" : "no backup");
    scratch_dir dir;
    const std::string input = loose_png();
    ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir.file("store").c_str(), 0755), 0);
    write_file(dir.file("store/t.png"), input);
    ASSERT_EQ(symlink("../store/t.png", dir.file("links/a.png").c_str()), 0);
    ASSERT_EQ(symlink("a.png", dir.file("links/b.png").c_str()), 0);  // a chain of two
    for (const char* name : {"links/a.png", "links/b.png"}) {
      SCOPED_TRACE(name);
      write_file(dir.file("store/t.png"), input);
      unlink(dir.file("store/t.png.bak").c_str());
      std::vector<std::string> args{name};
      if (keep) args.insert(args.begin(), "-backup");
      const run_result r = run_tersify(args, dir.path);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      EXPECT_TRUE(is_link(dir.file("links/a.png")));
      EXPECT_TRUE(is_link(dir.file("links/b.png")));
      const std::string output = read_file(dir.file("store/t.png"));
      EXPECT_LT(output.size(), input.size());
      expect_same_pixels(input, output);
      EXPECT_TRUE(read_file(dir.file(name)) == output);
      EXPECT_EQ(list_dir(dir.file("links")), (std::vector<std::string>{"a.png", "b.png"}));
      const std::vector<std::string> stored =
          keep ? std::vector<std::string>{"t.png", "t.png.bak"} : std::vector<std::string>{"t.png"};
      EXPECT_EQ(list_dir(dir.file("store")), stored);
      if (keep) {
        EXPECT_TRUE(read_file(dir.file("store/t.png.bak")) == input);
      }
    }
  }
}

TEST(Symlinks, ADanglingLinkIsAClearError) {
  scratch_dir dir;
  ASSERT_EQ(mkdir(dir.file("links").c_str(), 0755), 0);
  ASSERT_EQ(symlink("gone.png", dir.file("links/d.png").c_str()), 0);
  const run_result r = run_tersify({"links/d.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r, "Error: Can't open the input file: Dangling symbolic link to links/gone.png")) << r.err;
  EXPECT_TRUE(is_link(dir.file("links/d.png")));
  EXPECT_EQ(list_dir(dir.file("links")), std::vector<std::string>{"d.png"});
}

// A rewritten file keeps its owner, group and permission bits, also when
// it is reached through a link; a new separate output is the runner's.
TEST(Ownership, ARewrittenFileKeepsItsOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the input another owner";
  scratch_dir dir;
  const std::string input = loose_png();
  write_file(dir.file("a.png"), input);
  ASSERT_EQ(symlink("a.png", dir.file("l.png").c_str()), 0);
  ASSERT_EQ(chown(dir.file("a.png").c_str(), 4242, 4343), 0);
  ASSERT_EQ(chmod(dir.file("a.png").c_str(), 02640), 0);  // set-group-ID survives the change of owner
  for (const char* name : {"a.png", "l.png"}) {
    SCOPED_TRACE(name);
    const run_result r = run_tersify({"-force", name}, dir.path);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    struct stat st {};
    ASSERT_EQ(stat(dir.file("a.png").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(st.st_gid, 4343u);
    EXPECT_EQ(st.st_mode & 07777, 02640u);
    expect_same_pixels(input, read_file(dir.file("a.png")));
  }
  const run_result r = run_tersify({"-out", "new.png", "a.png"}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  struct stat st {};
  ASSERT_EQ(stat(dir.file("new.png").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, getegid());
}

// Paths beyond 256 characters are as good as short ones; a name the system
// cannot take is refused by the step that needs it.
TEST(LongNames, DeepPathsWorkAndOverlongNamesNameTheStep) {
  scratch_dir dir;
  const std::string input = loose_png();
  const std::string component(200, 'd');
  std::string deep = dir.path;
  std::string relative;
  for (int level = 0; level < 6; ++level) {
    deep += "/" + component + std::to_string(level);
    relative += (level == 0 ? "" : "/") + component + std::to_string(level);
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0);
    if (level == 1 || level == 5) {
      SCOPED_TRACE(deep.size());
      ASSERT_GT(deep.size(), level == 1 ? 300u : 1024u);
      write_file(deep + "/a.png", input);
      run_result r = run_tersify({"-backup", relative + "/a.png"}, dir.path);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      expect_same_pixels(input, read_file(deep + "/a.png"));
      EXPECT_TRUE(read_file(deep + "/a.png.bak") == input);
      // The same, by a short name.
      write_file(deep + "/b.png", input);
      r = run_tersify({"b.png"}, deep);
      ASSERT_EQ(r.exit_code, 0) << r.err;
      const std::string output = read_file(deep + "/b.png");
      EXPECT_LT(output.size(), input.size());
      expect_same_pixels(input, output);
    }
  }

  // A final component as long as the file system takes: rewritten in place
  // (its temporary name is shortened), but its backup name is too long.
  const long component_max = pathconf(dir.path.c_str(), _PC_NAME_MAX);
  ASSERT_GT(component_max, 4);
  const std::string longest = std::string(static_cast<size_t>(component_max) - 4, 'n') + ".png";
  write_file(dir.file(longest), input);
  run_result r = run_tersify({"-backup", longest}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r, "Error: Can't create backup file (name too long)")) << r.err;
  EXPECT_EQ(r.err.find("Trying:"), std::string::npos) << "refused before the search";
  EXPECT_TRUE(read_file(dir.file(longest)) == input);
  r = run_tersify({longest}, dir.path);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  expect_same_pixels(input, read_file(dir.file(longest)));
  EXPECT_EQ(temporaries(dir.path), std::vector<std::string>{});

  // Converted to a name one character too long for the file system.
  const std::string converted = std::string(static_cast<size_t>(component_max) - 3, 'c') + ".p";
  write_file(dir.file(converted), input);
  r = run_tersify({"-out", converted + "ng", converted}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r, "Error: Can't create the output file (name too long)")) << r.err;

  // A whole path beyond PATH_MAX: the system's own refusal.
  std::string too_long;
  while (too_long.size() < PATH_MAX) too_long += "./";
  r = run_tersify({too_long + "a.png"}, dir.path);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r, "Error: Can't open the input file: File name too long")) << r.err;
}

// A FIFO, a socket or a device named as a file is refused without being
// opened (a FIFO would wait for a writer), and the files around it are
// optimized, with the same transcript at every thread count.
TEST(NotRegularFiles, AreRefusedAndTheBatchGoesOn) {
  const std::string input = loose_png();
  std::string transcripts[2];
  int run_index = 0;
  for (const char* threads : {"-j1", "-j4"}) {
    SCOPED_TRACE(threads);
    scratch_dir dir;
    write_file(dir.file("a.png"), input);
    write_file(dir.file("b.png"), input);
    ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0644), 0);
    std::vector<std::string> args{threads, "a.png", "fifo.png", "/dev/null", "b.png"};
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_name = dir.file("socket.png");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    const bool with_socket = socket_name.size() < sizeof address.sun_path && listener >= 0;
    if (with_socket) {
      std::memcpy(address.sun_path, socket_name.c_str(), socket_name.size() + 1);
      ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
      args.insert(args.begin() + 3, "socket.png");
    }
    run_options options;
    options.timeout_seconds = 60;
    const run_result r = run_tersify(args, dir.path, options);
    if (listener >= 0) close(listener);
    ASSERT_FALSE(r.timed_out) << "the run blocked on a name that is no regular file";
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r, "Error: Can't open the input file: Not a regular file (FIFO)")) << r.err;
    EXPECT_TRUE(has_line(r, "Error: Can't open the input file: Not a regular file (character device)")) << r.err;
    if (with_socket) {
      EXPECT_TRUE(has_line(r, "Error: Can't open the input file: Not a regular file (socket)")) << r.err;
    }
    for (const char* name : {"a.png", "b.png"}) {
      const std::string output = read_file(dir.file(name));
      EXPECT_LT(output.size(), input.size()) << name;
      expect_same_pixels(input, output);
    }
    transcripts[run_index++] = console_view(r.err);

    // Nor is such a name replaced as an output.
    const run_result out = run_tersify({"-clobber", "-out", "fifo.png", "a.png"}, dir.path, options);
    ASSERT_FALSE(out.timed_out);
    EXPECT_EQ(out.exit_code, 1);
    EXPECT_TRUE(has_line(out, "Error: Can't overwrite the output file: Not a regular file (FIFO)")) << out.err;
    struct stat st {};
    EXPECT_TRUE(stat(dir.file("fifo.png").c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
  }
  EXPECT_EQ(transcripts[0], transcripts[1]);
}

}  // namespace
