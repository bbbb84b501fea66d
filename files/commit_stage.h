// The end of a batch's files, off the thread that runs their turns: each
// file's output, written in memory in its turn, is written aside and
// synced by a small set of sync threads, several at once;
// the outputs are renamed into place in command-line order; one sync of a
// directory covers consecutive renames in it; and a file is ended (its
// last lines printed, counted) only once the sync covering its rename is
// done. Meanwhile the turns of later files go on, their console output
// held back and printed in file order, so that the console shows exactly
// what processing the files one by one shows.
//
// Threading: hand_over, file_ui and wait_until_ended are called by the one
// thread that runs the turns; the stage's own threads print and put files
// in place. The interrupting signals must be blocked on the thread that
// runs the turns while the stage exists: a handler then runs only on the
// stage's thread, never while it is half-way through putting a file in
// place (the stage holds them back meanwhile).
#pragma once

#include <csignal>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/file.h"
#include "engine/run/engine.h"
#include "engine/run/recording.h"
#include "files/optimize.h"

class trsf_commit_stage {
 public:
  // For `names` (the batch's files, in order); `turn` is told the file the
  // console is showing, as the batch's turn callback.
  trsf_commit_stage(const trsf_file_layer& layer, const std::vector<const char*>& names,
                    void (*turn)(const char* name));
  // Ends every file handed over, then stops the stage's threads.
  ~trsf_commit_stage();
  trsf_commit_stage(const trsf_commit_stage&) = delete;
  trsf_commit_stage& operator=(const trsf_commit_stage&) = delete;

  // The callbacks file `index` prints through in its turn.
  trsf_ui file_ui(size_t index);

  // Hands file `index` over once its turn is done (files in order): its
  // record, its output written aside (or none), and how its steps ended.
  void hand_over(size_t index, std::unique_ptr<trsf_file> file, std::unique_ptr<trsf_pending_output> pending,
                 const trsf_file_outcome& outcome);

  // Waits until file `index` (and so every file before it) has ended.
  void wait_until_ended(size_t index);

  // Whether an internal error ended the batch; the failed files so far.
  bool stopped();
  int failures();

 private:
  struct item {
    bool handed = false;
    std::unique_ptr<trsf_file> file;
    std::unique_ptr<trsf_pending_output> pending;
    trsf_file_outcome outcome;
    bool synced = false;  // its output is written aside and synced (or failed)
    trsf_commit_result sync_result = trsf_commit_result::done;
    trsf_recording held_back;  // what it printed before the console reached it
  };
  struct console_user {
    trsf_commit_stage* stage;
    size_t index;
  };

  trsf_ui route(size_t index);  // the console, or the file's held-back recording
  static void print(void* user, const char* format, va_list args);
  static void control(void* user, int code);
  static void progress(void* user, uint32_t done, uint32_t total);
  static void warning(void* user, const char* message);

  void sync_loop();
  void commit_loop();
  // Ends the files handed over, in order, from next_; with `wait`, waits
  // for each until the stage stops.
  void commit_ready(bool wait);
  void end_file(size_t index, trsf_commit_result result);
  void advance_console();  // with console_mutex_ held

  const trsf_file_layer& layer_;
  trsf_engine& engine_;
  std::vector<const char*> names_;
  void (*turn_)(const char*);
  std::deque<item> items_;
  std::deque<console_user> users_;

  std::mutex mutex_;  // items_' state, the queues, the counters
  std::condition_variable changed_;
  std::deque<size_t> to_sync_;
  size_t ended_ = 0;       // files [0, ended_) have ended
  bool stopping_ = false;  // nothing more is handed over
  bool stopped_ = false;   // an internal error ended the batch
  bool done_ = false;      // the commit thread has ended
  int failures_ = 0;

  std::mutex creating_;       // held by a sync thread while it creates a temporary file
  std::mutex console_mutex_;  // the console, and which file it shows
  size_t shown_ = 0;          // the file the console shows now

  size_t next_ = 0;      // the next file to end (the commit thread's, or the caller's when inline)
  bool inline_ = false;  // no commit thread: files end on the caller's thread as they are handed over
  sigset_t caller_mask_;
  std::vector<std::thread> sync_threads_;
  std::thread commit_thread_;
};
