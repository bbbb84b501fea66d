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

/* The real calls, found once before main, so that threads writing at once
 * only read them (found on first use if something writes before this
 * library is initialised). */
typedef size_t (*fwrite_call)(const void*, size_t, size_t, FILE*);
typedef int (*fsync_call)(int);
static fwrite_call real_fwrite;
static fsync_call real_fsync;

static fwrite_call next_fwrite(void) {
  if (real_fwrite == NULL) real_fwrite = (fwrite_call)dlsym(RTLD_NEXT, "fwrite");
  return real_fwrite;
}

static fsync_call next_fsync(void) {
  if (real_fsync == NULL) real_fsync = (fsync_call)dlsym(RTLD_NEXT, "fsync");
  return real_fsync;
}

__attribute__((constructor)) static void find_real_calls(void) {
  next_fwrite();
  next_fsync();
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  if (full(fileno(stream), "TERSIFY_FULL_WRITE")) {
    errno = ENOSPC;
    return 0;
  }
  return next_fwrite()(data, size, count, stream);
}

int fsync(int fd) {
  if (full(fd, "TERSIFY_FULL_SYNC")) {
    errno = ENOSPC;
    return -1;
  }
  return next_fsync()(fd);
}
