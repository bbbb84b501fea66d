/*
 * Turns output callbacks into stored events and later plays those events through real callbacks.
 * The print and progress callbacks append to the recording the calling thread has bound, and do
 * nothing when none is bound, so a trsf_record_into scope must be open around the work. A panic
 * adds no event and leaves as an exception instead.
 */
#include "engine/run/recording.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

thread_local trsf_recording* bound = nullptr;

void record_message(const char* format, ...) TRSF_PRINTF_LIKE(1, 2);

void record_message(const char* format, ...) {
  const size_t length = std::strlen(format);
  // The length test also keeps format[length - 1] below within the string.
  if (bound == nullptr || length == 0) return;  // an empty format prints and changes nothing
  va_list args;
  va_start(args, format);
  // Measuring uses up an argument list, so it runs on a copy and leaves args for the formatting
  // pass.
  va_list copy;
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  // The size passed is one more than the text: 5 characters are written with size 6, and the
  // closing null falls on the string's own terminator.
  if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
  va_end(args);
  trsf_output_event event{};
  event.kind = trsf_output_event::message;
  event.text = std::move(text);
  event.format_ends_line = format[length - 1] == '\n';
  bound->events.push_back(std::move(event));
}

void record_control(int code) {
  if (bound == nullptr) return;
  trsf_output_event event{};
  event.kind = trsf_output_event::control;
  event.code = code;
  bound->events.push_back(std::move(event));
}

void record_progress(uint32_t done, uint32_t total) {
  if (bound == nullptr) return;
  trsf_output_event event{};
  event.kind = trsf_output_event::progress;
  event.done = done;
  event.total = total;
  bound->events.push_back(std::move(event));
}

[[noreturn]] void record_panic(const char* message) { throw trsf_recorded_panic{message}; }

}  // namespace

trsf_ui trsf_recording_ui() { return trsf_ui{record_message, record_control, record_progress, record_panic}; }

// The old binding is saved before it is replaced, so nested scopes restore the outer recording.
trsf_record_into::trsf_record_into(trsf_recording* recording) : previous_(bound) { bound = recording; }

trsf_record_into::~trsf_record_into() { bound = previous_; }

void trsf_replay(const trsf_recording& recording, const trsf_ui& ui) {
  for (const trsf_output_event& event : recording.events) {
    switch (event.kind) {
      // Recorded text goes out as an argument, so a percent sign in it is not read as a format.
      // "50%\n" is sent as its first 3 characters plus the format's own line break.
      case trsf_output_event::message:
        // The console tracks the line from the format's last character, so
        // the replayed format ends as the recorded one did.
        if (event.format_ends_line && !event.text.empty())
          ui.print_message("%.*s\n", static_cast<int>(event.text.size() - 1), event.text.c_str());
        else
          ui.print_message("%s", event.text.c_str());
        break;
      case trsf_output_event::control:
        ui.print_control(event.code);
        break;
      case trsf_output_event::progress:
        ui.report_progress(event.done, event.total);
        break;
    }
  }
}
