/* A preloaded library for the batch benchmark: how long the main thread
 * waits, in a batch, for the file in its turn to come back from the worker
 * that reads it ahead. That wait is the one timed wait on a condition the
 * main thread makes (it looks for spare trials between them); its total is
 * printed on standard error when the program ends:
 *
 *   turn wait: 0.123 s in 4567 waits
 *
 *   LD_PRELOAD=build/bench/libturn_wait.so tersify -quiet *.png
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static _Atomic long long waited_ns;
static _Atomic long waits;

static long long now_ns(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (long long)t.tv_sec * 1000000000LL + t.tv_nsec;
}

static int on_main_thread(void) { return syscall(SYS_gettid) == getpid(); }

int pthread_cond_clockwait(pthread_cond_t* cond, pthread_mutex_t* mutex, clockid_t clock,
                           const struct timespec* abstime) {
  static int (*real)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) = NULL;
  if (real == NULL)
    real = (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(
        RTLD_NEXT, "pthread_cond_clockwait");
  if (!on_main_thread()) return real(cond, mutex, clock, abstime);
  const long long start = now_ns();
  const int result = real(cond, mutex, clock, abstime);
  atomic_fetch_add(&waited_ns, now_ns() - start);
  atomic_fetch_add(&waits, 1);
  return result;
}

__attribute__((destructor)) static void report(void) {
  char line[96];
  const int n = snprintf(line, sizeof line, "turn wait: %.3f s in %ld waits\n", (double)atomic_load(&waited_ns) / 1e9,
                         atomic_load(&waits));
  if (n > 0) write(2, line, (size_t)n);
}
