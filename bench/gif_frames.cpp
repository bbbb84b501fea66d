// Animated GIFs for the animation benchmark, and their independent check.
//
//   gif_frames pan SRC.png FRAMES OUT.gif       a window panning over SRC; each
//                                               later frame the rectangle that
//                                               changed (disposal none)
//   gif_frames sprite BACK.png SPRITE.png FRAMES OUT.gif
//                                               SPRITE moving over BACK: the
//                                               background, then the sprite with
//                                               its transparent index, restored
//                                               to previous (a local table when
//                                               the two do not share one)
//   gif_frames recolour SRC.png FRAMES OUT.gif  SRC with its colours shifted
//                                               each frame (a local table each)
//   gif_frames colors A.gif                     the number of frames, and of the
//                                               colours shown across all of them
//                                               (transparency one more)
//   gif_frames same A.gif B.png                 exit 0: B shows every frame of
//                                               A (pixels, delays, play count);
//                                               1: a difference; 2: unreadable
//
// SRC, BACK and SPRITE are read as 8-bit RGB; alpha below half is
// transparent (the sprite) or black (the others). A GIF's table holds at
// most 256 colours, so a source with more is refused. The LZW data are
// written as an ordinary encoder writes them (support/gif_builder);
// frames are played by support/gif_compositor and support/apng, never by
// the program's own code.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/apng.h"
#include "support/gif_builder.h"
#include "support/gif_compositor.h"
#include "support/pixels.h"
#include "support/scratch.h"

namespace {

constexpr uint32_t CLEAR = 0xFF000000;  // a transparent pixel

// An image as 0xRRGGBB values, or CLEAR.
struct picture {
  uint32_t width = 0, height = 0;
  std::vector<uint32_t> pixels;
  uint32_t at(uint32_t x, uint32_t y) const { return pixels[size_t(y) * width + x]; }
};

picture read_picture(const char* name, bool keep_clear) {
  rgba_image image;
  std::string error;
  if (!decode_png(read_file(name), &image, &error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    std::exit(2);
  }
  picture out{image.width, image.height, {}};
  for (size_t i = 0; i < size_t(image.width) * image.height; ++i) {
    const uint16_t* s = &image.samples[i * 4];
    const bool clear = s[3] < 32768;
    if (clear && keep_clear) out.pixels.push_back(CLEAR);
    else if (clear) out.pixels.push_back(0);
    else out.pixels.push_back((uint32_t(s[0] >> 8) << 16) | (uint32_t(s[1] >> 8) << 8) | (s[2] >> 8));
  }
  return out;
}

// A colour table for `colors` (CLEAR becomes the last entry) and each
// colour's index.
struct table {
  std::vector<uint32_t> entries;
  std::map<uint32_t, int> index;
  int transparent = -1;
  int code_size() const {
    int bits = 2;
    while ((1u << bits) < entries.size()) ++bits;
    return bits;
  }
};

table table_of(const std::set<uint32_t>& colors) {
  table t;
  for (uint32_t c : colors) {
    if (c == CLEAR) continue;
    t.index[c] = int(t.entries.size());
    t.entries.push_back(c);
  }
  if (colors.count(CLEAR)) {
    t.transparent = int(t.entries.size());
    t.index[CLEAR] = t.transparent;
    t.entries.push_back(0);
  }
  if (t.entries.size() > 256) {
    std::fprintf(stderr, "more than 256 colours\n");
    std::exit(2);
  }
  return t;
}

void colors_in(const picture& p, std::set<uint32_t>* out) { out->insert(p.pixels.begin(), p.pixels.end()); }

// The part of `p` at (x, y) of w x h, as indices of `t`.
std::vector<int> indices(const picture& p, const table& t, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  std::vector<int> out;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) out.push_back(t.index.at(p.at(x0 + x, y0 + y)));
  return out;
}

gif_image_fields fields(uint32_t x, uint32_t y, uint32_t w, uint32_t h, const table& t, bool local) {
  gif_image_fields f;
  f.left = uint16_t(x), f.top = uint16_t(y), f.width = uint16_t(w), f.height = uint16_t(h);
  f.min_code_size = t.code_size();
  if (local) f.local_table = t.entries;
  return f;
}

void save(const char* name, const std::string& bytes) { std::ofstream(name, std::ios::binary) << bytes; }

int pan(const char* src, int frames, const char* out) {
  const picture p = read_picture(src, false);
  const uint32_t w = p.width * 3 / 4, h = p.height * 3 / 4;
  std::set<uint32_t> colors;
  colors_in(p, &colors);
  const table t = table_of(colors);
  std::string gif = gif_header(uint16_t(w), uint16_t(h), t.entries) + gif_loop(0);
  picture previous;
  for (int i = 0; i < frames; ++i) {
    const uint32_t ox = (p.width - w) * uint32_t(i) / uint32_t(frames - 1);
    const uint32_t oy = (p.height - h) * uint32_t(i) / uint32_t(frames - 1);
    picture view{w, h, {}};
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w; ++x) view.pixels.push_back(p.at(ox + x, oy + y));
    uint32_t x0 = 0, y0 = 0, x1 = w, y1 = h;  // the rectangle that changed
    if (i > 0) {
      x0 = w, y0 = h, x1 = 0, y1 = 0;
      for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
          if (view.at(x, y) != previous.at(x, y)) {
            x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
          }
      if (x1 <= x0) x0 = y0 = 0, x1 = y1 = 1;
    }
    gif += gif_graphic_control(1, 8) +
           gif_compressed_image(fields(x0, y0, x1 - x0, y1 - y0, t, false), indices(view, t, x0, y0, x1 - x0, y1 - y0));
    previous = view;
  }
  save(out, gif + ";");
  return 0;
}

