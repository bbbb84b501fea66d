// The memory budget: leases share one limit, give their bytes back, and
// hold up under threads reserving at once.
#include "engine/memory/budget.h"
#include "engine/memory/cgroup_memory.h"
#include "engine/read/reader_hooks.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

namespace {

// The default follows the machine, not the moment: half the physical
// memory, or half the control group's limit when lower, the same before and
// after this process takes 256 MiB that the rest of the system then lacks.
TEST(Budget, DefaultIsHalfTheMachinesMemoryWhateverIsFree) {
  const uint64_t physical = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  const uint64_t expected = std::min(physical, trsf_cgroup_memory_limit()) / 2;
  EXPECT_EQ(trsf_budget_default(), expected);
  std::vector<char> taken(size_t(256) << 20);
  std::memset(taken.data(), 1, taken.size());  // really resident
  EXPECT_EQ(trsf_budget_default(), expected);
  EXPECT_EQ(trsf_budget(0).limit(), expected);
  EXPECT_EQ(taken[taken.size() / 2], 1);
}

TEST(Budget, LeasesShareOneLimitAndGiveTheirBytesBack) {
  trsf_budget budget(1000);
  trsf_budget_lease a(&budget), b(&budget);
  EXPECT_TRUE(a.reserve(600));
  EXPECT_FALSE(b.reserve(401));
  EXPECT_EQ(b.bytes(), 0u);
  EXPECT_TRUE(b.reserve(400));  // exactly the rest
  EXPECT_FALSE(b.reserve(1));
  a.release();
  EXPECT_TRUE(b.reserve(600));
  EXPECT_EQ(b.bytes(), 1000u);
  {
    trsf_budget_lease c(&budget);
    b.release();
    EXPECT_TRUE(c.reserve(1000));
  }  // c gives its bytes back as it goes
  EXPECT_TRUE(a.reserve(1000));
  EXPECT_FALSE(b.reserve(UINT64_MAX));
}

TEST(Budget, ImagesForOtherReadStructuresAreOnlyCompared) {
  // Not the engine's reader: nothing is reserved, only the default limit
  // applies.
  const uint64_t limit = trsf_budget_default();
  EXPECT_TRUE(trsf_budget_reserve_image(nullptr, limit));
  EXPECT_FALSE(trsf_budget_reserve_image(nullptr, limit + 1));
}

TEST(Budget, ConcurrentLeasesNeverOverrunTheLimit) {
  const uint64_t limit = 64;
  trsf_budget budget(limit);
  // What the threads hold at any moment, counted apart from the budget.
  std::atomic<uint64_t> held{0};
  std::atomic<int> overruns{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        trsf_budget_lease lease(&budget);
        if (!lease.reserve(16)) continue;
        if (held.fetch_add(16) + 16 > limit) ++overruns;
        held.fetch_sub(16);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overruns.load(), 0);
  // Every lease went back: the whole budget is free again.
  trsf_budget_lease all(&budget);
  EXPECT_TRUE(all.reserve(limit));
}

// Two engines' budgets are their own: what one holds leaves the other whole.
TEST(Budget, BudgetsShareNothing) {
  trsf_budget one(100), other(100);
  trsf_budget_lease a(&one), b(&other);
  EXPECT_TRUE(a.reserve(100));
  EXPECT_TRUE(b.reserve(100));
  EXPECT_FALSE(a.reserve(1));
}

// A lease bound to no budget honours none.
TEST(Budget, AnUnboundLeaseCountsNothing) {
  trsf_budget_lease free_lease;
  EXPECT_TRUE(free_lease.reserve(UINT64_MAX));
  EXPECT_EQ(free_lease.bytes(), 0u);
}

// Waiting for room ends when the holder lets go, and at once when nothing
// is held or the request can never fit.
TEST(Budget, WaitingForRoomEndsWhenTheHolderLetsGo) {
  trsf_budget budget(100);
  EXPECT_FALSE(budget.wait_for_room(101));
  EXPECT_TRUE(budget.wait_for_room(100));
  trsf_budget_lease holder(&budget);
  ASSERT_TRUE(holder.reserve(80));
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    holder.release();
  });
  EXPECT_TRUE(budget.wait_for_room(50));
  releaser.join();
  trsf_budget_lease waiter(&budget);
  EXPECT_TRUE(waiter.reserve(50));
}

}  // namespace

