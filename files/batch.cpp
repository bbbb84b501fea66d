#include "files/batch.h"

#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/memory/budget.h"
#include "engine/run/engine.h"
#include "engine/run/pipeline.h"
#include "engine/run/recording.h"
#include "engine/trap.h"
#include "files/commit_stage.h"
#include "files/fileops.h"
#include "files/interrupt.h"
#include "files/optimize.h"

namespace {

// Files are read ahead as far beyond the file in its turn as memory
// allows: while a slow file holds its turn, the workers go on with later
// files. Beyond the first window (as many files as workers), files are
// started only while what the files in flight hold (their images, and the
// input bytes, transcripts and image data of those waiting for their
// turn) is less than this share of the memory budget, so that a batch of
// large images holds about as much as with one window, and a batch of tiny
// files runs far ahead of a slow one.
constexpr uint64_t FAR_AHEAD_BUDGET_SHARE = 4;  // a quarter
// And at most this much of what files waiting for their turn hold, however
// large the budget.
constexpr uint64_t HELD_AHEAD_MAX = uint64_t{256} << 20;
// Files whose turn is done but that have not yet ended (their outputs being
// synced and renamed): each holds a temporary file.
constexpr size_t PENDING_MAX = 48;
static_assert(PENDING_MAX < TRSF_TEMP_SLOTS, "every pending output has a temporary file registered");
// How often the calling thread, waiting for a file read ahead, looks for
// spare trials again when it found none.
constexpr std::chrono::milliseconds HELP_POLL{1};

// Every name a file's processing may create, move, replace or delete: the
// input (and the file it links to), the outputs it may get (converted,
// -out, -dir) and their backups.
// Which one applies is known only once the file is read, so all count.
std::vector<std::string> names_touched(const char* input, const trsf_settings& settings) {
  std::vector<std::string> names{input};
  char buffer[TRSF_NAME_MAX];
  // In place, a symbolic link's target is rewritten, with its backup beside it.
  if (trsf_resolve_links(buffer, input) != nullptr && std::strcmp(buffer, input) != 0) names.emplace_back(buffer);
  if (trsf_change_extension(buffer, input, ".png") != nullptr) names.emplace_back(buffer);
  if (settings.out_name != nullptr) names.emplace_back(settings.out_name);
  if (settings.dir_name != nullptr) {
    const size_t bases = names.size();
    for (size_t i = 0; i < bases; ++i)
      if (trsf_change_directory(buffer, names[i].c_str(), settings.dir_name) != nullptr) names.emplace_back(buffer);
  }
  const size_t outputs = names.size();
  for (size_t i = 0; i < outputs; ++i)
    if (trsf_backup_name(buffer, names[i].c_str()) != nullptr) names.emplace_back(buffer);
  return names;
}

constexpr size_t NONE = SIZE_MAX;

enum class job_state {
  waiting,  // not started: runs in its turn, unless started ahead first
  running,  // being read and searched ahead on a worker
  ready,    // read and searched ahead, waiting for its turn
  in_turn,  // runs in its turn on the calling thread, from the start
};

struct file_job {
  const char* name;
  std::vector<std::string> touched;
  // The last earlier file that touches this file's input (by name, or by
  // the identity of an existing name), or NONE; and whether the input was
  // missing or a directory when the batch began. Both are found once, up
  // front: names change only in the files' turns, and what a file creates
  // is a new file no earlier name reaches.
  size_t blocker = NONE;
  // The last earlier file that touches any name this one touches: its
  // turn waits until that one has ended.
  size_t touch_blocker = NONE;
  bool only_in_turn = false;
  job_state state = job_state::waiting;
  bool not_now = false;              // its image did not fit beside the others: read in its turn only
  std::unique_ptr<trsf_file> file;   // while started ahead
  std::vector<unsigned char> input;  // its bytes, while started ahead
  uint64_t held = 0;                 // budget taken for what it holds for its turn besides its image
  trsf_recording prepared, searched;
  std::exception_ptr prepare_error, search_error;
};

class batch {
 public:
  batch(const trsf_file_layer& layer, const char* const* names, int count) : layer_(layer), run_(*layer.engine) {
    jobs_.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
      jobs_[i].name = names[i];
      jobs_[i].touched = names_touched(names[i], run_.settings);
    }
    find_blockers();
    // Every worker may read a file: a file's trials need no worker of
    // their own, its thread runs them (engine/search/trials).
    window_ = run_.pool != nullptr ? run_.pool->workers() : 0;
  }

