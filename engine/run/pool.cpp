#include "engine/run/pool.h"

#include <csignal>

#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <system_error>

trsf_pool::trsf_pool(unsigned workers) {
  threads_.reserve(workers);
  try {
    for (unsigned i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
  } catch (const std::system_error&) {
    // The system gives fewer threads (a process or memory limit): the pool
    // works with those it has.
  }
}

trsf_pool::~trsf_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

void trsf_pool::submit(std::function<void()> task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void trsf_pool::add_spare(trsf_spare_work* source, const void* owner) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    spares_.push_back({source, owner, 0, false});
  }
  wake_.notify_all();
}

void trsf_pool::remove_spare(trsf_spare_work* source) {
  std::unique_lock<std::mutex> lock(mutex_);
  for (auto it = spares_.begin(); it != spares_.end(); ++it) {
    if (it->source != source) continue;
    it->withdrawn = true;
    spare_done_.wait(lock, [&] { return it->running == 0; });
    spares_.erase(it);
    return;
  }
}

trsf_pool::spare_source* trsf_pool::next_spare(const void* owner) {
  for (spare_source& spare : spares_)
    if (!spare.withdrawn && (owner == nullptr || spare.owner == owner)) return &spare;
  return nullptr;
}

void trsf_pool::run_spare(std::unique_lock<std::mutex>& lock, spare_source* spare) {
  // The entry stays where it is while a thread runs its work: remove_spare
  // erases it only once `running` is back to 0.
  ++spare->running;
  lock.unlock();
  const bool ran = spare->source->run_spare();
  lock.lock();
  if (!ran) spare->withdrawn = true;
  if (--spare->running == 0) spare_done_.notify_all();
}

bool trsf_pool::help(const void* owner) {
  std::unique_lock<std::mutex> lock(mutex_);
  spare_source* spare = next_spare(owner);
  if (spare == nullptr) return false;
  run_spare(lock, spare);
  return true;
}

void trsf_pool::work() {
  // Interruptions are the main thread's: it alone puts files in place and
  // holds the signals back while it does.
  // The program's interruption handlers run on its own threads, never on
  // a worker.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      spare_source* spare = nullptr;
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty() || (spare = next_spare()) != nullptr; });
      if (queue_.empty()) {
        if (spare == nullptr) return;  // stopping, and nothing left to run
        run_spare(lock, spare);
        continue;
      }
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task();
  }
}

unsigned trsf_available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? static_cast<unsigned>(count) : 1;
}

namespace {

// Hands out the indices of one trsf_spread_work call, each once. The
// calling thread takes them through run_own; the pool's threads through
// run_spare, each first admitted.
class spread_source final : public trsf_spare_work {
 public:
  spread_source(size_t count, const std::function<void(size_t)>& work, const std::function<bool()>& admit)
      : count_(count), work_(work), admit_(admit) {}
  bool run_own() { return run_next(); }
  bool run_spare() override {
    if (!enter()) return false;
    const bool ran = run_next();
    std::lock_guard<std::mutex> lock(mutex_);
    --inside_;
    return ran;
  }

 private:
  bool run_next() {
    const size_t index = next_.fetch_add(1, std::memory_order_relaxed);
    if (index >= count_) return false;
    work_(index);
    return true;
  }
  // A thread of the pool may join while fewer are in than were admitted,
  // or when one more is admitted now.
  bool enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return false;
    if (inside_ == admitted_) {
      if (admit_ && !admit_()) {
        closed_ = true;
        return false;
      }
      ++admitted_;
    }
    ++inside_;
    return true;
  }

  const size_t count_;
  const std::function<void(size_t)>& work_;
  const std::function<bool()>& admit_;
  std::atomic<size_t> next_{0};
  std::mutex mutex_;
  unsigned inside_ = 0, admitted_ = 0;  // the pool's threads in it, and those admitted
  bool closed_ = false;                 // admission refused: no further thread joins
};

}  // namespace

void trsf_spread_work(trsf_pool* pool, const void* owner, size_t count, const std::function<void(size_t)>& work,
                      const std::function<bool()>& admit) {
  spread_source source(count, work, admit);
  const bool shared = pool != nullptr && count > 1;
  if (shared) pool->add_spare(&source, owner);
  while (source.run_own()) {
  }
  // Returns once no worker is inside one of the calls.
  if (shared) pool->remove_spare(&source);
}
