/* A preloaded library for the small-file benchmark: every fsync and
 * fdatasync first waits TERSIFY_SYNC_DELAY_MS milliseconds (default 3), as
 * on a laptop disk or a network file system, then syncs.
 *
 *   LD_PRELOAD=build/bench/libslow_fsync.so TERSIFY_SYNC_DELAY_MS=5 CMD...
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static void wait_a_while(void) {
  const char* text = getenv("TERSIFY_SYNC_DELAY_MS");
  const long ms = text != NULL ? atol(text) : 3;
  struct timespec delay = {ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&delay, &delay) != 0) {
  }
}

int fsync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
  wait_a_while();
  return real(fd);
}

int fdatasync(int fd) {
  static int (*real)(int) = NULL;
  if (real == NULL) real = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
  wait_a_while();
  return real(fd);
}
