/* Which files a preloaded fault applies to: those whose name ends in a given
 * suffix, and the temporary file written in a name's place
 * (".NAME.XXXXXX.tersify-tmp"), which counts as that name. */
#pragma once

#include <string.h>

static inline int fault_name_matches(const char* path, const char* suffix) {
  static const char temp_end[] = ".tersify-tmp";
  const size_t decoration = 7 + sizeof temp_end - 1; /* ".XXXXXX" and the end */
  if (suffix == NULL || *suffix == '\0') return 0;
  size_t n = strlen(path), m = strlen(suffix);
  if (n >= decoration && strcmp(path + n - (sizeof temp_end - 1), temp_end) == 0) n -= decoration;
  return n >= m && strncmp(path + n - m, suffix, m) == 0;
}
