#include <malloc.h>

#include "cli/driver.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // glibc raises its threshold for mapping an allocation of its own every
  // time a mapped one is freed, up to 32 MB, after which image-sized
  // buffers come from the heap and its per-thread arenas, and stay resident
  // once freed: a run then holds far more than its memory budget. A fixed
  // threshold maps every large buffer and gives it back when it is freed.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);
#endif
  return cli_main(argc, argv);
}
