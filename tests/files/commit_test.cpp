/*
 * Checks how trsf_output replaces a file: create() opens a temporary file beside the destination,
 * the test writes to its stream, and commit() gives it the destination's name under a
 * trsf_commit_plan that can name sources for mode and time and a backup. Each test works in its
 * own scratch directory and reads the outcome back from the file system, so leftovers and lost
 * files show up as well as wrong return values. Failed commits are followed by abandon(), which
 * must leave the directory as it was.
 */
#include "files/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace {

// Keeps the permission, set-id and sticky bits and drops the file type. The zeroed struct makes a
// failed stat come out as mode 0, which no test expects.
mode_t mode_of(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// True means that the stream took every byte; some may still sit in its buffer until it is
// flushed.
bool put(trsf_output& output, const std::string& bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), output.stream()) == bytes.size();
}

TEST(Output, IsWrittenAsideThenTakesTheNameWithItsFinalModeAndTime) {
  scratch_dir dir;
  const std::string name = dir.file("x.png");
  write_file(name, "old");
  chmod(name.c_str(), 0640);
  const std::string source = dir.file("source");
  write_file(source, "");
  // utimensat takes the access time first and the modification time second. Only the second has
  // nanoseconds here, so copying the wrong one, or whole seconds only, fails the check below.
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 987654321}};
  utimensat(AT_FDCWD, source.c_str(), past, 0);

  trsf_output output(name.c_str());
  ASSERT_EQ(output.create(), 0);
  const std::string temp = output.temp_name();
  // The 8 characters after the directory are "/.x.png.".
  EXPECT_EQ(temp.substr(0, dir.path.size() + 8), dir.path + "/.x.png.");
  // Added to the name are a leading dot, then 7 characters for a dot and six random ones, then the
  // suffix.
  EXPECT_EQ(temp.size(), name.size() + 1 + 7 + std::strlen(TRSF_TEMP_SUFFIX));
  EXPECT_EQ(temp.substr(temp.size() - std::strlen(TRSF_TEMP_SUFFIX)), TRSF_TEMP_SUFFIX);
  EXPECT_EQ(mode_of(temp), 0600u);  // private until complete
  ASSERT_TRUE(put(output, "new"));
  EXPECT_EQ(read_file(name), "old");

  trsf_commit_plan plan;
  // The mode source is the very file being replaced, so its 0640 has to be read before the new
  // file takes the name.
  plan.mode_source = name.c_str();
  plan.mtime_source = source.c_str();
  ASSERT_EQ(output.commit(plan), trsf_commit_result::done);
  EXPECT_EQ(read_file(name), "new");
  EXPECT_EQ(mode_of(name), 0640u);
  struct stat st {};
  stat(name.c_str(), &st);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 987654321);
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"source", "x.png"}));
}

// The finished file gets exactly its source's bits, even those the umask
// would take away from a new file; without a source, a new file's default.
TEST(Output, TakesTheSourceModeWhateverTheUmaskAndTheDefaultWithoutOne) {
  scratch_dir dir;
  const std::string plain = dir.file("plain.png"), none = dir.file("none");
  const std::string kept = dir.file("kept.png"), source = dir.file("shared.png");
  // umask can only be read by setting it, so it is put back at once.
  const mode_t ambient = umask(0);
  umask(ambient);
  {
    trsf_output output(plain.c_str());
    ASSERT_EQ(output.create(), 0);
    ASSERT_TRUE(put(output, "x"));
    trsf_commit_plan plan;
    // Nothing exists under this name, so the default applies: with a umask of 022, 0666 becomes
    // 0644.
    plan.mode_source = none.c_str();
    ASSERT_EQ(output.commit(plan), trsf_commit_result::done);
    EXPECT_EQ(mode_of(plain), 0666u & ~ambient);
  }
  write_file(source, "input");
  ASSERT_EQ(chmod(source.c_str(), 0664), 0);
  // This umask would cut 0664 down to 0600 if the mode were left to file creation.
  umask(077);
  trsf_output output(kept.c_str());
  // No ASSERT until the umask is restored: it would return early and leave 077 to later tests in
  // this process.
  const bool made = output.create() == 0 && put(output, "x");
  trsf_commit_plan plan;
  plan.mode_source = source.c_str();
  const trsf_commit_result result = made ? output.commit(plan) : trsf_commit_result::write_failed;
  umask(ambient);
  ASSERT_EQ(result, trsf_commit_result::done);
  EXPECT_EQ(mode_of(kept), 0664u);
}

