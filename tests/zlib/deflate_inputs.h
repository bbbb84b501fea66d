// Inputs and a driver for comparing zlib builds: the bundled (patched)
// zlib and the unpatched source built with Z_PREFIX (every symbol z_...).
// Used by the identity test and the deflate benchmark.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The unpatched zlib, its symbols renamed by Z_PREFIX. z_stream is the same
// structure in both: the patches change only deflate's internals.
extern "C" {
int z_deflateInit2_(z_streamp strm, int level, int method, int window_bits, int mem_level, int strategy,
                    const char* version, int stream_size);
int z_deflate(z_streamp strm, int flush);
int z_deflateEnd(z_streamp strm);
const char* z_zlibVersion(void);
}

using zbytes = std::vector<uint8_t>;

struct zlib_api {
  int (*init2)(z_streamp, int, int, int, int, int, const char*, int);
  int (*deflate)(z_streamp, int);
  int (*end)(z_streamp);
};
extern const zlib_api PATCHED_ZLIB;
extern const zlib_api REFERENCE_ZLIB;

struct deflate_params {
  int level, mem_level, strategy, window_bits;
};

std::string describe(const deflate_params& p);

// The zlib stream of `in`, given `chunk` bytes at a time and taken in
// libpng's 8 KiB output pieces. Throws std::runtime_error when zlib fails.
zbytes compress(const zlib_api& z, const zbytes& in, size_t chunk, const deflate_params& p);

// The window libpng gives zlib for an image of `data_size` filtered bytes:
// it shrinks the window of a small image to the smallest that holds it.
int libpng_window_bits(size_t data_size);

// Decoded rows of a PNG file, as stored (packed samples), without interlacing.
struct image_rows {
  std::vector<zbytes> rows;
  size_t bytes_per_pixel = 1;  // for the filters' left neighbour
};

// Throws std::runtime_error for a file libpng cannot decode.
image_rows decode_png(const std::string& path);

// The filtered image data, each row led by its filter type: filter 0-4 on
// every row, or 5: per row, the type with the least sum of absolute signed
// residues (libpng's adaptive choice, the first on ties).
zbytes filtered(const image_rows& image, int filter);

// The PNG files of `dir` in name order; none when it does not exist.
std::vector<std::string> png_files(const std::string& dir);
