// Animated PNGs for the animation benchmark, and their independent check.
//
//   apng_frames pan SRC.png FRAMES OUT.png      a window panning over SRC
//                                               (RGB, or RGBA when SRC has alpha)
//   apng_frames sprite BACK.png SPRITE.png FRAMES OUT.png
//                                               SPRITE's alpha-masked centre
//                                               moving over BACK (still default
//                                               image, blend over, dispose previous)
//   apng_frames opaque KIND sprite BACK.png SPRITE.png FRAMES OUT.png
//   apng_frames opaque KIND pan SRC.png FRAMES OUT.png
//                                               an opaque animation in KIND
//                                               (rgb, grey or palette) written
//                                               as an image library writes it
//   apng_frames same A.png B.png                exit 0: every composited frame,
//                                               delay and the default image
//                                               equal; 1: a difference; 2: unreadable
//
// The frames of pan and sprite are written as a simple encoder writes
// them: filter byte 0 on every row, zlib level 6, one fdAT per frame. Those
// of opaque are written as an image library writes an animation: each
// frame cut to the rectangle that changes, blend source, dispose none,
// filters chosen per row, zlib level 6. Frames are composited by
// tests/support/apng (a compositor of its own, not the program's).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>

#include "support/apng.h"
#include "support/png_builder.h"
#include "support/pixels.h"
#include "support/scratch.h"

namespace {

bool decode_file(const char* name, rgba_image* image) {
  std::string error;
  if (decode_png(read_file(name), image, &error)) return true;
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

// Opaque animations: canvases of 8-bit RGB pixels, 3 bytes each.
struct opaque_canvas {
  uint32_t width = 0, height = 0;
  std::string rgb;
  const char* pixel(uint32_t x, uint32_t y) const { return &rgb[(size_t{y} * width + x) * 3]; }
};

// `image` without its alpha (composited over black), or its grey level.
opaque_canvas opaque_of(const rgba_image& image, bool grey, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
  opaque_canvas out;
  out.width = w;
  out.height = h;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      const uint16_t* p = &image.samples[((size_t{y} + y0) * image.width + x + x0) * 4];
      unsigned v[3];
      for (int k = 0; k < 3; ++k) v[k] = (p[k] >> 8) * (p[3] >> 8) / 255;
      if (grey) v[0] = v[1] = v[2] = (v[0] * 299 + v[1] * 587 + v[2] * 114) / 1000;
      for (int k = 0; k < 3; ++k) out.rgb += char(v[k]);
    }
  return out;
}

// Writes the canvases in `kind` as an image library does: the first over
// the whole canvas, each later one cut to where it differs from the one
// before, blend source, dispose none.
int write_opaque(const std::string& kind, const std::vector<opaque_canvas>& canvases, const char* out) {
  const opaque_canvas& first = canvases.front();
  const uint32_t width = first.width, height = first.height;
  apng_spec spec;
  spec.width = width;
  spec.height = height;
  spec.adaptive = true;
  std::map<std::string, size_t> index;  // palette: every colour of the frames, in order of appearance
  std::string plte;
  if (kind == "palette") {
    spec.color_type = 3;
    for (const opaque_canvas& c : canvases)
      for (size_t p = 0; p < c.rgb.size(); p += 3)
        if (index.emplace(c.rgb.substr(p, 3), index.size()).second) plte += c.rgb.substr(p, 3);
    if (index.size() > 256) {
      std::fprintf(stderr, "%s: more than 256 colours\n", out);
      return 2;
    }
    spec.before_idat = png_chunk("PLTE", plte);
  } else {
    spec.color_type = kind == "grey" ? 0 : 2;
  }
  const auto rows_of = [&](const opaque_canvas& c, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h) {
    std::vector<std::string> rows;
    for (uint32_t y = y0; y < y0 + h; ++y) {
      std::string row;
      for (uint32_t x = x0; x < x0 + w; ++x) {
        const std::string colour(c.pixel(x, y), 3);
        if (spec.color_type == 3) row += char(index.at(colour));
        else if (spec.color_type == 0) row += colour[0];
        else row += colour;
      }
      rows.push_back(row);
    }
    return rows;
  };
  spec.default_rows = rows_of(first, 0, 0, width, height);
  spec.frames.push_back({width, height, 0, 0, 1, 12, 0, 0, {}});
  for (size_t i = 1; i < canvases.size(); ++i) {
    const opaque_canvas &before = canvases[i - 1], &now = canvases[i];
    uint32_t x0 = width, y0 = height, x1 = 0, y1 = 0;
    for (uint32_t y = 0; y < height; ++y)
      for (uint32_t x = 0; x < width; ++x)
        if (std::memcmp(before.pixel(x, y), now.pixel(x, y), 3) != 0) {
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x + 1), y1 = std::max(y1, y + 1);
        }
    if (x0 >= x1) x0 = y0 = 0, x1 = y1 = 1;
    spec.frames.push_back({x1 - x0, y1 - y0, x0, y0, 1, 12, 0, 0, rows_of(now, x0, y0, x1 - x0, y1 - y0)});
  }
  return save(out, make_apng(spec)) ? 0 : 2;
}

