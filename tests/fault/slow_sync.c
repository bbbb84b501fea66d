/* Preloaded into the program by tests: syncing a file whose name ends in
 * $TERSIFY_SLOW_SYNC (or its temporary file) first waits ten seconds, as on
 * a slow disk, so that a test can signal the program while its output is
 * complete on disk but not yet in place. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include "names.h"

static int slow(int fd) {
  const char* suffix = getenv("TERSIFY_SLOW_SYNC");
  if (suffix == NULL || *suffix == '\0') return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return fault_name_matches(path, suffix);
}

int fsync(int fd) {
  static int (*real)(int);
  if (slow(fd)) {
    struct timespec pause = {10, 0};
    nanosleep(&pause, NULL);
  }
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}
