// The losslessness check of the end-to-end tests: two PNG files, decoded
// independently, hold the same pixels.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "support/pixels.h"

inline void expect_same_pixels(const std::string& a, const std::string& b) {
  rgba_image x, y;
  std::string error;
  ASSERT_TRUE(decode_png(a, &x, &error)) << error;
  ASSERT_TRUE(decode_png(b, &y, &error)) << error;
  EXPECT_TRUE(x == y) << "pixels differ";
}
