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

#define DEFINE_OPEN(name)                                                             \
  int name(const char* path, int flags, ...) {                                        \
    static int (*real)(const char*, int, ...);                                        \
    mode_t mode = 0;                                                                  \
    if (flags & O_CREAT) {                                                            \
      va_list args;                                                                   \
      va_start(args, flags);                                                          \
      mode = (mode_t)va_arg(args, int);                                               \
      va_end(args);                                                                   \
    }                                                                                 \
    if (refused(path, flags)) {                                                       \
      errno = EACCES;                                                                 \
      return -1;                                                                      \
    }                                                                                 \
    if (real == NULL) real = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(path, flags, mode);                                                   \
  }

DEFINE_OPEN(open)
DEFINE_OPEN(open64)
