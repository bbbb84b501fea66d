// Decodes two PNG files independently and compares every pixel (as 16-bit
// RGBA, so that any bit depth and colour type can be compared).
//
//   same_pixels [-visible] A.png B.png     exit 0: same pixels, 1: different, 2: unreadable
//
// -visible ignores the colour of pixels whose alpha is 0 in both (what
// -alpha may change); their alpha must still match.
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

// Clears the colour of every pixel of alpha 0.
void hide_transparent_colours(rgba_image* image) {
  for (size_t p = 0; p + 3 < image->samples.size(); p += 4)
    if (image->samples[p + 3] == 0) image->samples[p] = image->samples[p + 1] = image->samples[p + 2] = 0;
}

int main(int argc, char** argv) {
  const bool visible = argc == 4 && std::string(argv[1]) == "-visible";
  if (argc != 3 && !visible) {
    std::fprintf(stderr, "usage: same_pixels [-visible] A.png B.png\n");
    return 2;
  }
  if (visible) ++argv;
  rgba_image a, b;
  if (!load(argv[1], &a) || !load(argv[2], &b)) return 2;
  if (visible) {
    hide_transparent_colours(&a);
    hide_transparent_colours(&b);
  }
  if (a == b) return 0;
  std::fprintf(stderr, "%s and %s differ\n", argv[1], argv[2]);
  return 1;
}
