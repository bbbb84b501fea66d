// PNG row filtering done by the engine itself, for the strong compression
// path: the held image's scan lines (each Adam7 pass in turn when the image
// is interlaced) filtered with one fixed filter or chosen per row by a
// heuristic, giving the byte stream that the IDAT data compresses (a filter
// byte, then the filtered row, for every scan line).
//
// Threading: the functions keep no state; different threads may filter
// different images, or the same image, at the same time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/records.h"

// How each row's filter is chosen.
enum trsf_row_filter_method : int {
  TRSF_ROWS_NONE = 0,  // filters 0-4: every row with that filter
  TRSF_ROWS_SUB = 1,
  TRSF_ROWS_UP = 2,
  TRSF_ROWS_AVERAGE = 3,
  TRSF_ROWS_PAETH = 4,
  TRSF_ROWS_MINSUM = 5,   // least sum of the filtered bytes as signed values (libpng's choice)
  TRSF_ROWS_ENTROPY = 6,  // least Shannon entropy of the filtered bytes
  TRSF_ROWS_BRUTE = 7,    // the filter whose row compresses best after the rows before it
};
constexpr int TRSF_ROW_FILTER_METHODS = 8;

// Short name of a method for reports and benchmarks ("none", "sub", "up",
// "average", "paeth", "minsum", "entropy", "brute").
const char* trsf_row_filter_name(int method);

// The scan lines of an image in the order they are filtered: for an
// interlaced image the non-empty Adam7 passes, each row of a pass holding
// only that pass's pixels, packed as PNG packs pixels.
struct trsf_scanlines {
  struct pass {
    size_t row_bytes;  // bytes of one row, without the filter byte
    uint32_t rows;
  };
  std::vector<pass> passes;
  std::vector<uint8_t> data;  // every row of every pass, back to back
  size_t pixel_bytes;         // the filters' byte distance: bytes per pixel, at least 1
  unsigned libpng_filters;    // bit n: filter type n is one libpng's writer would use here
};

// Collects the scan lines of the held image (its header fields and
// row_pointers). Rows of a non-interlaced image, and of the last Adam7 pass,
// are taken as they stand; the pixels of the other passes are gathered with
// the unused low bits of a row's last byte set to 0, as libpng does.
trsf_scanlines trsf_collect_scanlines(const trsf_image_record& image);

// Filters the scan lines with `method` (0-7). The result holds, for every
// row of every pass, its filter type byte and the filtered row. The fixed
// filters and the least-sum choice give exactly what libpng's writer gives
// for the same filter setting: on a one-row or one-column image a fixed
// filter that needs the missing neighbour becomes filter 0.
std::vector<uint8_t> trsf_filter_scanlines(const trsf_scanlines& lines, int method);

// The inverse: reconstructs the scan lines' data from a filtered stream of
// the same layout. Returns false when the stream has the wrong length or a
// filter type above 4.
bool trsf_unfilter_scanlines(const trsf_scanlines& layout, const std::vector<uint8_t>& filtered,
                             std::vector<uint8_t>* data);