// An image library's palette: the colour of the canvases' own closest to
// `pixel`, so that a sprite drawn over a palette image adds no colour.
void to_background_colours(const opaque_canvas& back, opaque_canvas* c) {
  std::vector<std::string> colours;
  std::map<std::string, bool> seen;
  for (size_t p = 0; p < back.rgb.size(); p += 3)
    if (seen.emplace(back.rgb.substr(p, 3), true).second) colours.push_back(back.rgb.substr(p, 3));
  std::map<std::string, std::string> nearest;
  for (size_t p = 0; p < c->rgb.size(); p += 3) {
    const std::string colour = c->rgb.substr(p, 3);
    auto found = nearest.find(colour);
    if (found == nearest.end()) {
      long best = -1;
      std::string choice;
      for (const std::string& k : colours) {
        long d = 0;
        for (int i = 0; i < 3; ++i)
          d += long(uint8_t(k[i]) - uint8_t(colour[i])) * (uint8_t(k[i]) - uint8_t(colour[i]));
        if (best < 0 || d < best) best = d, choice = k;
      }
      found = nearest.emplace(colour, choice).first;
    }
    c->rgb.replace(p, 3, found->second);
  }
}

int opaque_sprite(const std::string& kind, const char* back_name, const char* sprite_name, int frames,
                  const char* out) {
  rgba_image back_image, sprite_image;
  if (!decode_file(back_name, &back_image) || !decode_file(sprite_name, &sprite_image)) return 2;
  const bool grey = kind == "grey";
  const opaque_canvas back = opaque_of(back_image, grey, 0, 0, back_image.width, back_image.height);
  const uint32_t size =
      std::min<uint32_t>({64, sprite_image.width, sprite_image.height, back.width / 2, back.height / 2});
  const uint32_t sx = (sprite_image.width - size) / 2, sy = (sprite_image.height - size) / 2;
  std::vector<opaque_canvas> canvases = {back};
  for (int i = 1; i < frames; ++i) {
    const uint32_t step = static_cast<uint32_t>(i), steps = static_cast<uint32_t>(frames - 1);
    const uint32_t x0 = (back.width - size) * step / steps, y0 = (back.height - size) * ((step * 3) % 8) / 8;
    opaque_canvas c = back;
    // The sprite's centre, round, blended over the background.
    for (uint32_t y = 0; y < size; ++y)
      for (uint32_t x = 0; x < size; ++x) {
        const double dx = x - size / 2.0, dy = y - size / 2.0;
        if (dx * dx + dy * dy > size * size / 4.0) continue;
        const uint16_t* s = &sprite_image.samples[((size_t{y} + sy) * sprite_image.width + x + sx) * 4];
        char* d = &c.rgb[((size_t{y} + y0) * c.width + x + x0) * 3];
        unsigned v[3];
        for (int k = 0; k < 3; ++k) v[k] = s[k] >> 8;
        if (grey) v[0] = v[1] = v[2] = (v[0] * 299 + v[1] * 587 + v[2] * 114) / 1000;
        const unsigned a = s[3] >> 8;
        for (int k = 0; k < 3; ++k) d[k] = char((v[k] * a + uint8_t(d[k]) * (255 - a) + 127) / 255);
      }
    if (kind == "palette") to_background_colours(back, &c);
    canvases.push_back(c);
  }
  return write_opaque(kind, canvases, out);
}

int opaque_pan(const std::string& kind, const char* source, int frames, const char* out) {
  rgba_image image;
  if (!decode_file(source, &image)) return 2;
  const uint32_t w = image.width * 3 / 4, h = image.height * 3 / 4;
  std::vector<opaque_canvas> canvases;
  for (int i = 0; i < frames; ++i) {
    const uint32_t step = static_cast<uint32_t>(i), steps = static_cast<uint32_t>(frames - 1);
    canvases.push_back(
        opaque_of(image, kind == "grey", (image.width - w) * step / steps, (image.height - h) * step / steps, w, h));
  }
  return write_opaque(kind, canvases, out);
}

int same(const char* a_name, const char* b_name) {
  apng_decoded a, b;
  std::string error;
  if (!decode_apng(read_file(a_name), &a, &error)) {
    std::fprintf(stderr, "%s: %s\n", a_name, error.c_str());
    return 2;
  }
  if (!decode_apng(read_file(b_name), &b, &error)) {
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
  const std::string kind = argc > 2 ? argv[2] : "";
  const bool opaque_kind = kind == "rgb" || kind == "grey" || kind == "palette";
  if (mode == "opaque" && opaque_kind && argc == 8 && std::string(argv[3]) == "sprite")
    return opaque_sprite(kind, argv[4], argv[5], std::atoi(argv[6]), argv[7]);
  if (mode == "opaque" && opaque_kind && argc == 7 && std::string(argv[3]) == "pan")
    return opaque_pan(kind, argv[4], std::atoi(argv[5]), argv[6]);
  if (mode == "same" && argc == 4) return same(argv[2], argv[3]);
  std::fprintf(stderr,
               "usage: apng_frames pan SRC.png FRAMES OUT.png\n"
               "       apng_frames sprite BACK.png SPRITE.png FRAMES OUT.png\n"
               "       apng_frames opaque rgb|grey|palette sprite BACK.png SPRITE.png FRAMES OUT.png\n"
               "       apng_frames opaque rgb|grey|palette pan SRC.png FRAMES OUT.png\n"
               "       apng_frames same A.png B.png\n");
  return 2;
}
