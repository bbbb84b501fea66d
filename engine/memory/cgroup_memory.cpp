#include "engine/memory/cgroup_memory.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// The number in a limit file; UINT64_MAX for "max", a missing file or
// anything else.
uint64_t read_limit(const std::string& file) {
  std::ifstream in(file);
  std::string text;
  if (!(in >> text) || text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return UINT64_MAX;
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), nullptr, 10);
  return errno == 0 ? static_cast<uint64_t>(value) : UINT64_MAX;
}

// The smallest limit in `file` on `path` and its parents under `base`. A
// group of a path that is not mounted as such (a container sees its own
// group as the root) is simply missing, and its parents still count.
uint64_t smallest_on_path(const std::string& base, std::string path, const char* file) {
  uint64_t smallest = UINT64_MAX;
  for (;;) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    smallest = std::min(smallest, read_limit(base + (path == "/" ? "" : path) + "/" + file));
    if (path.empty() || path == "/") return smallest;
    const size_t slash = path.rfind('/');
    path = slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
  }
}

}  // namespace

uint64_t trsf_cgroup_memory_limit(const char* proc_cgroup, const char* mount) {
  std::ifstream in(proc_cgroup);
  uint64_t smallest = UINT64_MAX;
  std::string line;
  // Lines are "id:controllers:path"; v2's has id 0 and no controllers.
  while (std::getline(in, line)) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string id = line.substr(0, first);
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (path.empty() || path[0] != '/') continue;
    if (id == "0" && controllers.empty()) {
      smallest = std::min(smallest, smallest_on_path(mount, path, "memory.max"));
      continue;
    }
    std::istringstream names(controllers);
    std::string name;
    while (std::getline(names, name, ','))
      if (name == "memory")
        smallest = std::min(smallest, smallest_on_path(std::string(mount) + "/memory", path, "memory.limit_in_bytes"));
  }
  return smallest;
}
