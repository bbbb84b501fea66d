// The control group's memory limit: found on the process's path or any
// parent, in either hierarchy, and absent when nothing limits it.
#include "engine/memory/cgroup_memory.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/scratch.h"

namespace {

// Creates each parent in turn, then the path itself: for "/a/b/c" it tries "/", "/a", "/a/b" and
// "/a/b/c". The mkdir results are ignored because directories that already exist, the root among
// them, are expected to fail.
void make_dirs(const std::string& path) {
  for (size_t at = 1; at != std::string::npos; at = path.find('/', at + 1)) mkdir(path.substr(0, at).c_str(), 0755);
  mkdir(path.c_str(), 0755);
}

void put(const std::string& dir, const std::string& name, const std::string& text) {
  make_dirs(dir);
  write_file(dir + "/" + name, text);
}

TEST(CgroupMemory, TheSmallestLimitOnThePathInEitherHierarchy) {
  struct row {
    const char* what;
    const char* proc;                                        // /proc/self/cgroup
    // Version 1 paths start with the controller's own directory, version 2 paths directly with the
    // group.
    std::vector<std::pair<std::string, std::string>> files;  // path under the mount, contents
    // UINT64_MAX stands for no limit, so it drops out when a caller takes the minimum with
    // physical memory.
    uint64_t expected;
  };
  // The limits of 10 under pids and cpu are decoys: a lookup that took the wrong controller would
  // return 10 instead of 3000 or UINT64_MAX. The "-1" must count as no limit.
  const row rows[] = {
      {"v2, the group's own limit", "0::/user/app\n", {{"user/app/memory.max", "1048576\n"}}, 1048576},
      {"v2, a parent's lower limit",
       "0::/user/app\n",
       {{"user/app/memory.max", "max\n"}, {"user/memory.max", "524288\n"}},
       524288},
      {"v2, a container's own group as the root", "0::/\n", {{"memory.max", "2000\n"}}, 2000},
      {"v2, unlimited", "0::/user/app\n", {{"user/app/memory.max", "max\n"}}, UINT64_MAX},
      {"v1, memory among other controllers",
       "4:cpu,memory:/docker/abc\n2:pids:/docker/abc\n",
       {{"memory/docker/abc/memory.limit_in_bytes", "3000\n"}, {"pids/docker/abc/memory.limit_in_bytes", "10\n"}},
       3000},
      {"v1, the path not mounted as such: the root counts",
       "4:memory:/docker/abc\n",
       {{"memory/memory.limit_in_bytes", "4000\n"}},
       4000},
      {"v1 and v2 both: the smaller",
       "4:memory:/a\n0::/a\n",
       {{"memory/a/memory.limit_in_bytes", "9223372036854771712\n"}, {"a/memory.max", "5000\n"}},
       5000},
      {"no memory controller", "3:cpu:/a\n", {{"cpu/a/memory.limit_in_bytes", "10\n"}}, UINT64_MAX},
      {"unreadable contents", "0::/a\n", {{"a/memory.max", "-1\n"}}, UINT64_MAX},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh directory for each row, so no limit file of an earlier row can be found on a parent
    // path.
    scratch_dir dir;
    const std::string mount = dir.file("mount");
    make_dirs(mount);
    for (const auto& file : r.files) {
      const std::string path = mount + "/" + file.first;
      // A slash is always found, since the mount prefix ends in one; a bare "memory.max" lands in
      // the mount itself.
      const size_t slash = path.rfind('/');
      put(path.substr(0, slash), path.substr(slash + 1), file.second);
    }
    write_file(dir.file("cgroup"), r.proc);
    EXPECT_EQ(trsf_cgroup_memory_limit(dir.file("cgroup").c_str(), mount.c_str()), r.expected);
  }
  // A missing membership file also means no limit, not an error or zero.
  EXPECT_EQ(trsf_cgroup_memory_limit("/nonexistent/cgroup", "/nonexistent"), UINT64_MAX);
}

}  // namespace
