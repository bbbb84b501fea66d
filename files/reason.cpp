#include "files/reason.h"

#include <cstring>

#include "engine/trap.h"

namespace {

// strerror_r in either of its forms: the GNU one returns the text, the
// POSIX one fills the buffer.
[[maybe_unused]] const char* error_text(const char* text, const char*) { return text; }
[[maybe_unused]] const char* error_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}

}  // namespace

std::string trsf_with_reason(const char* sentence, int error) {
  std::string message = sentence;
  if (error == 0) return message;
  char buffer[256] = "";
  message += ": ";
  message += error_text(strerror_r(error, buffer, sizeof buffer), buffer);
  return message;
}

void trsf_throw_reason(const char* sentence, int error) { throw trsf_error{trsf_with_reason(sentence, error)}; }

void trsf_warn_reason(const trsf_ui& ui, const char* sentence, int error) {
  trsf_print_warning(ui, trsf_with_reason(sentence, error).c_str());
}
