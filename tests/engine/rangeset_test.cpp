/*
 * Runs the range list parser over a table of texts and compares its return value, the resulting
 * bit set and the indicator. Syntax errors return -1 with an empty set, whereas numbers beyond 31
 * and reversed ranges return 0 and are only flagged.
 */
#include "engine/rangeset.h"

#include <gtest/gtest.h>

namespace {

// Both ends are included: range(0, 3) is binary 1111. high must not exceed 31, as a wider shift is
// undefined.
constexpr trsf_rangeset range(unsigned low, unsigned high) {
  trsf_rangeset s = 0;
  for (unsigned k = low; k <= high; ++k) s |= 1u << k;
  return s;
}

struct rangeset_case {
  const char* text;
  int result;
  trsf_rangeset set;
  trsf_rangeset_indicator indicator;
};

// Numbers above 31 are clamped, so "40" sets bit 31; "9-1" adds nothing but keeps what came before
// it.
TEST(RangeSet, ParsesListsRangesAndReportsProblems) {
  const rangeset_case cases[] = {
      {"0-3", 0, range(0, 3), TRSF_RANGESET_OK},
      {"0,5", 0, (1u << 0) | (1u << 5), TRSF_RANGESET_OK},
      {"0;5", 0, (1u << 0) | (1u << 5), TRSF_RANGESET_OK},
      {"8-9", 0, range(8, 9), TRSF_RANGESET_OK},
      {"0-", 0, range(0, 31), TRSF_RANGESET_OK},
      {"5-", 0, range(5, 31), TRSF_RANGESET_OK},
      {"0 - 5", 0, range(0, 5), TRSF_RANGESET_OK},
      {" 1 , 3 ", 0, (1u << 1) | (1u << 3), TRSF_RANGESET_OK},
      {",5,", 0, 1u << 5, TRSF_RANGESET_OK},
      {"1,,2", 0, (1u << 1) | (1u << 2), TRSF_RANGESET_OK},
      {"31", 0, 1u << 31, TRSF_RANGESET_OK},
      {"40", 0, 1u << 31, TRSF_RANGESET_OUT_OF_RANGE},
      {"0-40", 0, range(0, 31), TRSF_RANGESET_OUT_OF_RANGE},
      {"99999999999999999999", 0, 1u << 31, TRSF_RANGESET_OUT_OF_RANGE},
      {"9-1", 0, 0, TRSF_RANGESET_OUT_OF_RANGE},
      {"0,9-1", 0, 1u << 0, TRSF_RANGESET_OUT_OF_RANGE},
      {"-5", -1, 0, TRSF_RANGESET_INVALID},
      {"5 3", -1, 0, TRSF_RANGESET_INVALID},
      {"1-3-5", -1, 0, TRSF_RANGESET_INVALID},
      {"a", -1, 0, TRSF_RANGESET_INVALID},
      {"3a", -1, 0, TRSF_RANGESET_INVALID},
      {"", -1, 0, TRSF_RANGESET_INVALID},
      {"   ", -1, 0, TRSF_RANGESET_INVALID},
      {",", -1, 0, TRSF_RANGESET_INVALID},
  };
  for (const rangeset_case& c : cases) {
    SCOPED_TRACE(c.text);
    // Stray bits to start with, so a parser that left the set unwritten on failure would be
    // caught.
    trsf_rangeset set = 0xDEADBEEF;
    trsf_rangeset_indicator indicator = TRSF_RANGESET_OK;
    EXPECT_EQ(trsf_parse_rangeset(c.text, &set, &indicator), c.result);
    EXPECT_EQ(set, c.set);
    EXPECT_EQ(indicator, c.indicator);
  }
}

}  // namespace
