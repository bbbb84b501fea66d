// The memory budget for decoded images: one limit for the whole run, shared
// by every file in flight.
//
// Threading: trsf_budget_set_limit is called once, before any file is read.
// After that, reservations and releases may come from any threads at once;
// the shared total is an atomic counter. A lease belongs to one file and is
// used by one thread at a time.
#pragma once

#include <cstdint>

// Sets the budget in bytes; 0 selects the default (trsf_budget_default).
void trsf_budget_set_limit(uint64_t bytes);
uint64_t trsf_budget_limit();

// What the files in flight hold of the budget now.
uint64_t trsf_budget_reserved();

// The default budget: half the machine's physical memory, or half the
// memory limit of the process's control group when that is lower.
uint64_t trsf_budget_default();

// What one file holds of the budget. The reserved bytes go back when the
// lease is released or destroyed.
class trsf_budget_lease {
 public:
  trsf_budget_lease() = default;
  ~trsf_budget_lease() { release(); }
  trsf_budget_lease(const trsf_budget_lease&) = delete;
  trsf_budget_lease& operator=(const trsf_budget_lease&) = delete;

  // Adds `bytes` to the lease if the budget can hold them beside everything
  // reserved so far; returns false (and reserves nothing) when it cannot.
  bool reserve(uint64_t bytes);
  void release();
  uint64_t bytes() const { return bytes_; }

 private:
  uint64_t bytes_ = 0;
};
