// The inputs of the memory benchmark (bench/memory_bench.sh).
//
//   memory_inputs rgba SIDE OUT.png        a SIDE x SIDE RGBA image: smooth
//                                          colour, some noise, a third of it
//                                          fully transparent with colour left
//                                          under the alpha
//   memory_inputs apng SIDE FRAMES OUT.png an RGBA animation of SIDE x SIDE
//                                          frames, each a shifted copy
//   memory_inputs ojpeg-tiff OUT.tiff      an old-style JPEG TIFF whose data
//                                          holds 4160 x 320 pixels while its
//                                          header claims 4160 x 100000
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/apng.h"
#include "support/png_builder.h"
#include "support/tiff_builder.h"

namespace {

uint32_t noise(uint32_t x, uint32_t y) {
  uint32_t h = x * 0x9E3779B1u ^ (y + 0x7F4A7C15u) * 0x85EBCA77u;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  return h ^ (h >> 12);
}

std::string rgba_row(uint32_t side, uint32_t y, uint32_t shift) {
  std::string row(size_t{side} * 4, '\0');
  for (uint32_t x = 0; x < side; ++x) {
    const uint32_t n = noise(x + shift, y);
    const uint32_t sx = (x + shift) % side;
    unsigned char* p = reinterpret_cast<unsigned char*>(&row[size_t{x} * 4]);
    p[0] = static_cast<unsigned char>(sx * 255 / side + (n & 7));
    p[1] = static_cast<unsigned char>(y * 255 / side + ((n >> 3) & 7));
    p[2] = static_cast<unsigned char>((sx + y) * 127 / side + ((n >> 6) & 7));
    p[3] = (sx / 64 + y / 64) % 3 == 0 ? 0 : 255;
  }
  return row;
}

bool save(const char* name, const std::string& bytes) {
  std::ofstream out(name, std::ios::binary);
  out << bytes;
  return static_cast<bool>(out);
}

// A PNG written row by row, so that a large image never sits in memory
// whole as rows and as compressed data at once.
bool write_rgba(uint32_t side, const char* name) {
  std::vector<std::string> rows;
  rows.reserve(side);
  for (uint32_t y = 0; y < side; ++y) rows.push_back(rgba_row(side, y, 0));
  const std::string idat = png_idat_data(rows);
  rows.clear();
  rows.shrink_to_fit();
  return save(name, png_signature() + png_ihdr(side, side, 8, 6) + png_chunk("IDAT", idat) + png_chunk("IEND", ""));
}

bool write_apng(uint32_t side, uint32_t frames, const char* name) {
  apng_spec spec;
  spec.width = spec.height = side;
  spec.color_type = 6;
  for (uint32_t y = 0; y < side; ++y) spec.default_rows.push_back(rgba_row(side, y, 0));
  for (uint32_t f = 0; f < frames; ++f) {
    apng_frame frame;
    frame.width = frame.height = side;
    if (f > 0)
      for (uint32_t y = 0; y < side; ++y) frame.rows.push_back(rgba_row(side, y, 16 * f));
    spec.frames.push_back(frame);
  }
  return save(name, make_apng(spec));
}

bool write_ojpeg_tiff(const char* name) {
  const uint32_t width = 4160, height = 320, claimed = 100000;
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < 3; ++c)
        rgb[(size_t{y} * width + x) * 3 + c] =
            static_cast<uint8_t>((x / 8 + y * 2 + c * 80 + (noise(x, y * 3 + c) & 15)) & 0xFF);
  return save(name, old_style_jpeg_tiff(width, height, rgb, claimed));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string kind = argc > 1 ? argv[1] : "";
  bool ok = false;
  if (kind == "rgba" && argc == 4) ok = write_rgba(static_cast<uint32_t>(std::atoi(argv[2])), argv[3]);
  else if (kind == "apng" && argc == 5)
    ok = write_apng(static_cast<uint32_t>(std::atoi(argv[2])), static_cast<uint32_t>(std::atoi(argv[3])), argv[4]);
  else if (kind == "ojpeg-tiff" && argc == 3) ok = write_ojpeg_tiff(argv[2]);
  else {
    std::fprintf(stderr, "usage: memory_inputs rgba SIDE OUT.png | apng SIDE FRAMES OUT.png | ojpeg-tiff OUT.tiff\n");
    return 2;
  }
  if (!ok) std::fprintf(stderr, "memory_inputs: cannot write the %s input\n", kind.c_str());
  return ok ? 0 : 1;
}
