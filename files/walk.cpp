#include "files/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <utility>

#include "engine/trap.h"
#include "engine/trsf.h"
#include "files/commit.h"
#include "files/paths.h"
#include "import/imgport.h"

namespace {

using identity = std::pair<dev_t, ino_t>;

identity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

bool ends_with(const std::string& name, const char* tail) {
  const size_t n = std::strlen(tail);
  return name.size() >= n && name.compare(name.size() - n, n, tail) == 0;
}

// The first bytes of a regular file, read without ever blocking: a name
// that turned into a FIFO since it was examined is opened without waiting
// for a writer and then refused. Returns false when it cannot be read.
bool read_head(const std::string& name, unsigned char* head, size_t size, size_t* length) {
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  *length = 0;
  while (ok && *length < size) {
    const ssize_t n = read(fd, head + *length, size - *length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    *length += static_cast<size_t>(n);
  }
  close(fd);
  return ok;
}

class walker {
 public:
  walker(const trsf_settings& settings, trsf_expanded_names& out) : follow_(settings.follow_symlinks != 0), out_(out) {}

  // A name from the command line: kept unless it is a directory.
  void named(const char* name) {
    struct stat st {};
    const bool exists = std::strcmp(name, "-") != 0 && stat(name, &st) == 0;  // "-" is standard input
    if (!exists || !S_ISDIR(st.st_mode)) {
      out_.files.emplace_back(name);
      if (exists) seen_.insert(identity_of(st));
      return;
    }
    const size_t before = out_.files.size();
    met_ = false;
    std::vector<identity> path{identity_of(st)};
    walk(name, path);
    if (out_.files.size() == before && !met_) out_.empty_trees.emplace_back(name);
  }

 private:
  static std::string join(const std::string& directory, const char* entry) {
    std::string name = directory;
    if (name.empty() || !trsf_is_path_separator(name.back())) name += TRSF_PATH_SEPARATOR;
    return name + entry;
  }

  // `path`: the identities of the directories from the tree's root to
  // `directory`, which is the last of them.
  void walk(const std::string& directory, std::vector<identity>& path) {
    std::vector<std::string> entries;
    if (!list(directory, &entries)) {
      out_.files.push_back(directory);  // its turn says why
      return;
    }
    for (const std::string& entry : entries) {
      const std::string name = join(directory, entry.c_str());
      struct stat st;
      if (lstat(name.c_str(), &st) != 0) continue;
      if (S_ISLNK(st.st_mode)) {
        if (!follow_ || stat(name.c_str(), &st) != 0) continue;  // not followed, or dangling
      }
      if (S_ISDIR(st.st_mode)) {
        const identity id = identity_of(st);
        if (std::find(path.begin(), path.end(), id) != path.end()) continue;  // a loop
        path.push_back(id);
        walk(name, path);
        path.pop_back();
      } else if (S_ISREG(st.st_mode)) {
        regular(name, identity_of(st));
      }
    }
  }

  void regular(const std::string& name, identity id) {
    if (seen_.count(id) != 0) {
      met_ = true;  // listed already
      return;
    }
    unsigned char head[128];
    size_t length = 0;
    if (!read_head(name, head, sizeof head, &length) || !trsf_walk_keeps(name, head, length)) return;
    seen_.insert(id);
    out_.files.push_back(name);
  }

  // The entries of `directory` but "." and "..", in byte order.
  static bool list(const std::string& directory, std::vector<std::string>* entries) {
    DIR* dir = opendir(directory.c_str());
    if (dir == nullptr) return false;
    errno = 0;
    while (const dirent* entry = readdir(dir)) {
      if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
        entries->emplace_back(entry->d_name);
      errno = 0;
    }
    const bool complete = errno == 0;
    closedir(dir);
    // std::string compares its characters as unsigned bytes.
    std::sort(entries->begin(), entries->end());
    return complete;
  }

  const bool follow_;
  trsf_expanded_names& out_;
  std::set<identity> seen_;  // the files already listed
  bool met_ = false;         // the tree being walked reached a file already listed
};

}  // namespace

bool trsf_walk_keeps(const std::string& name, const unsigned char* head, size_t length) {
  if (ends_with(name, ".bak") || ends_with(name, TRSF_TEMP_SUFFIX)) return false;
  return imgport_readable_format(head, length) != nullptr;
}

trsf_expanded_names trsf_expand_names(const std::vector<const char*>& names, const trsf_settings& settings) {
  trsf_expanded_names out;
  if (!settings.recurse) {
    out.files.assign(names.begin(), names.end());
    return out;
  }
  walker walk(settings, out);
  for (const char* name : names) walk.named(name);
  return out;
}

void trsf_refuse_directory(const trsf_settings& settings, const char* name) {
  struct stat st;
  if (stat(name, &st) != 0 || !S_ISDIR(st.st_mode)) return;
  if (!settings.recurse)
    trsf_throw((std::string(name) + " is a directory; use -recurse to optimize the images in it").c_str());
  // The walk could not list it; ask again for the reason.
  int reason = 0;
  if (DIR* dir = opendir(name)) {
    errno = 0;
    while (readdir(dir) != nullptr) {
    }
    reason = errno;
    closedir(dir);
  } else {
    reason = errno;
  }
  std::string message = "Can't read the directory";
  if (reason != 0) message += std::string(": ") + std::strerror(reason);
  trsf_throw(message.c_str());
}
