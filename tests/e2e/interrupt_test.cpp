// Interrupted runs: whatever moment a run is killed or signalled at, every
// user's name holds a whole file (the original or the finished output), and
// at most the temporary file of the file in progress is left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

bool is_temp_name(const std::string& name, const std::string& output) {
  static const std::string end = ".tersify-tmp";
  const std::string start = "." + output + ".";
  return name.size() == start.size() + 6 + end.size() && name.compare(0, start.size(), start) == 0 &&
         name.compare(name.size() - end.size(), end.size(), end) == 0;
}

std::vector<std::string> temp_files(const scratch_dir& dir) {
  std::vector<std::string> found;
  for (const std::string& name : list_dir(dir.path))
    if (name.find(".tersify-tmp") != std::string::npos) found.push_back(name);
  return found;
}

// The bytes of every file in the directory: while a run writes a file, this
// grows by what it has written, whatever name it writes under.
long long total_size(const scratch_dir& dir) {
  long long total = 0;
  for (const std::string& name : list_dir(dir.path)) {
    struct stat st {};
    if (stat(dir.file(name).c_str(), &st) == 0) total += st.st_size;
  }
  return total;
}

// Grey noise stored without compression: large, slow to encode, and
// written to the output gradually.
std::string noise_png(uint32_t size, uint32_t seed) {
  std::string raw;
  for (uint32_t y = 0; y < size; ++y) {
    raw += '\0';
    for (uint32_t x = 0; x < size; ++x) raw += static_cast<char>((seed = seed * 1103515245 + 12345) >> 24);
  }
  return png_signature() + png_ihdr(size, size, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) +
         png_chunk("IEND", "");
}

// A small image that always shrinks: a gradient stored without compression.
std::string gradient_png() {
  std::string raw;
  for (int y = 0; y < 64; ++y) {
    raw += '\0';
    for (int x = 0; x < 64; ++x) raw += static_cast<char>(x * 4 + y);
  }
  return png_signature() + png_ihdr(64, 64, 8, 0) + png_chunk("IDAT", zlib_compress(raw, 0)) + png_chunk("IEND", "");
}

rgba_image pixels_of(const std::string& png) {
  rgba_image image;
  std::string error;
  EXPECT_TRUE(decode_png(png, &image, &error)) << error;
  return image;
}

// Polls until `ready` holds or the child has ended (it is left unreaped);
// true when it held.
template <typename Condition>
bool wait_until(int pid, Condition ready) {
  for (;;) {
    if (ready()) return true;
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
      return false;
    usleep(200);
  }
}

TEST(Interrupt, KilledAtAnyPointOfTheWriteLeavesTheOriginalOrTheOutput) {
  scratch_dir dir, work;
  const std::string input = noise_png(1024, 99);
  const rgba_image original = pixels_of(input);

  // The finished output, from an uninterrupted run.
  write_file(dir.file("big.png"), input);
  ASSERT_EQ(run_tersify({"-force", "-o1", "big.png"}, dir.path).exit_code, 0);
  const std::string finished = read_file(dir.file("big.png"));
  ASSERT_TRUE(pixels_of(finished) == original);
  ASSERT_NE(finished, input);

  // Kill points spread over the growth of the output, from its first byte
  // to its last (then it is being synced). The sync takes ten seconds, so
  // that however loaded the machine, every point is met while the run lasts.
  const int points = 16;
  int killed_while_writing = 0;
  for (int k = 0; k <= points; ++k) {
    SCOPED_TRACE("kill point " + std::to_string(k));
    write_file(dir.file("big.png"), input);
    const long long threshold = static_cast<long long>(input.size()) +
                                std::max<long long>(1, static_cast<long long>(finished.size()) * k / points);
    const int pid = start_tersify({"-force", "-o1", "big.png"}, dir.path, work.file("transcript"), "big.png");
    const bool reached = wait_until(pid, [&] { return total_size(dir) >= threshold; });
    kill(pid, SIGKILL);
    wait_tersify(pid);
    if (reached) ++killed_while_writing;

    const std::string now = read_file(dir.file("big.png"));
    EXPECT_TRUE(now == input || now == finished) << "big.png holds " << now.size() << " bytes";
    EXPECT_TRUE(pixels_of(now) == original);
    const std::vector<std::string> left = temp_files(dir);
    EXPECT_LE(left.size(), 1u);
    for (const std::string& name : left) {
      EXPECT_TRUE(is_temp_name(name, "big.png")) << name;
      unlink(dir.file(name).c_str());
    }
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"big.png"});
  }
  // The points were met during the write, not after the run had ended.
  EXPECT_EQ(killed_while_writing, points + 1);
}

