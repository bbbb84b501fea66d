// Wall time of the program on each PNG file of a directory: the default
// level and -o7, each at -j1 and at the default thread count, side by side
// (the runs of a file alternate, the best of the repeats counts), with the
// ratio; and pngcrush's time on the same file when it is installed.
//
//   speed_bench [--levels default,o7] [--max-bytes N] [--repeats N]
//               [--tersify PATH] [DIR]
//
// DIR defaults to the benchmark corpus. --max-bytes skips larger files
// (-o7 on a large file takes minutes at one thread).
#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/run/pool.h"

// Starts the tersify binary as a child process for each listed file, chosen level and thread
// setting, and keeps the shortest time of each combination. These minima form one printed row per
// file and are also summed, so the ratios in the last line are ratios of sums, in which slow files
// weigh most. All runs write to one out.png in a fresh temporary directory, so they must stay
// sequential. A failed tersify run ends the benchmark with exit code 1.
extern char** environ;

namespace {

// Returns bare names without the directory, sorted because readdir promises no order. A directory
// that cannot be opened gives an empty list, and a negative max_bytes means no limit.
std::vector<std::string> png_files(const std::string& dir, long long max_bytes) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      // The test is case-sensitive and wants at least one character before the suffix, so a file
      // named just ".png" is skipped.
      if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".png") != 0) continue;
      struct stat st;
      if (stat((dir + "/" + name).c_str(), &st) != 0) continue;
      if (max_bytes >= 0 && st.st_size > max_bytes) continue;
      names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the command with its output discarded; returns its wall time in
// seconds, or a negative value when it could not run or exited with code
// 2 or more (tersify's 1 means a file it refused, which is still timed).
double timed_run(const std::vector<std::string>& args) {
  // The pointers borrow the strings of args, which must stay alive and unchanged until the spawn;
  // the array has to end with a null pointer.
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The clock starts before the spawn, so process creation and program loading are part of the
  // time.
  const auto start = std::chrono::steady_clock::now();
  pid_t pid;
  // posix_spawn does not search PATH, so args[0] must be a usable path, such as the one
  // find_program builds.
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  const auto stop = std::chrono::steady_clock::now();
  // A child killed by a signal has no exit code and counts as a failure too.
  if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) return -1;
  return std::chrono::duration<double>(stop - start).count();
}

// Returns the first executable match in PATH order, or an empty string, which main takes as "not
// installed" and then omits the pngcrush columns.
std::string find_program(const char* name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    // Without a further colon, find gives npos and min turns it into the length. For
    // "/usr/bin:/bin", end is 8 and then 13, so at becomes 9 and then 14, past the length, and the
    // loop stops.
    const size_t end = std::min(dirs.find(':', at), dirs.size());
    const std::string candidate = dirs.substr(at, end - at) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    at = end + 1;
  }
  return "";
}

struct level {
  const char* name;
  std::vector<std::string> options;
};

}  // namespace

