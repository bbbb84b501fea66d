// A small pool of worker threads that run tasks in the order they were
// submitted, and the number of processors the process may use.
//
// Besides its queue the pool knows sources of spare work: work that some
// thread will do anyway in its own time (a file's trials, which the thread
// searching the file runs one after another), and that a worker with
// nothing queued may do sooner. A worker takes a queued task first, then
// spare work from the oldest source that still has some.
//
// Threading: submit() may be called from any thread, also from a task.
// Once the destructor has begun only tasks may submit; it runs every task
// still queued, then joins the workers. Tasks must not throw; whatever they
// share they synchronize themselves. The workers block SIGINT, SIGTERM and
// SIGHUP, so a program's handler for them never runs on a worker. When the
// system gives fewer threads than asked for, the pool has fewer workers
// (workers() says how many, perhaps none).
#pragma once

#include <condition_variable>
#include <deque>
#include <list>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// A source of spare work.
class trsf_spare_work {
 public:
  // Runs one piece of the work on the calling thread; false when none is
  // left to take (the source is then not asked again).
  virtual bool run_spare() = 0;

 protected:
  ~trsf_spare_work() = default;
};

class trsf_pool {
 public:
  explicit trsf_pool(unsigned workers);
  ~trsf_pool();
  trsf_pool(const trsf_pool&) = delete;
  trsf_pool& operator=(const trsf_pool&) = delete;

  void submit(std::function<void()> task);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

  // Offers `source` to the workers, after the sources offered before it;
  // `owner` names what it works for (help).
  void add_spare(trsf_spare_work* source, const void* owner);
  // Withdraws it, returning once no thread runs any of its work.
  void remove_spare(trsf_spare_work* source);
  // For a thread outside the pool that would otherwise wait for `owner`:
  // runs one piece of spare work of that owner's sources if there is any,
  // and says whether it did.
  bool help(const void* owner);

 private:
  struct spare_source {
    trsf_spare_work* source;
    const void* owner;
    unsigned running;  // threads inside its run_spare
    bool withdrawn;    // removed, or said it has nothing left
  };
  void work();
  // Called with the lock held: a source with work to take (of `owner`, if
  // not null), or null.
  spare_source* next_spare(const void* owner = nullptr);
  // Runs a piece of `source`'s work with the lock released.
  void run_spare(std::unique_lock<std::mutex>& lock, spare_source* source);

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable spare_done_;
  std::deque<std::function<void()>> queue_;
  std::list<spare_source> spares_;  // a list: entries stay put while others go
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// The processors available to this process (its affinity mask), at least 1.
unsigned trsf_available_processors();

// Runs work(0), ..., work(count - 1), each once, on the calling thread and
// on whichever of `pool`'s workers have nothing queued, as spare work of
// `owner` (so a thread waiting for that owner may help too), and returns
// when every call has returned. No thread is started for it: with no pool,
// or every worker busy, the calling thread makes every call. `work` must
// not throw; what the calls share they synchronize themselves.
//
// `admit` (when given) is asked, one call at a time, before each further
// thread beyond those already admitted joins the calling one: true lets it
// join (the memory a thread needs is leased for it), false keeps every
// thread not yet in out of this work. So a call that would need memory for
// each thread leases it only for the threads that come to help.
void trsf_spread_work(trsf_pool* pool, const void* owner, size_t count, const std::function<void(size_t)>& work,
                      const std::function<bool()>& admit = nullptr);