// A batch interrupted in the middle: what was finished stays finished, the
// file in progress is untouched, nothing temporary or backed up remains.
TEST(Interrupt, SignalInTheMiddleOfABatchAbandonsOnlyTheFileInProgress) {
  const std::string small = gradient_png();
  const std::string big = noise_png(1024, 7);
  struct row {
    const char* what;
    int signal_number;
    const char* name;
    bool during_write;  // else as soon as the file is being processed
    std::vector<std::string> extra_args;
  };
  const row rows[] = {
      {"SIGTERM while writing", SIGTERM, "SIGTERM", true, {}},
      {"SIGINT while searching, with a log", SIGINT, "SIGINT", false, {"-log", "run.log"}},
      {"SIGHUP while writing, with -backup", SIGHUP, "SIGHUP", true, {"-backup"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    scratch_dir dir, work;
    for (const char* name : {"a.png", "b.png", "c.png"}) write_file(dir.file(name), small);
    write_file(dir.file("big.png"), big);
    // One thread: at more, big.png may be read and searched ahead, and then
    // its write follows its first line too closely to be caught.
    std::vector<std::string> args = {"-j1", "-v", "-force"};
    args.insert(args.end(), r.extra_args.begin(), r.extra_args.end());
    for (const char* name : {"a.png", "b.png", "big.png", "c.png"}) args.push_back(name);

    // big.png's sync takes ten seconds: however loaded the machine, the
    // signal reaches the program before big.png's output is put in place.
    const std::string transcript = work.file("transcript");
    const int pid = start_tersify(args, dir.path, transcript, "big.png");
    // Once big.png is being processed, the other files have their final
    // sizes: growth beyond that is big.png's output being written.
    long long before_write = -1;
    const bool reached = wait_until(pid, [&] {
      if (before_write < 0) {
        if (read_file(transcript).find("** Processing: big.png") == std::string::npos) return false;
        before_write = total_size(dir);
      }
      return !r.during_write || total_size(dir) > before_write;
    });
    ASSERT_TRUE(reached) << read_file(transcript);
    kill(pid, r.signal_number);
    EXPECT_EQ(wait_tersify(pid), 128 + r.signal_number);

    const std::string err = read_file(transcript);
    const std::string last_line = std::string("** Interrupted by ") + r.name + " while processing: big.png\n";
    ASSERT_GE(err.size(), last_line.size());
    EXPECT_EQ(err.substr(err.size() - last_line.size()), last_line) << err;
    EXPECT_EQ(err.find("** Processing: c.png"), std::string::npos);
    EXPECT_EQ(err.find("Status report"), std::string::npos);
    if (!r.extra_args.empty() && r.extra_args[0] == "-log") {
      const std::string log = read_file(dir.file("run.log"));
      ASSERT_GE(log.size(), last_line.size());
      EXPECT_EQ(log.substr(log.size() - last_line.size()), last_line) << log;
    }

    for (const char* name : {"a.png", "b.png"}) {
      const std::string done = read_file(dir.file(name));
      EXPECT_LT(done.size(), small.size()) << name;
      EXPECT_TRUE(pixels_of(done) == pixels_of(small)) << name;
    }
    EXPECT_TRUE(read_file(dir.file("big.png")) == big);
    EXPECT_TRUE(read_file(dir.file("c.png")) == small);
    std::vector<std::string> expected = {"a.png", "b.png", "big.png", "c.png"};
    if (r.extra_args == std::vector<std::string>{"-backup"})
      expected = {"a.png", "a.png.bak", "b.png", "b.png.bak", "big.png", "c.png"};
    if (r.extra_args == std::vector<std::string>{"-log", "run.log"}) expected.push_back("run.log");
    EXPECT_EQ(list_dir(dir.path), expected);
  }
}

// A parallel batch interrupted while its first file is searched, the next
// ones being read ahead: the notice names the first file, nothing is
// written, nothing temporary remains.
TEST(Interrupt, SignalWhileLaterFilesAreReadAheadTouchesNothing) {
  scratch_dir dir, work;
  const std::string big1 = noise_png(1024, 5), big2 = noise_png(1024, 6), small = gradient_png();
  write_file(dir.file("big1.png"), big1);
  write_file(dir.file("b.png"), small);
  write_file(dir.file("c.png"), small);
  write_file(dir.file("big2.png"), big2);
  const std::string transcript = work.file("transcript");
  // big1.png's sync takes ten seconds, so that even a late signal finds it
  // not yet in place.
  const int pid =
      start_tersify({"-j4", "-force", "big1.png", "b.png", "c.png", "big2.png"}, dir.path, transcript, "big1.png");
  const bool reached = wait_until(pid, [&] { return read_file(transcript).find("Trying:") != std::string::npos; });
  ASSERT_TRUE(reached) << read_file(transcript);
  kill(pid, SIGINT);
  EXPECT_EQ(wait_tersify(pid), 128 + SIGINT);

  const std::string err = read_file(transcript);
  const std::string last_line = "** Interrupted by SIGINT while processing: big1.png\n";
  ASSERT_GE(err.size(), last_line.size());
  EXPECT_EQ(err.substr(err.size() - last_line.size()), last_line) << err;
  EXPECT_EQ(err.find("** Processing: b.png"), std::string::npos) << err;
  EXPECT_TRUE(read_file(dir.file("big1.png")) == big1);
  EXPECT_TRUE(read_file(dir.file("b.png")) == small);
  EXPECT_TRUE(read_file(dir.file("c.png")) == small);
  EXPECT_TRUE(read_file(dir.file("big2.png")) == big2);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"b.png", "big1.png", "big2.png", "c.png"}));
}

