/*
 * Turns a list such as "1-3,7" into a bit mask in one pass of a small state machine. An item joins
 * the set only once the loop meets something that cannot continue it. Range problems are merely
 * noted, while leftover text or a list without a number fails and clears the result.
 */
#include "engine/rangeset.h"

#include <cctype>

namespace {

bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int trsf_parse_rangeset(const char* text, trsf_rangeset* result, trsf_rangeset_indicator* indicator) {
  // States: 0 before an item's first number, 1 after it, 2 after its '-',
  // 3 after its second number.
  int state = 0;
  unsigned low = 0, high = 0;
  trsf_rangeset set = 0;
  bool any_number = false;
  bool out_of_range = false;
  const char* p = text;

  auto read_number = [&](unsigned* value) {
    unsigned v = 0;
    while (is_digit(*p)) {
      v = v * 10 + static_cast<unsigned>(*p - '0');
      // Clamping after each digit keeps v at 31 or less, so v * 10 + 9 cannot overflow however
      // long the number is.
      if (v > 31) {
        v = 31;
        out_of_range = true;
      }
      ++p;
    }
    *value = v;
  };

  for (;;) {
    while (is_space(*p)) ++p;
    if ((state == 0 || state == 2) && is_digit(*p)) {
      unsigned v;
      read_number(&v);
      any_number = true;
      if (state == 0) {
        low = high = v;
        state = 1;
      } else {
        high = v;
        state = 3;
      }
      continue;
    }
    if (state == 1 && *p == '-') {
      ++p;
      // The range stays open unless a second number replaces this: "29-" gives 29, 30 and 31.
      high = 31;
      state = 2;
      continue;
    }
    if (state != 0) {
      if (low <= high) {
        for (unsigned k = low; k <= high; ++k) set |= trsf_rangeset(1) << k;
      } else {
        out_of_range = true;
      }
      state = 0;
    }
    if (*p == ',' || *p == ';') {
      ++p;
      continue;
    }
    break;
  }

  while (is_space(*p)) ++p;
  if (!any_number || *p != '\0') {
    *result = 0;
    if (indicator) *indicator = TRSF_RANGESET_INVALID;
    return -1;
  }
  *result = set;
  if (indicator) *indicator = out_of_range ? TRSF_RANGESET_OUT_OF_RANGE : TRSF_RANGESET_OK;
  return 0;
}
