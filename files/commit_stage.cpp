#include "files/commit_stage.h"

#include <pthread.h>

#include <csignal>
#include <cstring>
#include <string>
#include <system_error>

#include "files/fileops.h"
#include "files/interrupt.h"
#include "files/paths.h"

namespace {

// Threads that sync outputs at once: enough to keep a slow device busy,
// few enough to cost nothing on a fast one.
constexpr unsigned SYNC_THREADS = 16;
// At most this many renames share one sync of their directory.
constexpr size_t GROUP_MAX = 64;

// The directory part of `name`, as a key: renames in one directory share
// its sync.
std::string directory_key(const char* name) {
  const char* end = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (trsf_is_path_separator(*p)) end = p + 1;
  return std::string(name, static_cast<size_t>(end - name));
}

}  // namespace

trsf_commit_stage::trsf_commit_stage(const trsf_file_layer& layer, const std::vector<const char*>& names,
                                     void (*turn)(const char* name))
    : layer_(layer), engine_(*layer.engine), names_(names), turn_(turn) {
  items_.resize(names_.size());
  for (size_t i = 0; i < names_.size(); ++i) users_.push_back({this, i});
  if (turn_ != nullptr && !names_.empty()) turn_(names_[0]);
  // The threads start with the interrupting signals blocked, as this
  // thread keeps them while the stage runs; the commit thread takes them.
  const sigset_t interrupting = trsf_interrupt_signals();
  pthread_sigmask(SIG_BLOCK, &interrupting, &caller_mask_);
  try {
    commit_thread_ = std::thread([this] { commit_loop(); });
  } catch (const std::system_error&) {
    // No thread to spare: the files end on this thread, in turn.
    pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
    inline_ = true;
    return;
  }
  try {
    for (unsigned i = 0; i < SYNC_THREADS; ++i) sync_threads_.emplace_back([this] { sync_loop(); });
  } catch (const std::system_error&) {
    // Fewer sync threads, or none: the commit thread syncs what they cannot.
  }
}

trsf_commit_stage::~trsf_commit_stage() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (inline_) return;
  commit_thread_.join();
  for (std::thread& t : sync_threads_) t.join();
  pthread_sigmask(SIG_SETMASK, &caller_mask_, nullptr);
}

trsf_ui trsf_commit_stage::file_ui(size_t index) {
  trsf_ui ui;
  ui.user = &users_[index];
  ui.print = print;
  ui.control = control;
  ui.progress = progress;
  ui.warning = warning;
  return ui;
}

// A file's output goes to the console while the console shows that file,
// else it is held back until then. Called with console_mutex_ held.
trsf_ui trsf_commit_stage::route(size_t index) {
  return index == shown_ ? engine_.ui : trsf_recording_ui(&items_[index].held_back);
}

void trsf_commit_stage::print(void* user, const char* format, va_list args) {
  const console_user& u = *static_cast<console_user*>(user);
  std::lock_guard<std::mutex> lock(u.stage->console_mutex_);
  const trsf_ui ui = u.stage->route(u.index);
  ui.print(ui.user, format, args);
}

void trsf_commit_stage::control(void* user, int code) {
  const console_user& u = *static_cast<console_user*>(user);
  std::lock_guard<std::mutex> lock(u.stage->console_mutex_);
  u.stage->route(u.index).print_control(code);
}

void trsf_commit_stage::progress(void* user, uint32_t done, uint32_t total) {
  const console_user& u = *static_cast<console_user*>(user);
  std::lock_guard<std::mutex> lock(u.stage->console_mutex_);
  u.stage->route(u.index).report_progress(done, total);
}

void trsf_commit_stage::warning(void* user, const char* message) {
  const console_user& u = *static_cast<console_user*>(user);
  std::lock_guard<std::mutex> lock(u.stage->console_mutex_);
  const trsf_ui ui = u.stage->route(u.index);
  if (ui.warning != nullptr) ui.warning(ui.user, message);
}

void trsf_commit_stage::advance_console() {
  ++shown_;
  if (turn_ != nullptr) turn_(shown_ < names_.size() ? names_[shown_] : nullptr);
  if (shown_ >= names_.size()) return;
  trsf_recording& held = items_[shown_].held_back;
  trsf_replay(held, engine_.ui);
  held = trsf_recording{};
}