namespace {

// A reservation that waits takes the room a holder that is not waiting
// lets go of, on top of what its own lease holds.
TEST(Budget, AWaitingReservationTakesTheRoomAHolderLetsGo) {
  trsf_budget budget(100);
  trsf_budget_lease holder(&budget), waiter(&budget);
  ASSERT_TRUE(holder.reserve(80));
  ASSERT_TRUE(waiter.reserve(10));
  std::atomic<bool> released{false};
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    released = true;
    holder.release();
  });
  EXPECT_TRUE(waiter.reserve_waiting(20));
  EXPECT_TRUE(released.load());
  releaser.join();
  EXPECT_EQ(waiter.bytes(), 30u);
  EXPECT_EQ(budget.reserved(), 30u);
}

// Nothing to wait for: a request that could never fit beside what the
// lease holds, or one that only the lease itself stands in the way of.
TEST(Budget, AWaitWithNothingToWaitForIsRefusedAtOnce) {
  trsf_budget budget(100);
  trsf_budget_lease lease(&budget);
  ASSERT_TRUE(lease.reserve(70));
  EXPECT_FALSE(lease.reserve_waiting(31));
  EXPECT_TRUE(lease.reserve_waiting(30));
  EXPECT_EQ(lease.bytes(), 100u);
  lease.release();
  trsf_budget_lease other(&budget);
  EXPECT_FALSE(other.reserve_waiting(101));
  EXPECT_TRUE(other.reserve_waiting(100));
  EXPECT_EQ(budget.reserved(), 100u);
}

// Two holders that each wait for room the other holds would wait forever:
// the second to wait is refused, lets go, and the first then fits.
TEST(Budget, HoldersWaitingForEachOtherNeverDeadlock) {
  trsf_budget budget(100);
  trsf_budget_lease a(&budget), b(&budget);
  ASSERT_TRUE(a.reserve(40));
  ASSERT_TRUE(b.reserve(40));
  std::atomic<int> granted{0};
  auto ask = [&](trsf_budget_lease& lease) {
    if (lease.reserve_waiting(30)) ++granted;
    else lease.release();
  };
  std::thread first([&] { ask(a); });
  std::thread second([&] { ask(b); });
  first.join();
  second.join();
  EXPECT_EQ(granted.load(), 1);
  EXPECT_EQ(budget.reserved(), 70u);
}

// A lease moves with its memory, gives back what it shrinks by, and keeps
// its account (a file's total over all its leases) in step.
TEST(Budget, LeasesMoveShrinkAndKeepTheirAccount) {
  trsf_budget budget(100);
  std::atomic<uint64_t> account{0};
  trsf_budget_lease a(&budget, &account);
  ASSERT_TRUE(a.reserve(60));
  trsf_budget_lease moved = std::move(a);
  EXPECT_EQ(a.bytes(), 0u);
  EXPECT_EQ(moved.bytes(), 60u);
  EXPECT_EQ(account.load(), 60u);
  moved.shrink_to(25);
  EXPECT_EQ(budget.reserved(), 25u);
  EXPECT_EQ(account.load(), 25u);
  {
    trsf_budget_lease c(&budget, &account);
    ASSERT_TRUE(c.reserve(10));
    moved = std::move(c);  // lets go of the 25 it held
  }
  EXPECT_EQ(budget.reserved(), 10u);
  EXPECT_EQ(account.load(), 10u);
  moved.release();
  EXPECT_EQ(account.load(), 0u);
  EXPECT_EQ(budget.reserved(), 0u);
}

}  // namespace
