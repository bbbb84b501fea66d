/* Preloaded into the program by tests: the engine's fault point fails for
 * an input whose name ends in $TERSIFY_FAULT_PANIC, so that the engine meets
 * an internal error on that file (where it would otherwise find itself
 * consistent). */
#include <stdlib.h>

#include "names.h"

int tersify_fault_point(const char* step, const char* file_name) {
  (void)step;
  return fault_name_matches(file_name, getenv("TERSIFY_FAULT_PANIC"));
}
