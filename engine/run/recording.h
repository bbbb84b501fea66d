// Console output recorded for later: what a file read ahead of its turn
// prints, kept as events and replayed through the run's callbacks when its
// turn comes, so that the console and the log get the same bytes and the
// same line state as if it had printed them itself.
//
// Threading: a recording is filled by one thread at a time, the one it is
// bound to, and replayed by another once filling has ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/trsf.h"

struct trsf_output_event {
  enum kind_t { message, control, progress } kind;
  std::string text;        // message: the formatted text
  bool format_ends_line;   // message: its format ended with a line break
  int code;                // control
  uint32_t done, total;    // progress
};

struct trsf_recording {
  std::vector<trsf_output_event> events;
};

// Thrown by the recording panic callback: the message, to be reported
// through the run's panic callback when the file's turn comes.
struct trsf_recorded_panic {
  std::string message;
};

// Output callbacks that append to the recording bound to the calling
// thread (trsf_record_into), and whose panic throws trsf_recorded_panic.
// The callbacks have the front end's printf-style signatures, which carry
// no context pointer, so the recording is found through the thread; the
// batch binds one only while a file read ahead runs on a worker.
trsf_ui trsf_recording_ui();

// Binds `recording` as the calling thread's for its lifetime.
class trsf_record_into {
 public:
  explicit trsf_record_into(trsf_recording* recording);
  ~trsf_record_into();
  trsf_record_into(const trsf_record_into&) = delete;
  trsf_record_into& operator=(const trsf_record_into&) = delete;

 private:
  trsf_recording* previous_;
};

// Sends the events through `ui` in the order they were recorded.
void trsf_replay(const trsf_recording& recording, const trsf_ui& ui);
