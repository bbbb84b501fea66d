/* Preloaded into the program by tests: records, in the order they happen,
 * every fsync and fdatasync (with the path of the synced file or
 * directory), rename, renameat2 and link call, one line each, to the file
 * $TERSIFY_SYNC_LOG. The calls themselves go through unchanged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void record(const char* what, const char* first, const char* second) {
  const char* log = getenv("TERSIFY_SYNC_LOG");
  if (log == NULL || *log == '\0') return;
  char line[3 * PATH_MAX];
  const int n =
      snprintf(line, sizeof line, "%s %s%s%s\n", what, first, second != NULL ? " " : "", second != NULL ? second : "");
  if (n <= 0 || (size_t)n >= sizeof line) return;
  const int fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  (void)!write(fd, line, (size_t)n);
  close(fd);
}

static void record_fd(const char* what, int fd) {
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  path[n > 0 ? n : 0] = '\0';
  record(what, path, NULL);
}

typedef int (*fd_call)(int);
typedef int (*names_call)(const char*, const char*);
typedef int (*renameat2_call)(int, const char*, int, const char*, unsigned);

static void* real(const char* name) { return dlsym(RTLD_NEXT, name); }

int fsync(int fd) {
  record_fd("fsync", fd);
  return ((fd_call)real("fsync"))(fd);
}

int fdatasync(int fd) {
  record_fd("fdatasync", fd);
  return ((fd_call)real("fdatasync"))(fd);
}

int rename(const char* from, const char* to) {
  record("rename", from, to);
  return ((names_call)real("rename"))(from, to);
}

int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
  record("renameat2", from, to);
  return ((renameat2_call)real("renameat2"))(from_dir, from, to_dir, to, flags);
}

int link(const char* from, const char* to) {
  record("link", from, to);
  return ((names_call)real("link"))(from, to);
}
