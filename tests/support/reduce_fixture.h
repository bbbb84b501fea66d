// Fixtures for the reduction tests: images built directly in a test
// reader, PNG files read the way the engine reads them, and what an info
// holds written out as a PNG file for independent decoding.
#pragma once

#include <png.h>

#include <cstdint>
#include <utility>
#include <string>
#include <vector>

#include "support/png_reader.h"

// Sets the header and attaches rows holding `rows` (each the packed bytes of
// one image row; missing bytes stay zero).
void reduce_set_image(test_png_reader& reader, uint32_t width, uint32_t height, int bit_depth, int color_type,
                      const std::vector<std::string>& rows);

// Decodes a PNG file into the reader with png_read_png (no transform).
void reduce_read_png(test_png_reader& reader, const std::string& bytes);

// Writes the header, PLTE, tRNS, bKGD, sBIT, hIST and rows of the info as a
// PNG file with a separate libpng write structure. Write warnings (libpng's
// benign errors included) are appended to `warnings`.
std::string reduce_write_png(png_structp png_ptr, png_infop info_ptr, std::vector<std::string>* warnings = nullptr);

// Decodes both files independently and compares every pixel, alpha
// included. Returns "" when they match, else what differs.
std::string reduce_pixel_difference(const std::string& before, const std::string& after);

// The meaningful leading bytes of row `y` for the current header.
std::string reduce_row(png_structp png_ptr, png_infop info_ptr, uint32_t y);

// --- crafted cases ---------------------------------------------------------

// A small image and its chunks. Rows, palette and alpha values are written
// in hex, spaces ignored: rows "1212 3434", palette "ff0000 00ff00",
// alpha values "00 80".
struct reduce_spec {
  uint32_t width = 1, height = 1;
  int bit_depth = 8, color_type = 0;
  std::vector<std::string> rows;
  std::string palette;
  std::string alpha;
  bool has_trans_color = false, has_background = false, has_sig_bit = false;
  png_color_16 trans_color{}, background{};
  png_color_8 sig_bit{};
  std::vector<png_uint_16> hist;

  reduce_spec(uint32_t w, uint32_t h, int depth, int type, std::vector<std::string> hex_rows)
      : width(w), height(h), bit_depth(depth), color_type(type), rows(std::move(hex_rows)) {}
  reduce_spec& plte(std::string hex) {
    palette = std::move(hex);
    return *this;
  }
  reduce_spec& trns(std::string hex) {
    alpha = std::move(hex);
    return *this;
  }
  reduce_spec& trns_gray(png_uint_16 gray);
  reduce_spec& trns_rgb(png_uint_16 red, png_uint_16 green, png_uint_16 blue);
  reduce_spec& bkgd_index(png_byte index);
  reduce_spec& bkgd_gray(png_uint_16 gray);  // all four samples, as libpng reads it
  reduce_spec& bkgd_rgb(png_uint_16 red, png_uint_16 green, png_uint_16 blue);
  reduce_spec& sbit(png_byte red, png_byte green, png_byte blue, png_byte gray, png_byte alpha_bits);
  reduce_spec& hist_counts(std::vector<png_uint_16> counts) {
    hist = std::move(counts);
    return *this;
  }
};

std::string from_hex(const std::string& hex);
void reduce_build(test_png_reader& reader, const reduce_spec& spec);

// One line naming the header, the chunks the reductions touch (only the
// samples that apply to the colour type) and the rows in hex, e.g.
// "8/3 PLTE=ff0000,0000ff tRNS=00 bKGD=index:1 rows=0001/0100".
std::string reduce_describe(png_structp png_ptr, png_infop info_ptr);

typedef unsigned (*reduce_function)(png_structp, png_infop, unsigned);

struct reduce_case {
  std::string name;
  reduce_spec image;
  unsigned allowed;
  unsigned result;    // the set the function returns
  std::string after;  // reduce_describe afterwards
  std::vector<std::string> warnings = {};
  // false when libpng cannot write the input faithfully (say, a tRNS longer
  // than the PLTE): the output is still written, but no pixels compared.
  bool writable_input = true;
};

// Builds each case, runs `reduce` on it, and checks the returned set, the
// description, the warnings and (independent decoding of the image written
// before and after) every pixel.
void reduce_run_cases(const std::vector<reduce_case>& cases, reduce_function reduce);
