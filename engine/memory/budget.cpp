#include "engine/memory/budget.h"

#include <unistd.h>

#include <algorithm>

#include "engine/memory/cgroup_memory.h"

namespace {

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

trsf_budget::trsf_budget(uint64_t limit) : limit_(limit != 0 ? limit : trsf_budget_default()) {}

bool trsf_budget::try_reserve(uint64_t bytes) {
  uint64_t current = reserved_.load();
  do {
    if (bytes > limit_ || current > limit_ - bytes) return false;
  } while (!reserved_.compare_exchange_weak(current, current + bytes));
  return true;
}

void trsf_budget::release(uint64_t bytes) {
  if (bytes == 0) return;
  reserved_.fetch_sub(bytes);
  // Taken so that a waiter between its check and its wait is not missed.
  std::lock_guard<std::mutex> lock(mutex_);
  released_.notify_all();
}

bool trsf_budget::wait_for_room(uint64_t bytes) {
  if (bytes > limit_) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    const uint64_t current = reserved_.load();
    if (current <= limit_ - bytes) return true;
    if (current == 0) return false;
    released_.wait(lock);
  }
}

bool trsf_budget::reserve_waiting(uint64_t bytes, uint64_t own) {
  if (own > limit_ || bytes > limit_ - own) return false;
  std::unique_lock<std::mutex> lock(mutex_);
  held_by_waiters_ += own;
  // Another waiter may now find that only waiters hold what it waits for.
  released_.notify_all();
  bool taken = false;
  for (;;) {
    if (try_reserve(bytes)) {
      taken = true;
      break;
    }
    const uint64_t current = reserved_.load();
    if (current <= held_by_waiters_) break;
    released_.wait(lock);
  }
  held_by_waiters_ -= own;
  return taken;
}

void trsf_budget_lease::taken(uint64_t bytes) {
  bytes_ += bytes;
  if (account_ != nullptr) account_->fetch_add(bytes);
}

bool trsf_budget_lease::reserve(uint64_t bytes) {
  if (budget_ == nullptr) return true;
  if (!budget_->try_reserve(bytes)) return false;
  taken(bytes);
  return true;
}

bool trsf_budget_lease::reserve_waiting(uint64_t bytes) {
  if (budget_ == nullptr) return true;
  const uint64_t own = account_ != nullptr ? account_->load() : bytes_;
  if (!budget_->reserve_waiting(bytes, own)) return false;
  taken(bytes);
  return true;
}

void trsf_budget_lease::release() { shrink_to(0); }

void trsf_budget_lease::shrink_to(uint64_t bytes) {
  if (bytes >= bytes_) return;
  const uint64_t given_back = bytes_ - bytes;
  bytes_ = bytes;
  if (account_ != nullptr) account_->fetch_sub(given_back);
  budget_->release(given_back);
}
