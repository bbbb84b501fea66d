/* Preloaded into the program by tests: creating a file whose name ends in
 * $TERSIFY_FAIL_CREATE fails with EACCES, as on a device that refuses it; so
 * does creating the temporary file that is written in its place
 * (".NAME.XXXXXX.tersify-tmp"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>

#include "names.h"

static int refused(const char* path, int flags) {
  return (flags & O_CREAT) != 0 && fault_name_matches(path, getenv("TERSIFY_FAIL_CREATE"));
}

/* The real calls, found once before main, so that threads opening files
 * at once only read them (found on first use if something opens a file
 * before this library is initialised). */
typedef int (*open_call)(const char*, int, ...);
static open_call real_open, real_open64;

static open_call next(open_call* real, const char* name) {
  if (*real == NULL) *real = (open_call)dlsym(RTLD_NEXT, name);
  return *real;
}

__attribute__((constructor)) static void find_real_calls(void) {
  next(&real_open, "open");
  next(&real_open64, "open64");
}

#define DEFINE_OPEN(name)                                \
  int name(const char* path, int flags, ...) {           \
    mode_t mode = 0;                                     \
    if (flags & O_CREAT) {                               \
      va_list args;                                      \
      va_start(args, flags);                             \
      mode = (mode_t)va_arg(args, int);                  \
      va_end(args);                                      \
    }                                                    \
    if (refused(path, flags)) {                          \
      errno = EACCES;                                    \
      return -1;                                         \
    }                                                    \
    return next(&real_##name, #name)(path, flags, mode); \
  }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