// The file after a finished one is in its turn while it is still being
// read ahead, and the notice names it: here the main thread has printed
// a.png's block and waits for slow.png, whose zopfli pass runs on a worker.
TEST(Interrupt, SignalWhileTheNextFileIsReadAheadNamesIt) {
  scratch_dir dir, work;
  const std::string small = gradient_png(), slow = noise_png(1024, 8);
  write_file(dir.file("a.png"), small);
  write_file(dir.file("slow.png"), slow);
  const std::string transcript = work.file("transcript");
  const int pid = start_tersify({"-j2", "-force", "-zopfli", "-zi", "1000", "a.png", "slow.png"}, dir.path, transcript);
  const bool reached =
      wait_until(pid, [&] { return read_file(transcript).find("Output file size") != std::string::npos; });
  ASSERT_TRUE(reached) << read_file(transcript);
  usleep(300 * 1000);  // a.png's turn has ended by now; slow.png's search takes far longer
  kill(pid, SIGTERM);
  EXPECT_EQ(wait_tersify(pid), 128 + SIGTERM);

  const std::string err = read_file(transcript);
  EXPECT_EQ(err.find("** Processing: slow.png"), std::string::npos) << err;
  const std::string last_line = "** Interrupted by SIGTERM while processing: slow.png\n";
  ASSERT_GE(err.size(), last_line.size());
  EXPECT_EQ(err.substr(err.size() - last_line.size()), last_line) << err;
  EXPECT_TRUE(read_file(dir.file("slow.png")) == slow);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"a.png", "slow.png"}));
}

}  // namespace

// A piped run keeps the image and its output in a private scratch directory
// under $TMPDIR; a signal in the middle of the write removes that directory
// with everything in it.
TEST(Interrupt, SignalDuringAPipedRunRemovesItsScratchDirectory) {
  scratch_dir dir, work, tmp;
  const std::string input = noise_png(1024, 5);
  write_file(dir.file("big.png"), input);
  ASSERT_EQ(setenv("TMPDIR", tmp.path.c_str(), 1), 0);
  // The output's sync takes ten seconds: the signal comes before it ends.
  const int pid =
      start_tersify({"-force", "-o1", "-j1", "big.png", "-out", "-"}, dir.path, work.file("transcript"), "output");
  // The output's temporary file is being written inside the scratch directory.
  const bool writing = wait_until(pid, [&] {
    const std::vector<std::string> made = list_dir(tmp.path);
    if (made.size() != 1) return false;
    for (const std::string& name : list_dir(tmp.file(made[0])))
      if (name.find(".tersify-tmp") != std::string::npos) return true;
    return false;
  });
  kill(pid, SIGTERM);
  const int code = wait_tersify(pid);
  unsetenv("TMPDIR");
  ASSERT_TRUE(writing) << "the run ended before its output was being written";
  EXPECT_EQ(code, 143);
  EXPECT_EQ(list_dir(tmp.path), std::vector<std::string>{});
  EXPECT_EQ(read_file(dir.file("big.png")), input);
}