// A name of 255 characters in the current directory: its temporary name
// must still fit in one component.
TEST(Output, LongNamesGetAShortenedTemporaryName) {
  scratch_dir dir;
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(dir.path.c_str()), 0);
  const std::string name = std::string(251, 'n') + ".png";
  trsf_output output(name.c_str());
  const int created = output.create();
  // Saved now, before later calls can overwrite it.
  const int error = errno;
  const std::string temp = output.temp_name();
  const bool written = created == 0 && put(output, "new");
  const trsf_commit_result result = written ? output.commit(trsf_commit_plan{}) : trsf_commit_result::write_failed;
  // Restored before any further ASSERT can return and leave the process in the scratch directory.
  ASSERT_EQ(chdir(previous), 0);
  ASSERT_EQ(created, 0) << std::strerror(error);
  // 251 + 4 characters already fill the component, so the decoration has to displace part of the
  // name; its start is kept.
  EXPECT_EQ(temp.size(), 255u);
  EXPECT_EQ(temp.substr(0, 10), ".nnnnnnnnn");
  EXPECT_TRUE(written);
  EXPECT_EQ(result, trsf_commit_result::done);
  EXPECT_EQ(read_file(dir.file(name)), "new");
}

TEST(Output, BackupKeepsTheOldFileAndAFailedBackupChangesNothing) {
  scratch_dir dir;
  const std::string name = dir.file("x.png"), backup = dir.file("x.png.bak");
  write_file(name, "old");
  write_file(backup, "stale");
  trsf_commit_plan plan;
  plan.backup_name = backup.c_str();

  {
    trsf_output output(name.c_str());
    ASSERT_EQ(output.create(), 0);
    ASSERT_TRUE(put(output, "new"));
    EXPECT_EQ(output.commit(plan), trsf_commit_result::backup_failed);  // taken, not replaceable
    EXPECT_EQ(read_file(name), "old");
    EXPECT_EQ(read_file(backup), "stale");
    EXPECT_EQ(output.abandon(), 0);
    EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"x.png", "x.png.bak"}));
  }

  plan.replace_backup = true;
  trsf_output output(name.c_str());
  ASSERT_EQ(output.create(), 0);
  ASSERT_TRUE(put(output, "new"));
  ASSERT_EQ(output.commit(plan), trsf_commit_result::done);
  EXPECT_EQ(read_file(name), "new");
  EXPECT_EQ(read_file(backup), "old");
  EXPECT_EQ(list_dir(dir.path), (std::vector<std::string>{"x.png", "x.png.bak"}));
}

// A directory that is not empty can be neither replaced by a file nor
// linked to, and it must not be moved aside either.
TEST(Output, ANameThatCannotBeReplacedIsLeftAlone) {
  struct row {
    bool with_backup;
    trsf_commit_result result;
  };
  // Without a backup the failure comes at the rename; with one it comes earlier, at the backup
  // step.
  for (const row r : {row{false, trsf_commit_result::rename_failed}, row{true, trsf_commit_result::backup_failed}}) {
    SCOPED_TRACE(r.with_backup ? "with a backup" : "without a backup");
    scratch_dir dir;
    const std::string name = dir.file("x.png"), backup = dir.file("x.png.bak");
    mkdir(name.c_str(), 0755);
    write_file(dir.file("x.png/inside"), "");
    trsf_commit_plan plan;
    if (r.with_backup) plan.backup_name = backup.c_str();
    trsf_output output(name.c_str());
    ASSERT_EQ(output.create(), 0);
    ASSERT_TRUE(put(output, "new"));
    EXPECT_EQ(output.commit(plan), r.result);
    EXPECT_EQ(output.abandon(), 0);
    // No x.png.bak either: the directory was not moved to the backup name.
    EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"x.png"});
    EXPECT_EQ(list_dir(name), std::vector<std::string>{"inside"});
  }
}

TEST(Output, AnAbandonedOrInterruptedOutputLeavesNothing) {
  scratch_dir dir;
  const std::string name = dir.file("x.png");
  write_file(name, "old");
  {
    trsf_output output(name.c_str());
    ASSERT_EQ(output.create(), 0);
    ASSERT_TRUE(put(output, "partial"));
  }  // destroyed uncommitted
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"x.png"});

  // Declared before the output that holds its address, so it is destroyed after it.
  trsf_temp_registry temps;
  trsf_output output(name.c_str(), &temps);
  ASSERT_EQ(output.create(), 0);
  ASSERT_EQ(list_dir(dir.path).size(), 2u);
  temps.remove_all();  // what the interruption handler does
  EXPECT_EQ(list_dir(dir.path), std::vector<std::string>{"x.png"});
  // A temporary file that is already gone does not count as a failure.
  EXPECT_EQ(output.abandon(), 0);
  EXPECT_EQ(read_file(name), "old");
}

}  // namespace
