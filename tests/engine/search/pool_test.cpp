#include "engine/search/pool.h"

#include <gtest/gtest.h>

#include <atomic>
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
          ++seen[i];
        }
        sum += i;
        pool.submit([&, i] {
          std::lock_guard<std::mutex> lock(mutex);
          ++seen[100 + i];
        });
      });
  }
  EXPECT_EQ(sum.load(), 4950);
  EXPECT_EQ(std::vector<int>(seen.begin(), seen.end()), std::vector<int>(200, 1));
}

TEST(Pool, AvailableProcessorsIsAtLeastOne) { EXPECT_GE(trsf_available_processors(), 1u); }
