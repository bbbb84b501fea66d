// A small pool of worker threads that run tasks in the order they were
// submitted, and the number of processors the process may use.
//
// Threading: submit() may be called from any thread, also from a task.
// Once the destructor has begun only tasks may submit; it runs every task
// still queued, then joins the workers. Tasks must not throw; whatever they
// share they synchronize themselves. The workers block the interrupting
// signals (engine/files/interrupt.h), so a handler never runs on them. When the
// system gives fewer threads than asked for, the pool has fewer workers
// (workers() says how many, perhaps none).
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class trsf_pool {
 public:
  explicit trsf_pool(unsigned workers);
  ~trsf_pool();
  trsf_pool(const trsf_pool&) = delete;
  trsf_pool& operator=(const trsf_pool&) = delete;

  void submit(std::function<void()> task);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The processors available to this process (its affinity mask), at least 1.
unsigned trsf_available_processors();

// Runs `work` on the calling thread and on up to `threads` - 1 short-lived
// threads besides, all at once, and returns when every copy has returned.
// When fewer threads can be started, the ones running do the work. `work`
// must not throw and shares what it takes from a common source itself.
void trsf_run_on_threads(unsigned threads, const std::function<void()>& work);