void trsf_commit_stage::hand_over(size_t index, std::unique_ptr<trsf_file> file,
                                  std::unique_ptr<trsf_pending_output> pending, const trsf_file_outcome& outcome) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    item& it = items_[index];
    it.file = std::move(file);
    it.pending = std::move(pending);
    it.outcome = outcome;
    it.handed = true;
    if (it.pending != nullptr && !sync_threads_.empty()) to_sync_.push_back(index);
  }
  changed_.notify_all();
  if (inline_) commit_ready(false);
}

void trsf_commit_stage::wait_until_ended(size_t index) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this, index] { return ended_ > index || stopped_; });
}

bool trsf_commit_stage::stopped() {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

int trsf_commit_stage::failures() {
  std::lock_guard<std::mutex> lock(mutex_);
  return failures_;
}

void trsf_commit_stage::sync_loop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !to_sync_.empty() || done_; });
    if (to_sync_.empty()) return;
    const size_t index = to_sync_.front();
    to_sync_.pop_front();
    item& it = items_[index];
    lock.unlock();
    // The commit thread leaves the output alone until it is synced.
    const trsf_commit_result result = trsf_write_aside(layer_, *it.pending);
    lock.lock();
    it.sync_result = result;
    it.synced = true;
    changed_.notify_all();
  }
}

void trsf_commit_stage::commit_loop() {
  // This thread takes the interrupting signals (the others block them), so
  // that holding them back while a file is put in place defers a handler.
  const sigset_t interrupting = trsf_interrupt_signals();
  pthread_sigmask(SIG_UNBLOCK, &interrupting, nullptr);
  commit_ready(true);
  std::lock_guard<std::mutex> lock(mutex_);
  done_ = true;
  changed_.notify_all();
}

void trsf_commit_stage::commit_ready(bool wait) {
  for (;;) {
    const size_t next = next_;
    std::vector<size_t> group;
    std::vector<trsf_commit_result> results;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (wait) changed_.wait(lock, [this, next] { return next >= names_.size() || items_[next].handed || stopping_; });
      if (next >= names_.size() || !items_[next].handed || stopped_) return;
      item& first = items_[next];
      if (first.pending != nullptr) {
        if (!first.synced && sync_threads_.empty()) {
          // No sync thread: synced here, in order.
          lock.unlock();
          first.sync_result = trsf_write_aside(layer_, *first.pending);
          lock.lock();
          first.synced = true;
        }
        changed_.wait(lock, [&first] { return first.synced; });
        // Consecutive outputs in one directory, synced already, are
        // renamed together and share the directory's sync.
        const std::string directory = directory_key(first.pending->names.target);
        for (size_t k = next; k < names_.size() && group.size() < GROUP_MAX; ++k) {
          const item& it = items_[k];
          if (!it.handed || it.pending == nullptr || !it.synced) break;
          if (directory_key(it.pending->names.target) != directory) break;
          group.push_back(k);
        }
      } else {
        group.push_back(next);
      }
    }
    bool placed = false;
    for (const size_t k : group) {
      item& it = items_[k];
      trsf_commit_result result = trsf_commit_result::done;
      if (it.pending != nullptr) {
        result = it.sync_result;
        if (result == trsf_commit_result::done) result = it.pending->output->place(it.pending->plan);
        placed = placed || result == trsf_commit_result::done;
      }
      results.push_back(result);
    }
    // The renames themselves survive a power cut.
    if (placed) trsf_sync_directory(items_[group.front()].pending->names.target);
    for (size_t g = 0; g < group.size(); ++g) end_file(group[g], results[g]);
    next_ = group.back() + 1;
    if (stopped()) return;
  }
}

void trsf_commit_stage::end_file(size_t index, trsf_commit_result result) {
  item& it = items_[index];
  trsf_file_outcome outcome = it.outcome;
  if (it.pending != nullptr && outcome.kind == trsf_file_outcome::done)
    outcome = trsf_run_file_steps([&] { trsf_finish_output(*it.file, *it.pending, result); });
  trsf_end_file(engine_, *it.file, outcome, names_[index]);
  bool stop = false;
  if (outcome.kind == trsf_file_outcome::internal_error) {
    trsf_report_internal_error(layer_, outcome);
    stop = true;
  }
  it.pending.reset();
  it.file.reset();
  {
    std::lock_guard<std::mutex> lock(console_mutex_);
    advance_console();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (outcome.kind != trsf_file_outcome::done) ++failures_;
  ended_ = index + 1;
  stopped_ = stopped_ || stop;
  changed_.notify_all();
}
