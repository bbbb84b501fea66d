#include "engine/memory/budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "engine/memory/cgroup_memory.h"

namespace {

std::atomic<uint64_t> limit{0};
std::atomic<uint64_t> reserved{0};

uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return UINT64_MAX;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

}  // namespace

uint64_t trsf_budget_default() {
  // Fixed by the machine and the process's control group, never by what
  // other programs use at the moment, so that a run gives the same result
  // on a busy machine as on an idle one. Half of it, because the decoded
  // images are not all a run holds: the search keeps filtered rows, zlib
  // states and the best trial's data beside them.
  return std::min(physical_memory(), trsf_cgroup_memory_limit()) / 2;
}

void trsf_budget_set_limit(uint64_t bytes) {
  limit.store(bytes != 0 ? bytes : trsf_budget_default());
}

uint64_t trsf_budget_limit() {
  uint64_t current = limit.load();
  if (current == 0) {
    // Not set yet (a reader used on its own): the default, fixed once.
    uint64_t expected = 0;
    limit.compare_exchange_strong(expected, trsf_budget_default());
    current = limit.load();
  }
  return current;
}

uint64_t trsf_budget_reserved() { return reserved.load(); }

bool trsf_budget_lease::reserve(uint64_t bytes) {
  const uint64_t cap = trsf_budget_limit();
  uint64_t current = reserved.load();
  do {
    if (bytes > cap || current > cap - bytes) return false;
  } while (!reserved.compare_exchange_weak(current, current + bytes));
  bytes_ += bytes;
  return true;
}

void trsf_budget_lease::release() {
  if (bytes_ == 0) return;
  reserved.fetch_sub(bytes_);
  bytes_ = 0;
}
