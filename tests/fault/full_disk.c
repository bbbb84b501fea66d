/* Preloaded into the program by tests: a full device. Writing to a file
 * whose name ends in $TERSIFY_FULL_WRITE (or to its temporary file) through
 * fwrite fails with ENOSPC, and so does syncing a file whose name ends in
 * $TERSIFY_FULL_SYNC, as a device that accepted the bytes into its cache
 * and finds no room for them. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "names.h"

static int full(int fd, const char* variable) {
  const char* suffix = getenv(variable);
  if (suffix == NULL || *suffix == '\0' || fd < 0) return 0;
  char link[64], path[PATH_MAX];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink(link, path, sizeof path - 1);
  if (n <= 0) return 0;
  path[n] = '\0';
  return fault_name_matches(path, suffix);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static size_t (*real)(const void*, size_t, size_t, FILE*);
  if (full(fileno(stream), "TERSIFY_FULL_WRITE")) {
    errno = ENOSPC;
    return 0;
  }
  if (real == NULL) real = (size_t(*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
  return real(data, size, count, stream);
}

int fsync(int fd) {
  static int (*real)(int);
  if (full(fd, "TERSIFY_FULL_SYNC")) {
    errno = ENOSPC;
    return -1;
  }
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  return real(fd);
}
