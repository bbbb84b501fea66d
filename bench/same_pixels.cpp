// Decodes two PNG files independently and compares every pixel (as 16-bit
// RGBA, so that any bit depth and colour type can be compared).
//
//   same_pixels A.png B.png     exit 0: same pixels, 1: different, 2: unreadable
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "support/pixels.h"

namespace {

bool load(const char* name, rgba_image* image) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  std::string error;
  if (!file || !decode_png(bytes.str(), image, &error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.empty() ? "cannot be read" : error.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: same_pixels A.png B.png\n");
    return 2;
  }
  rgba_image a, b;
  if (!load(argv[1], &a) || !load(argv[2], &b)) return 2;
  if (a == b) return 0;
  std::fprintf(stderr, "%s and %s differ\n", argv[1], argv[2]);
  return 1;
}
