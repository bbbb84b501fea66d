// The memory budget for decoded images: one limit per engine, shared by
// every file in flight on it.
//
// Threading: a budget may be used by any threads at once; its total is an
// atomic counter, and waiting for room is guarded by its own lock. A lease
// belongs to one file and is used by one thread at a time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

// The default budget: half the machine's physical memory, or half the
// memory limit of the process's control group when that is lower.
uint64_t trsf_budget_default();

class trsf_budget {
 public:
  // `limit` in bytes; 0 selects trsf_budget_default().
  explicit trsf_budget(uint64_t limit = 0);
  trsf_budget(const trsf_budget&) = delete;
  trsf_budget& operator=(const trsf_budget&) = delete;

  uint64_t limit() const { return limit_; }
  // What the leases hold of the budget now.
  uint64_t reserved() const { return reserved_.load(); }

  // Takes `bytes` if they fit beside everything reserved; false otherwise.
  bool try_reserve(uint64_t bytes);
  void release(uint64_t bytes);

  // Waits until `bytes` would fit, as long as others hold some of the
  // budget. True when they fit now (nothing is reserved by this call);
  // false at once when they can never fit, or when nothing is held that
  // could be released.
  bool wait_for_room(uint64_t bytes);

  // Takes `bytes` for a caller that holds `own` bytes of the budget
  // already, waiting while they do not fit and some of the budget is held
  // by others who are not waiting themselves (they let go in time; waiters
  // holding memory could wait for each other forever). False, taking
  // nothing, when `own` and `bytes` can never fit together, or when all
  // that others hold belongs to waiters.
  bool reserve_waiting(uint64_t bytes, uint64_t own);

 private:
  const uint64_t limit_;
  std::atomic<uint64_t> reserved_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  uint64_t held_by_waiters_ = 0;  // guarded by mutex_
};

// What one file (or one search's scratch buffer) holds of a budget. The
// reserved bytes go back when the lease is released or destroyed. A lease
// bound to no budget honours none: every reservation succeeds uncounted.
// A lease moves with the memory it stands for (a trial's kept data, say).
// The leases of one file may also count what they hold in the file's
// account, so that a wait knows what its own file holds (an atomic counter
// shared by the file's threads).
class trsf_budget_lease {
 public:
  trsf_budget_lease() : budget_(nullptr), account_(nullptr) {}
  explicit trsf_budget_lease(trsf_budget* budget, std::atomic<uint64_t>* account = nullptr)
      : budget_(budget), account_(account) {}
  ~trsf_budget_lease() { release(); }
  trsf_budget_lease(const trsf_budget_lease&) = delete;
  trsf_budget_lease& operator=(const trsf_budget_lease&) = delete;
  trsf_budget_lease(trsf_budget_lease&& other) noexcept
      : budget_(other.budget_), account_(other.account_), bytes_(other.bytes_) {
    other.bytes_ = 0;
  }
  trsf_budget_lease& operator=(trsf_budget_lease&& other) noexcept {
    if (this != &other) {
      release();
      budget_ = other.budget_;
      account_ = other.account_;
      bytes_ = other.bytes_;
      other.bytes_ = 0;
    }
    return *this;
  }

  // Binds the lease to `budget` (and `account`), letting go of what it held.
  void bind(trsf_budget* budget, std::atomic<uint64_t>* account = nullptr) {
    release();
    budget_ = budget;
    account_ = account;
  }
  trsf_budget* budget() const { return budget_; }
  std::atomic<uint64_t>* account() const { return account_; }

  // Adds `bytes` to the lease if the budget can hold them beside everything
  // reserved so far; returns false (and reserves nothing) when it cannot.
  bool reserve(uint64_t bytes);
  // reserve, waiting for room as trsf_budget::reserve_waiting does; what
  // the holder owns is the account's total, else this lease's bytes.
  bool reserve_waiting(uint64_t bytes);
  void release();
  // Gives back what the lease holds beyond `bytes`.
  void shrink_to(uint64_t bytes);
  uint64_t bytes() const { return bytes_; }

 private:
  void taken(uint64_t bytes);

  trsf_budget* budget_;
  std::atomic<uint64_t>* account_;
  uint64_t bytes_ = 0;
};
