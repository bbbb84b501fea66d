#include "engine/run/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <mutex>
#include <vector>

// One worker runs the tasks in submission order; the destructor runs what
// is still queued before it joins.
TEST(Pool, OneWorkerRunsTasksInOrderAndFinishesTheQueue) {
  std::vector<int> order;
  {
    trsf_pool pool(1);
    EXPECT_EQ(pool.workers(), 1u);
    for (int i = 0; i < 50; ++i) pool.submit([&order, i] { order.push_back(i); });
  }
  std::vector<int> expected;
  for (int i = 0; i < 50; ++i) expected.push_back(i);
  EXPECT_EQ(order, expected);
}

// Many workers run every task once; tasks may submit further tasks.
TEST(Pool, ManyWorkersRunEveryTaskOnce) {
  std::atomic<int> sum{0};
  std::mutex mutex;
  std::vector<int> seen(200, 0);
  {
    trsf_pool pool(8);
    for (int i = 0; i < 100; ++i)
      pool.submit([&, i] {
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++seen[static_cast<size_t>(i)];
        }
        sum += i;
        pool.submit([&, i] {
          std::lock_guard<std::mutex> lock(mutex);
          ++seen[static_cast<size_t>(100 + i)];
        });
      });
  }
  EXPECT_EQ(sum.load(), 4950);
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), std::vector<int>(200, 1));
}

// A task submitted while the workers wait idle starts without anything
// else happening in the pool: submit wakes a worker. Each round gives the
// worker time to fall asleep first; the wait for the task is bounded so
// that a pool that never wakes fails here rather than hangs.
TEST(Pool, SubmitWakesAnIdleWorker) {
  constexpr int ROUNDS = 10;
  std::promise<void> started[ROUNDS];  // outlive the pool, whose end runs what is left
  trsf_pool pool(1);
  ASSERT_EQ(pool.workers(), 1u);
  for (int round = 0; round < ROUNDS; ++round) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::future<void> done = started[round].get_future();
    pool.submit([&started, round] { started[round].set_value(); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready)
        << "round " << round << ": a task submitted to an idle pool did not run";
  }
}

TEST(Pool, AvailableProcessorsIsAtLeastOne) { EXPECT_GE(trsf_available_processors(), 1u); }

namespace {

// Spare work of `count` pieces, each run once by whoever takes it.
class counted_work final : public trsf_spare_work {
 public:
  explicit counted_work(int count) : runs_(static_cast<size_t>(count)) {
    for (std::atomic<int>& r : runs_) r.store(0);
  }
  bool run_spare() override {
    const int index = next_.fetch_add(1);
    if (index >= static_cast<int>(runs_.size())) return false;
    ++inside_;
    std::this_thread::yield();
    ++runs_[static_cast<size_t>(index)];
    --inside_;
    return true;
  }
  std::vector<std::atomic<int>> runs_;
  std::atomic<int> next_{0};
  std::atomic<int> inside_{0};
};

}  // namespace

// Idle workers take spare work, every piece once; a thread outside the pool
// can help with one owner's work; once withdrawn, no piece of it is running.
TEST(Pool, IdleWorkersTakeSpareWorkUntilWithdrawn) {
  trsf_pool pool(4);
  counted_work a(300), b(300);
  pool.add_spare(&a, &a);
  pool.add_spare(&b, &b);
  while (pool.help(&b)) {
  }
  while (pool.help(&a)) {
  }
  pool.remove_spare(&a);
  EXPECT_EQ(a.inside_.load(), 0);
  pool.remove_spare(&b);
  EXPECT_EQ(b.inside_.load(), 0);
  for (const counted_work* work : {&a, &b})
    for (const std::atomic<int>& r : work->runs_) EXPECT_EQ(r.load(), 1);
  EXPECT_FALSE(pool.help(&a));
}

// Queued tasks still run while a source with work is offered, and a source
// withdrawn half-way stops being taken.
TEST(Pool, QueuedTasksRunBesideSpareWork) {
  std::atomic<int> tasks{0};
  counted_work endless(1 << 20);
  {
    trsf_pool pool(2);
    pool.add_spare(&endless, nullptr);
    for (int i = 0; i < 20; ++i) pool.submit([&tasks] { ++tasks; });
    while (tasks.load() < 20) std::this_thread::yield();
    pool.remove_spare(&endless);
    const int taken = endless.next_.load();
    EXPECT_EQ(endless.inside_.load(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(endless.next_.load(), taken);
  }
  EXPECT_EQ(tasks.load(), 20);
}

// Spread work: every index once, whether the pool's workers help or the
// calling thread is alone, and the call returns only when all have run.
TEST(Pool, SpreadWorkRunsEveryIndexOnceBeforeReturning) {
  trsf_pool pool(3);
  for (trsf_pool* workers : {static_cast<trsf_pool*>(nullptr), &pool}) {
    std::vector<std::atomic<int>> runs(200);
    trsf_spread_work(workers, &runs, runs.size(), [&](size_t i) {
      std::this_thread::sleep_for(std::chrono::microseconds(i % 7));
      runs[i].fetch_add(1);
    });
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
  }
}

// A thread of the pool joins a call's work only once admitted (the memory
// it needs leased for it): with `limit - 1` admissions granted, at most
// `limit` threads work at once, the calling thread included; a refusal keeps
// further threads out, and the work is still all done.
TEST(Pool, SpreadWorkAdmitsHelpersOneByOne) {
  trsf_pool pool(6);
  for (const unsigned limit : {1u, 2u, 3u}) {
    SCOPED_TRACE(limit);
    std::atomic<unsigned> inside{0}, most{0};
    unsigned admitted = 0;  // admissions are asked one at a time
    const std::function<bool()> admit = [&] {
      if (admitted + 1 >= limit) return false;
      ++admitted;
      return true;
    };
    std::vector<std::atomic<int>> runs(200);
    trsf_spread_work(
        &pool, &runs, runs.size(),
        [&](size_t i) {
          const unsigned now = inside.fetch_add(1) + 1;
          unsigned seen = most.load();
          while (now > seen && !most.compare_exchange_weak(seen, now)) {
          }
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          runs[i].fetch_add(1);
          inside.fetch_sub(1);
        },
        admit);
    for (size_t i = 0; i < runs.size(); ++i) EXPECT_EQ(runs[i].load(), 1) << i;
    EXPECT_LE(most.load(), limit);
    // Idle workers do join up to what is admitted (the pool has six).
    if (limit > 1) {
      EXPECT_GE(most.load(), 2u);
    }
  }
}