int main(int argc, char** argv) {
  std::string dir = TERSIFY_SOURCE_DIR "/../shared/corpus/bench";
  std::string tersify = TERSIFY_BINARY;
  std::string level_names = "default,o7";
  long long max_bytes = -1;
  int repeats = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails the i + 1 test and ends up at the usage
    // message.
    if (arg == "--levels" && i + 1 < argc) level_names = argv[++i];
    else if (arg == "--max-bytes" && i + 1 < argc) max_bytes = std::atoll(argv[++i]);
    else if (arg == "--repeats" && i + 1 < argc) repeats = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--tersify" && i + 1 < argc) tersify = argv[++i];
    else if (!arg.empty() && arg[0] != '-') dir = arg;
    else {
      std::fprintf(stderr, "usage: %s [--levels default,o7] [--max-bytes N] [--repeats N] [--tersify PATH] [DIR]\n",
                   argv[0]);
      return 2;
    }
  }
  std::vector<level> levels;
  // The names are searched for as substrings, so "o7,default" still puts the default level first.
  if (level_names.find("default") != std::string::npos) levels.push_back({"default", {}});
  if (level_names.find("o7") != std::string::npos) levels.push_back({"-o7", {"-o7"}});

  const std::vector<std::string> names = png_files(dir, max_bytes);
  if (names.empty()) {
    std::fprintf(stderr, "no PNG files in %s\n", dir.c_str());
    return 1;
  }
  const std::string pngcrush = find_program("pngcrush");
  // mkdtemp fills in the X characters in place and returns the same pointer, so this must be a
  // writable array that lives as long as scratch.
  char scratch_template[] = "/tmp/speed_bench.XXXXXX";
  const char* scratch = mkdtemp(scratch_template);
  if (scratch == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string out = std::string(scratch) + "/out.png";
  const unsigned processors = trsf_available_processors();
  std::printf("%u processors available; default thread count %u; %zu files in %s; best of %d\n", processors, processors,
              names.size(), dir.c_str(), repeats);
  std::printf("%-40s", "file");
  for (const level& l : levels) std::printf("  %9s -j1  %9s -jN  ratio", l.name, l.name);
  if (!pngcrush.empty()) std::printf("   pngcrush  vs -jN");
  std::printf("\n");

  std::vector<double> total_one(levels.size()), total_many(levels.size());
  double total_crush = 0, total_default_many = 0;
  for (const std::string& name : names) {
    const std::string file = dir + "/" + name;
    std::printf("%-40.40s", name.c_str());
    double default_many = 0;
    for (size_t l = 0; l < levels.size(); ++l) {
      // A start value above any real time, so the first run replaces it.
      double one = 1e30, many = 1e30;
      for (int r = 0; r < repeats; ++r) {
        for (const bool single : {true, false}) {
          std::vector<std::string> args = {tersify};
          args.insert(args.end(), levels[l].options.begin(), levels[l].options.end());
          if (single) args.push_back("-j1");
          args.insert(args.end(), {"-clobber", "-out", out, file});
          // Each run then starts without an existing output; the error when there is none is
          // ignored.
          unlink(out.c_str());
          const double t = timed_run(args);
          if (t < 0) {
            std::fprintf(stderr, "\n%s failed on %s\n", tersify.c_str(), file.c_str());
            return 1;
          }
          (single ? one : many) = std::min(single ? one : many, t);
        }
      }
      total_one[l] += one;
      total_many[l] += many;
      // The first chosen level is compared with pngcrush; with --levels o7 that is -o7.
      if (l == 0) default_many = many;
      // The ratio is the speedup from threads: 800 ms against 200 ms prints 4.00.
      std::printf("  %13.1f ms %10.1f ms %6.2f", one * 1e3, many * 1e3, one / many);
    }
    if (!pngcrush.empty()) {
      double crush = 1e30;
      for (int r = 0; r < repeats; ++r) {
        unlink(out.c_str());
        const double t = timed_run({pngcrush, "-q", file, out});
        if (t >= 0) crush = std::min(crush, t);
      }
      total_crush += crush;
      total_default_many += default_many;
      // Below 1 means tersify was faster: 300 ms against 600 ms prints 0.50.
      std::printf("  %8.1f ms %6.2f", crush * 1e3, default_many / crush);
    }
    std::printf("\n");
    // Shows each finished row at once, even when the output goes to a pipe or file.
    std::fflush(stdout);
  }
  std::printf("%-40s", "total");
  for (size_t l = 0; l < levels.size(); ++l)
    std::printf("  %13.1f ms %10.1f ms %6.2f", total_one[l] * 1e3, total_many[l] * 1e3, total_one[l] / total_many[l]);
  if (!pngcrush.empty()) std::printf("  %8.1f ms %6.2f", total_crush * 1e3, total_default_many / total_crush);
  std::printf("\n");
  // rmdir removes only an empty directory, so the output file has to go first.
  unlink(out.c_str());
  rmdir(scratch);
  return 0;
}
