// Console output recorded for later: what a file read ahead of its turn
// prints, kept as events and replayed through the engine's callbacks when
// its turn comes, so that the console and the log get the same bytes and
// the same line state as if it had printed them itself.
//
// Threading: a recording is filled by one thread at a time, through the
// callbacks of trsf_recording_ui, and replayed by another once filling has
// ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/trsf.h"

struct trsf_output_event {
  enum kind_t { message, control, progress, warning } kind;
  std::string text;       // message: the formatted text; warning: its message
  bool format_ends_line;  // message: its format ended with a line break
  int code;               // control
  uint32_t done, total;   // progress
};

struct trsf_recording {
  std::vector<trsf_output_event> events;
};

// Output callbacks that append to `recording`.
trsf_ui trsf_recording_ui(trsf_recording* recording);

// Sends the events through `ui` in the order they were recorded (a warning
// to its optional `warning` callback).
void trsf_replay(const trsf_recording& recording, const trsf_ui& ui);
