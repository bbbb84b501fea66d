#include "engine/memory/budget.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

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

// MemAvailable in bytes, or 0 when the kernel does not report it.
uint64_t meminfo_available() {
  std::FILE* meminfo = std::fopen("/proc/meminfo", "r");
  if (meminfo == nullptr) return 0;
  uint64_t bytes = 0;
  char line[256];
  while (std::fgets(line, sizeof line, meminfo) != nullptr) {
    unsigned long long kib = 0;
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = static_cast<uint64_t>(kib) * 1024;
      break;
    }
  }
  std::fclose(meminfo);
  return bytes;
}

}  // namespace

uint64_t trsf_budget_available_memory() {
  const uint64_t available = meminfo_available();
  return std::min(available != 0 ? available : physical_memory(), trsf_cgroup_memory_limit());
}

void trsf_budget_set_limit(uint64_t bytes) {
  limit.store(bytes != 0 ? bytes : trsf_budget_available_memory());
}

uint64_t trsf_budget_limit() {
  uint64_t current = limit.load();
  if (current == 0) {
    // Not set yet (a reader used on its own): the default, fixed once.
    uint64_t expected = 0;
    limit.compare_exchange_strong(expected, trsf_budget_available_memory());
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
