// Animated PNGs for the animation benchmark, and their independent check.
//
//   apng_frames pan SRC.png FRAMES OUT.png      a window panning over SRC
//                                               (RGB, or RGBA when SRC has alpha)
//   apng_frames sprite BACK.png SPRITE.png FRAMES OUT.png
//                                               SPRITE's alpha-masked centre
//                                               moving over BACK (still default
//                                               image, blend over, dispose previous)
//   apng_frames same A.png B.png                exit 0: every composited frame,
//                                               delay and the default image
//                                               equal; 1: a difference; 2: unreadable
//
// The frames are written as a simple encoder writes them: filter byte 0 on
// every row, zlib level 6, one fdAT per frame. Frames are composited by
// tests/support/apng (a compositor of its own, not the program's).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "support/apng.h"
#include "support/pixels.h"

namespace {

std::string load(const char* name) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool decode_file(const char* name, rgba_image* image) {
  std::string error;
  if (decode_png(load(name), image, &error)) return true;
  std::fprintf(stderr, "%s: %s\n", name, error.empty() ? "cannot be read" : error.c_str());
  return false;
}

bool has_alpha(const rgba_image& image) {
  for (size_t i = 3; i < image.samples.size(); i += 4)
    if (image.samples[i] != 65535) return true;
  return false;
}

// Rows of the window at (x0, y0), 8-bit samples, 3 or 4 per pixel.
std::vector<std::string> window(const rgba_image& image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h,
                                int channels) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < h; ++y) {
    std::string row;
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < channels; ++k)
        row += char(image.samples[((size_t(y0 + y)) * image.width + x0 + x) * 4 + static_cast<size_t>(k)] >> 8);
    rows.push_back(row);
  }
  return rows;
}

bool save(const char* name, const std::string& bytes) {
  std::ofstream file(name, std::ios::binary);
  file << bytes;
  return bool(file);
}

int pan(const char* source, int frames, const char* out) {
  rgba_image image;
  if (!decode_file(source, &image)) return 2;
  const int channels = has_alpha(image) ? 4 : 3;
  const uint32_t w = image.width * 3 / 4, h = image.height * 3 / 4;
  apng_spec spec;
  spec.width = w;
  spec.height = h;
  spec.color_type = channels == 4 ? 6 : 2;
  for (int i = 0; i < frames; ++i) {
    const uint32_t step = static_cast<uint32_t>(i), steps = static_cast<uint32_t>(frames - 1);
    const uint32_t x = (image.width - w) * step / steps, y = (image.height - h) * step / steps;
    apng_frame frame{w, h, 0, 0, 1, 12, 0, 0, window(image, x, y, w, h, channels)};
    if (i == 0) spec.default_rows = frame.rows;
    spec.frames.push_back(frame);
  }
  return save(out, make_apng(spec)) ? 0 : 2;
}

int sprite(const char* back_name, const char* sprite_name, int frames, const char* out) {
  rgba_image back, sprite_image;
  if (!decode_file(back_name, &back) || !decode_file(sprite_name, &sprite_image)) return 2;
  const uint32_t size = std::min<uint32_t>({sprite_image.width, sprite_image.height, back.width / 2, back.height / 2});
  apng_spec spec;
  spec.width = back.width;
  spec.height = back.height;
  spec.color_type = 6;
  spec.default_is_frame = false;
  spec.default_rows = window(back, 0, 0, back.width, back.height, 4);
  std::vector<std::string> rows =
      window(sprite_image, (sprite_image.width - size) / 2, (sprite_image.height - size) / 2, size, size, 4);
  // A round mask: outside it the sprite is clear, whatever colour it holds.
  for (uint32_t y = 0; y < size; ++y)
    for (uint32_t x = 0; x < size; ++x) {
      const double dx = x - size / 2.0, dy = y - size / 2.0;
      if (dx * dx + dy * dy > size * size / 4.0) rows[y][x * 4 + 3] = 0;
    }
  // The first frame shows the background itself; the sprite frames follow.
  spec.frames.push_back({back.width, back.height, 0, 0, 1, 12, 0, 0, spec.default_rows});
  for (int i = 1; i < frames; ++i) {
    const uint32_t step = static_cast<uint32_t>(i);
    const uint32_t x = (back.width - size) * step / static_cast<uint32_t>(frames),
                   y = (back.height - size) * (step % 3) / 3;
    spec.frames.push_back({size, size, x, y, 1, 12, 2, 1, rows});
  }
  return save(out, make_apng(spec)) ? 0 : 2;
}

int same(const char* a_name, const char* b_name) {
  apng_decoded a, b;
  std::string error;
  if (!decode_apng(load(a_name), &a, &error)) {
    std::fprintf(stderr, "%s: %s\n", a_name, error.c_str());
    return 2;
  }
  if (!decode_apng(load(b_name), &b, &error)) {
    std::fprintf(stderr, "%s: %s\n", b_name, error.c_str());
    return 2;
  }
  rgba_image da, db;
  if (!decode_file(a_name, &da) || !decode_file(b_name, &db)) return 2;
  bool equal = da == db && a.num_frames == b.num_frames && a.num_plays == b.num_plays && b.sequence_ok &&
               a.canvases.size() == b.canvases.size();
  size_t differing = 0;
  for (size_t i = 0; i < std::min(a.canvases.size(), b.canvases.size()); ++i) {
    // Another frame layout may show the same frames; the delays must stay.
    if (a.controls[i].delay_num != b.controls[i].delay_num || a.controls[i].delay_den != b.controls[i].delay_den)
      equal = false;
    if (!(a.canvases[i] == b.canvases[i])) {
      // How they differ: clear pixels' colours, or visible colours (and
      // by how much, in 8-bit steps).
      size_t clear = 0, visible = 0;
      int largest = 0;
      const std::vector<uint16_t>&x = a.canvases[i].samples, &y = b.canvases[i].samples;
      for (size_t p = 0; p < x.size(); p += 4) {
        if (std::equal(&x[p], &x[p] + 4, &y[p])) continue;
        if (x[p + 3] == 0 && y[p + 3] == 0) {
          ++clear;
          continue;
        }
        ++visible;
        for (size_t k = 0; k < 4; ++k) largest = std::max(largest, std::abs(int(x[p + k] >> 8) - int(y[p + k] >> 8)));
      }
      std::fprintf(stderr, "%s: frame %zu: %zu clear pixels' colours and %zu visible pixels differ (by up to %d/255)\n",
                   b_name, i, clear, visible, largest);
      ++differing;
    }
  }
  if (equal && differing == 0) return 0;
  if (differing == 0)
    std::fprintf(stderr, "%s and %s differ in %s\n", a_name, b_name,
                 !(da == db)                              ? "the default image"
                 : a.canvases.size() != b.canvases.size() ? "frame count"
                                                          : "delays");
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pan" && argc == 5) return pan(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "sprite" && argc == 6) return sprite(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
  if (mode == "same" && argc == 4) return same(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: apng_frames pan SRC.png FRAMES OUT.png\n"
               "       apng_frames sprite BACK.png SPRITE.png FRAMES OUT.png\n"
               "       apng_frames same A.png B.png\n");
  return 2;
}
