/*
 * Callbacks that turn console calls into events at the end of a recording, and the loop that later
 * feeds those events to another set of callbacks. The callbacks share just the recording, which
 * reaches them as the untyped user pointer set in trsf_recording_ui. Text is formatted while
 * recording, so a replay needs none of the original arguments.
 */
#include "engine/run/recording.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

trsf_recording& of(void* user) { return *static_cast<trsf_recording*>(user); }

void record_message(void* user, const char* format, va_list args) {
  const size_t length = std::strlen(format);
  if (length == 0) return;  // an empty format prints and changes nothing
  trsf_output_event event{};
  event.kind = trsf_output_event::message;
  event.text = trsf_vformat(format, args);
  // Taken from the format, not the text: "%s" given "x\n" leaves it false.
  event.format_ends_line = format[length - 1] == '\n';
  of(user).events.push_back(std::move(event));
}

void record_control(void* user, int code) {
  trsf_output_event event{};
  event.kind = trsf_output_event::control;
  event.code = code;
  of(user).events.push_back(std::move(event));
}

void record_progress(void* user, uint32_t done, uint32_t total) {
  trsf_output_event event{};
  event.kind = trsf_output_event::progress;
  event.done = done;
  event.total = total;
  of(user).events.push_back(std::move(event));
}

void record_warning(void* user, const char* message) {
  trsf_output_event event{};
  event.kind = trsf_output_event::warning;
  event.text = message;
  of(user).events.push_back(std::move(event));
}

}  // namespace

// Keeps the bare pointer, so the recording must outlive every use of the returned callbacks.
trsf_ui trsf_recording_ui(trsf_recording* recording) {
  trsf_ui ui;
  ui.user = recording;
  ui.print = record_message;
  ui.control = record_control;
  ui.progress = record_progress;
  ui.warning = record_warning;
  return ui;
}

void trsf_replay(const trsf_recording& recording, const trsf_ui& ui) {
  for (const trsf_output_event& event : recording.events) {
    switch (event.kind) {
      // The text goes in as an argument, so a percent sign in it is not read as a format again.
      // For "ab\n" from the format "%s\n", precision 2 prints "ab" and the format adds the line
      // break.
      case trsf_output_event::message:
        // The console tracks the line from the format's last character, so
        // the replayed format ends as the recorded one did.
        if (event.format_ends_line && !event.text.empty())
          ui.print_message("%.*s\n", static_cast<int>(event.text.size() - 1), event.text.c_str());
        else ui.print_message("%s", event.text.c_str());
        break;
      case trsf_output_event::control: ui.print_control(event.code); break;
      case trsf_output_event::progress: ui.report_progress(event.done, event.total); break;
      case trsf_output_event::warning:
        if (ui.warning != nullptr) ui.warning(ui.user, event.text.c_str());
        break;
    }
  }
}
