// The memory budget for decoded images: one limit for the whole run, shared
// by every file in flight.
//
// Threading: trsf_budget_set_limit is called once, before any file is read.
// After that, reservations and releases may come from any threads at once;
// the shared total is an atomic counter. A lease belongs to one file and is
// used by one thread at a time.
#pragma once

#include <png.h>

#include <cstdint>

// Sets the budget in bytes; 0 selects the default, the memory available
// when the run starts (MemAvailable in /proc/meminfo, else the physical
// memory), or the memory limit of the process's control group when that
// is lower.
void trsf_budget_set_limit(uint64_t bytes);
uint64_t trsf_budget_limit();

// What the files in flight hold of the budget now.
uint64_t trsf_budget_reserved();

// The memory available to this process now, as the default budget counts it.
uint64_t trsf_budget_available_memory();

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

// Says whether a decoded image (or canvas) of `bytes` may be allocated for
// the read structure `png_ptr`. For the engine's input reader the bytes are
// reserved for the file being read until the engine lets go of its image;
// for any other read structure they are only compared with the budget.
// When the reservation does not fit, a file read ahead of its turn throws
// trsf_not_now (engine/state.h); a file in its turn asks the room hook to
// free what files read ahead hold, and tries once more.
bool trsf_budget_reserve_image(png_const_structrp png_ptr, uint64_t bytes);

// Called on the thread of the file in its turn when its image does not fit:
// lets go of what files read ahead of their turn hold and returns whether
// the reservation is worth trying again. Set by a batch while it runs
// (engine/batch.h); none by default.
typedef bool (*trsf_budget_room_fn)(uint64_t bytes);
void trsf_budget_set_room_hook(trsf_budget_room_fn hook);
bool trsf_budget_make_room(uint64_t bytes);
