// The part of TIFF the reader understands: the file header and the first
// image file directory of an uncompressed, chunky, stripped image whose
// samples occupy whole bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

struct tiff_directory {
  // Fatal errors; the handler must not return (it throws). Warnings are
  // handed on and the parse goes on.
  void (*on_error)(void* context, const char* message);
  void (*on_warning)(void* context, const char* message);
  void* context;

  uint32_t byte_order;  // 'I' (little-endian) or 'M' (big-endian)
  uint32_t width;
  uint32_t height;
  uint32_t bits_per_sample;
  uint32_t photometric;  // all ones when the tag is absent
  uint32_t strip_count;
  std::vector<uint32_t> strip_offsets;  // empty: no table yet
  uint32_t samples_per_pixel;
  uint32_t rows_per_strip;
  bool lsb_first;  // FillOrder 2: the bits of each byte run from the least significant
};

// Clears every field (photometric to all ones) and releases the strip table;
// the handlers and their context are kept. BitsPerSample, SamplesPerPixel
// and RowsPerStrip start at the values TIFF defines for a file without them
// (1, 1 and 2^32 - 1), Compression and PlanarConfiguration are 1 unless a
// tag says otherwise.
void tiff_reset(tiff_directory* dir);
void tiff_release(tiff_directory* dir);

// Reads the header and the first directory from the stream's position, the
// start of the file.
void tiff_parse_directory(tiff_directory* dir, std::FILE* stream);

// Fails unless the directory describes an image this reader can fetch.
void tiff_check_directory(const tiff_directory* dir);

// Reads row `row_index` of the first image into `row`, which holds at least
// width * samples_per_pixel * ((bits_per_sample + 7) / 8) bytes; bytes
// stored least significant bit first are reversed and WhiteIsZero samples
// inverted. A failing row is left zero.
void tiff_fetch_row(const tiff_directory* dir, uint8_t* row, uint32_t row_index, std::FILE* stream);
