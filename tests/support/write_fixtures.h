// Fixtures for the writer and the trial search: a small image description
// that can be put into the engine's held image, encoded independently with
// libpng (outside the engine's writer) and turned into reference pixels.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

struct test_image {
  uint32_t width = 0, height = 0;
  int bit_depth = 8;
  int color_type = PNG_COLOR_TYPE_RGB;
  int interlace = PNG_INTERLACE_NONE;
  std::vector<std::string> rows;      // raw, unfiltered rows
  std::vector<png_color> palette;     // PLTE when not empty
  std::vector<png_byte> trans_alpha;  // tRNS of an indexed image when not empty
  bool has_trans_color = false;       // tRNS of a grey or truecolour image
  png_color_16 trans_color{};
};

// Rows of pseudo-random bytes (deterministic for a seed).
test_image noise_image(uint32_t width, uint32_t height, int bit_depth, int color_type, uint32_t seed);
// Rows of zero bytes.
test_image zero_image(uint32_t width, uint32_t height, int bit_depth, int color_type);
// Bytes for which no value repeats three times in a row anywhere in the
// image data, so that run-length coding finds nothing to code.
test_image no_run_image(uint32_t width, uint32_t height);
// An indexed image with a palette of 2^bit_depth entries.
test_image palette_image(uint32_t width, uint32_t height, int bit_depth, uint32_t seed);

// Starts a fresh file: clears engine_capture::file().stats and puts the image into
// engine_capture::file().image (malloc'd copies, released by trsf_release_image);
// releases the image again on destruction.
struct held_image {
  explicit held_image(const test_image& image);
  ~held_image();
  held_image(const held_image&) = delete;
  held_image& operator=(const held_image&) = delete;
};

// Encodes the image with libpng directly, without metadata, with these
// encoding parameters (window_bits 0: libpng's default, strategies 2 and 3
// use 9 as the engine does), and returns the PNG file.
std::string reference_encoding(const test_image& image, int zc, int zm, int zs, int f, int window_bits = 0);
// Sum of the IDAT chunk lengths of a PNG file.
uint64_t idat_size_of(const std::string& png_file);
// The PNG file of the image built by hand (one filter-0 IDAT), for
// pixel comparisons.
std::string plain_png(const test_image& image);

// Decodes a PNG file into an image description (rows de-interlaced, the
// interlace method kept, PLTE and tRNS kept). Returns false when libpng
// fails.
bool load_png_image(const std::string& png_file, test_image* image);
