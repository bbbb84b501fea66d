#include <malloc.h>

#include "cli/driver.h"

int main(int argc, char** argv) {
#ifdef M_MMAP_THRESHOLD
  // glibc raises its threshold for mapping an allocation of its own every
  // time a mapped one is freed, up to 32 MB, after which image-sized
  // buffers come from the heap and its per-thread arenas, and stay resident
  // once freed: a run then holds far more than its memory budget. A fixed
  // threshold maps every large buffer and gives it back when it is freed.
  // At 4 MiB the many row and frame buffers below it stay on the heap: a
  // threshold of 256 KiB held the same peaks but cost an animation 8% of
  // its time in mapping and unmapping (bench/memory_bench.sh, apng_bench.sh).
  mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
#endif
  return cli_main(argc, argv);
}