int sprite(const char* back_name, const char* sprite_name, int frames, const char* out) {
  const picture back = read_picture(back_name, false), sp = read_picture(sprite_name, true);
  std::set<uint32_t> back_colors, sprite_colors, both;
  colors_in(back, &back_colors);
  colors_in(sp, &sprite_colors);
  sprite_colors.insert(CLEAR);
  both = back_colors;
  both.insert(sprite_colors.begin(), sprite_colors.end());
  const bool shared = both.size() <= 256;
  const table global = table_of(shared ? both : back_colors);
  const table local = shared ? global : table_of(sprite_colors);
  const uint32_t w = std::min(sp.width, back.width), h = std::min(sp.height, back.height);
  std::string gif = gif_header(uint16_t(back.width), uint16_t(back.height), global.entries) + gif_loop(0) +
                    gif_graphic_control(1, 6) +
                    gif_compressed_image(fields(0, 0, back.width, back.height, global, false),
                                         indices(back, global, 0, 0, back.width, back.height));
  for (int i = 1; i < frames; ++i) {
    const uint32_t x = (back.width - w) * uint32_t(i) / uint32_t(frames),
                   y = (back.height - h) * uint32_t(i) / uint32_t(frames);
    gif += gif_graphic_control(3, 6, local.transparent) +
           gif_compressed_image(fields(x, y, w, h, local, !shared), indices(sp, local, 0, 0, w, h));
  }
  save(out, gif + ";");
  return 0;
}

int recolour(const char* src, int frames, const char* out) {
  const picture p = read_picture(src, false);
  std::set<uint32_t> colors;
  colors_in(p, &colors);
  const table t = table_of(colors);
  std::string gif = gif_header(uint16_t(p.width), uint16_t(p.height), {}) + gif_loop(0);
  const std::vector<int> pixels = indices(p, t, 0, 0, p.width, p.height);
  for (int i = 0; i < frames; ++i) {
    table shifted = t;
    for (uint32_t& c : shifted.entries) {
      const uint32_t r = ((c >> 16) + uint32_t(i) * 23) & 0xFF, g = ((c >> 8) + uint32_t(i) * 41) & 0xFF;
      c = (r << 16) | (g << 8) | (c & 0xFF);
    }
    gif += gif_graphic_control(1, 10) + gif_compressed_image(fields(0, 0, p.width, p.height, shifted, true), pixels);
  }
  save(out, gif + ";");
  return 0;
}

int colors(const char* name) {
  gif_shown shown;
  std::string error;
  if (!play_gif(read_file(name), &shown, &error)) {
    std::fprintf(stderr, "%s: %s\n", name, error.c_str());
    return 2;
  }
  std::set<uint64_t> seen;
  for (const rgba_image& canvas : shown.canvases)
    for (size_t i = 0; i < canvas.samples.size(); i += 4) {
      const uint16_t* s = &canvas.samples[i];
      seen.insert(s[3] == 0 ? UINT64_MAX : (uint64_t(s[0]) << 32) | (uint64_t(s[1]) << 16) | s[2]);
    }
  std::printf("%zu %zu\n", shown.canvases.size(), seen.size());
  return 0;
}

int same(const char* gif_name, const char* png_name) {
  gif_shown shown;
  apng_decoded played;
  std::string error;
  if (!play_gif(read_file(gif_name), &shown, &error)) {
    std::fprintf(stderr, "%s: %s\n", gif_name, error.c_str());
    return 2;
  }
  const std::string png = read_file(png_name);
  if (shown.canvases.size() == 1) {
    rgba_image still;
    if (!decode_png(png, &still, &error)) return 2;
    return still == shown.canvases[0] ? 0 : 1;
  }
  if (!decode_apng(png, &played, &error)) {
    std::fprintf(stderr, "%s: %s\n", png_name, error.c_str());
    return 2;
  }
  if (played.canvases.size() != shown.canvases.size() || played.num_plays != shown.plays) {
    std::fprintf(stderr, "%zu frames, %u plays instead of %zu, %u\n", played.canvases.size(), played.num_plays,
                 shown.canvases.size(), shown.plays);
    return 1;
  }
  for (size_t i = 0; i < shown.canvases.size(); ++i) {
    const apng_control& c = played.controls[i];
    if (!(played.canvases[i] == shown.canvases[i]) || c.delay_num != shown.delays[i] || c.delay_den != 100) {
      std::fprintf(stderr, "frame %zu differs\n", i);
      return 1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "pan" && argc == 5) return pan(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "sprite" && argc == 6) return sprite(argv[2], argv[3], std::atoi(argv[4]), argv[5]);
  if (mode == "recolour" && argc == 5) return recolour(argv[2], std::atoi(argv[3]), argv[4]);
  if (mode == "colors" && argc == 3) return colors(argv[2]);
  if (mode == "same" && argc == 4) return same(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: gif_frames pan SRC.png FRAMES OUT.gif | sprite BACK.png SPRITE.png FRAMES OUT.gif |\n"
               "       recolour SRC.png FRAMES OUT.gif | colors A.gif | same A.gif B.png\n");
  return 2;
}
