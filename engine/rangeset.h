// Sets of small numbers (0-31) written as lists of numbers and ranges,
// such as "0-3", "0,5", "1-9" or the open range "0-".
#pragma once

#include <cstdint>

typedef uint32_t trsf_rangeset;  // bit k set: number k is a member

enum trsf_rangeset_indicator {
  TRSF_RANGESET_OK = 0,
  TRSF_RANGESET_OUT_OF_RANGE = 1,  // a number above 31, or a reversed range
  TRSF_RANGESET_INVALID = 2,       // the text could not be parsed
};

// Parses `text` into `*result`. Returns 0 on success, -1 on failure (the
// set is then 0). When `indicator` is given it receives what was noticed:
// out of range numbers and reversed ranges are not failures by themselves.
int trsf_parse_rangeset(const char* text, trsf_rangeset* result, trsf_rangeset_indicator* indicator = nullptr);
