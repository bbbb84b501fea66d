/* Preloaded into the program by tests: with $TERSIFY_FAIL_LINK set, hard
 * links cannot be made (EPERM, as on a file system without them), so a
 * backup is made by moving the old file aside; and renaming the temporary
 * file written in place of a name ending in $TERSIFY_FAIL_PLACE fails (EIO),
 * so the moved backup must come back. Other renames go through. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "names.h"

static int links_refused(void) {
  const char* set = getenv("TERSIFY_FAIL_LINK");
  return set != NULL && *set != '\0';
}

static int placing_refused(const char* old_path) {
  static const char temp_end[] = ".tersify-tmp";
  const size_t n = strlen(old_path), m = sizeof temp_end - 1;
  return n >= m && strcmp(old_path + n - m, temp_end) == 0 &&
         fault_name_matches(old_path, getenv("TERSIFY_FAIL_PLACE"));
}

int link(const char* old_path, const char* new_path) {
  static int (*real)(const char*, const char*);
  if (links_refused()) {
    errno = EPERM;
    return -1;
  }
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "link");
  return real(old_path, new_path);
}

int linkat(int old_dir, const char* old_path, int new_dir, const char* new_path, int flags) {
  static int (*real)(int, const char*, int, const char*, int);
  if (links_refused()) {
    errno = EPERM;
    return -1;
  }
  if (real == NULL) real = (int (*)(int, const char*, int, const char*, int))dlsym(RTLD_NEXT, "linkat");
  return real(old_dir, old_path, new_dir, new_path, flags);
}

int rename(const char* old_path, const char* new_path) {
  static int (*real)(const char*, const char*);
  if (placing_refused(old_path)) {
    errno = EIO;
    return -1;
  }
  if (real == NULL) real = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
  return real(old_path, new_path);
}