  ~batch() {
    // Nothing may still run on the workers when the jobs go.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_ == 0; });
  }

  int run(void (*turn)(const char* name)) {
    std::vector<const char*> names;
    for (const file_job& job : jobs_) names.push_back(job.name);
    trsf_commit_stage stage(layer_, names, turn);
    size_t handed = 0;
    for (size_t i = 0; i < jobs_.size(); ++i) {
      file_job& job = jobs_[i];
      // A file whose names an earlier one may still change waits until
      // that one has ended; and the ends lag the turns by little.
      if (job.touch_blocker != NONE) stage.wait_until_ended(job.touch_blocker);
      if (i >= PENDING_MAX) stage.wait_until_ended(i - PENDING_MAX);
      if (stage.stopped()) break;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        head_ = i;
        hold_ = false;
        start_ahead();
        // While the file is still being searched on a worker, this thread
        // runs that file's next trials rather than leave its core idle
        // (only that file's: a trial of a later one would hold up this
        // file's turn).
        while (job.state == job_state::running) {
          const trsf_file* owner = job.file.get();  // read under the lock: a worker may discard the file
          lock.unlock();
          const bool helped = run_.pool->help(owner);
          lock.lock();
          if (!helped && job.state == job_state::running) changed_.wait_for(lock, HELP_POLL);
        }
        if (job.state == job_state::waiting) job.state = job_state::in_turn;
      }
      const trsf_file_outcome outcome = take_turn(job, stage, i);
      ++handed;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        let_go(job);
        job.file.reset();
        job.input = std::vector<unsigned char>{};
        job.prepared = trsf_recording{};
        job.searched = trsf_recording{};
      }
      if (outcome.kind == trsf_file_outcome::internal_error) break;
    }
    {
      // Nothing more is started; what runs ahead is let go as the batch ends.
      std::lock_guard<std::mutex> lock(mutex_);
      hold_ = true;
    }
    if (handed > 0) stage.wait_until_ended(handed - 1);
    return stage.failures();
  }

  // The budget's room hook for the file in its turn: stops reading ahead,
  // waits for the files being read, and lets go of those waiting for their
  // turn; they run again in theirs. Then only the file in its turn holds
  // any of the budget, as when the files run one by one.
  bool make_room() {
    std::unique_lock<std::mutex> lock(mutex_);
    hold_ = true;
    changed_.wait(lock, [this] { return running_ == 0; });
    // Files that ended their read meanwhile let go already (read_ahead).
    for (size_t k = head_ + 1; k < jobs_.size(); ++k)
      if (jobs_[k].state == job_state::ready) discard(jobs_[k]);
    return true;
  }

 private:
  // Finds, for every file, the last earlier file that touches its input,
  // and the last that touches any of its names: by name, or through the
  // device and inode of an existing name (hard links, symbolic links, the
  // same file named twice). Each name is looked up once.
  void find_blockers() {
    struct facts {
      bool exists = false, directory = false;
      std::pair<dev_t, ino_t> identity{};
    };
    std::unordered_map<std::string, facts> looked_up;
    const auto facts_of = [&looked_up](const std::string& name) {
      const auto found = looked_up.find(name);
      if (found != looked_up.end()) return found->second;
      facts f;
      struct stat st;
      if (stat(name.c_str(), &st) == 0) f = {true, S_ISDIR(st.st_mode), {st.st_dev, st.st_ino}};
      looked_up.emplace(name, f);
      return f;
    };
    std::unordered_map<std::string, size_t> last_by_name;
    std::map<std::pair<dev_t, ino_t>, size_t> last_by_identity;
    // The last earlier file that touches `name`, or NONE.
    const auto last_toucher = [&](const std::string& name) {
      size_t last = NONE;
      const auto named = last_by_name.find(name);
      if (named != last_by_name.end()) last = named->second;
      const facts f = facts_of(name);
      const auto same = f.exists ? last_by_identity.find(f.identity) : last_by_identity.end();
      if (same != last_by_identity.end() && (last == NONE || same->second > last)) last = same->second;
      return last;
    };
    for (size_t k = 0; k < jobs_.size(); ++k) {
      file_job& job = jobs_[k];
      const facts input = facts_of(job.touched.front());  // the input is the first name it touches
      job.only_in_turn = !input.exists || input.directory;
      job.blocker = last_toucher(job.touched.front());
      for (const std::string& name : job.touched) {
        const size_t last = last_toucher(name);
        if (last != NONE && (job.touch_blocker == NONE || last > job.touch_blocker)) job.touch_blocker = last;
      }
      for (const std::string& name : job.touched) {
        last_by_name[name] = k;
        const facts f = facts_of(name);
        if (f.exists) last_by_identity[f.identity] = k;
      }
    }
  }

  // What a file waiting for its turn holds besides its image: its recorded
  // output. The input, the kept trial data and the ready streams (zopfli's,
  // the filtering trial's) are leased by the file already.
  static uint64_t held_bytes(const file_job& job) {
    uint64_t bytes = 0;
    for (const trsf_recording* recording : {&job.prepared, &job.searched})
      for (const trsf_output_event& event : recording->events) bytes += sizeof event + event.text.size();
    return bytes;
  }

  // Starts the files that may be read now, in order from the first that
  // has not been. Called with the lock held.
  void start_ahead() {
    if (hold_) return;
    if (scan_from_ <= head_) scan_from_ = head_ + 1;
    // Files started, ready or never to be read ahead lie behind the scan.
    while (scan_from_ < jobs_.size() && !startable_later(jobs_[scan_from_])) ++scan_from_;
    for (size_t k = scan_from_; k < jobs_.size() && running_ < window_; ++k) {
      file_job& job = jobs_[k];
      if (k > head_ + window_ &&
          (run_.budget.reserved() >= run_.budget.limit() / FAR_AHEAD_BUDGET_SHARE || held_ahead_ >= HELD_AHEAD_MAX))
        break;
      if (!startable_later(job) || !may_read_ahead(k)) continue;
      job.state = job_state::running;
      job.file = std::make_unique<trsf_file>();
      // Its trials run on the pool too: it runs them itself when no worker is free.
      trsf_start_file(run_, job.file.get());
      job.file->ui = trsf_recording_ui(&job.prepared);
      job.file->ahead = true;
      ++running_;
      run_.pool->submit([this, &job] { read_ahead(job); });
    }
  }

  static bool startable_later(const file_job& job) {
    return job.state == job_state::waiting && !job.not_now && !job.only_in_turn;
  }

  // Whether file k's input is a name or file that no unfinished earlier
  // file touches.
  bool may_read_ahead(size_t k) const { return jobs_[k].blocker == NONE || jobs_[k].blocker < head_; }

  // On a worker: the steps that touch no name but the input's, which they
  // only read. This is the one place where a file runs on a thread other
  // than the one that drives the batch; what it prints goes to its
  // recordings, one for each step.
  void read_ahead(file_job& job) {
    bool not_now = false;
    trsf_file& file = *job.file;
    {
      try {
        trsf_load_input(file, job.name, &job.input);
        trsf_prepare_file(file, input_of(job));
      } catch (const trsf_not_now&) {
        not_now = true;
      } catch (...) {
        job.prepare_error = std::current_exception();
      }
      if (!not_now && !job.prepare_error) {
        file.ui = trsf_recording_ui(&job.searched);
        try {
          trsf_search_file(file);
        } catch (const trsf_not_now&) {
          // Its search needs memory the files in flight hold: it runs in its turn.
          not_now = true;
        } catch (...) {
          job.search_error = std::current_exception();
        }
      }
      // A file that failed holds nothing more for its turn.
      if (not_now || job.prepare_error) {
        trsf_release_file_data(file);
        job.input = std::vector<unsigned char>{};
      }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    bool keep = !not_now && !hold_;
    if (keep) {
      // What it holds for its turn counts against the budget like images.
      const uint64_t bytes = held_bytes(job);
      keep = run_.budget.try_reserve(bytes);
      if (keep) {
        job.held = bytes;
        held_ahead_ += bytes;
      }
    }
    if (keep) {
      job.state = job_state::ready;
    } else {
      discard(job);
      job.not_now = not_now;
    }
    --running_;
    start_ahead();  // a worker is free for the next file in the window
    changed_.notify_all();
  }

  // Forgets what a file did ahead; it runs in its turn. Called with the
  // lock held, while nothing runs the file.
  void discard(file_job& job) {
    let_go(job);
    const size_t k = static_cast<size_t>(&job - jobs_.data());
    if (k < scan_from_) scan_from_ = k;
    if (job.file != nullptr) trsf_release_file_data(*job.file);
    job.file.reset();
    job.input = std::vector<unsigned char>{};
    job.prepared = trsf_recording{};
    job.searched = trsf_recording{};
    job.prepare_error = nullptr;
    job.search_error = nullptr;
    job.state = job_state::waiting;
  }

  // Gives back the budget a file took for what it held for its turn.
  void let_go(file_job& job) {
    run_.budget.release(job.held);
    held_ahead_ -= job.held;
    job.held = 0;
  }

  static trsf_input input_of(const file_job& job) {
    trsf_input input;
    input.data = job.input.data();
    input.size = job.input.size();
    input.name = job.name;
    return input;
  }

  // On the calling thread, in the file's turn: everything up to the output
  // written aside, which the stage then puts in place and ends. What a file
  // read ahead threw is thrown again in its place, internal errors
  // included.
  trsf_file_outcome take_turn(file_job& job, trsf_commit_stage& stage, size_t index) {
    std::unique_ptr<trsf_file> file;
    if (job.state == job_state::ready) {
      file = std::move(job.file);
    } else {
      file = std::make_unique<trsf_file>();
      trsf_start_file(run_, file.get());
    }
    file->ui = stage.file_ui(index);
    file->ahead = false;
    file->make_room = [this](uint64_t) { return this->make_room(); };
    std::unique_ptr<trsf_pending_output> pending;
    trsf_begin_file(*file, job.name);
    const bool ready = job.state == job_state::ready;
    const trsf_file_outcome outcome = trsf_run_file_steps([&] {
      if (!ready) {
        trsf_run_file_pipeline(layer_, *file, job.name, &job.input, &pending);
        return;
      }
      trsf_replay(job.prepared, file->ui);
      if (job.prepare_error) std::rethrow_exception(job.prepare_error);
      trsf_finish_file(
          layer_, *file, job.name, input_of(job),
          [&] {
            trsf_replay(job.searched, file->ui);
            if (job.search_error) std::rethrow_exception(job.search_error);
          },
          &pending);
    });
    // Only the facts are needed to end the file.
    trsf_release_file_data(*file);
    file->make_room = nullptr;
    stage.hand_over(index, std::move(file), std::move(pending), outcome);
    return outcome;
  }

  const trsf_file_layer& layer_;
  trsf_engine& run_;
  std::vector<file_job> jobs_;
  size_t window_ = 0;        // files read ahead at once, beside the one in its turn
  size_t scan_from_ = 0;     // no file before it (beyond the head) may still be started ahead
  uint64_t held_ahead_ = 0;  // what the files waiting for their turn hold besides their images
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t head_ = 0;       // the file in its turn
  bool hold_ = false;     // no reading ahead until the file in its turn is done
  unsigned running_ = 0;  // files being read ahead now
};

}  // namespace

int trsf_optimize_batch(const trsf_file_layer& layer, const char* const* names, int count,
                        void (*turn)(const char* name)) {
  batch files(layer, names, count);
  return files.run(turn);
}

unsigned trsf_batch_threads(const trsf_engine& engine) { return engine.pool != nullptr ? engine.pool->workers() : 1; }
