// The per-file records: the facts about the file being processed and the
// engine's held image.
//
// Threading: the records belong to the thread that runs the file; worker
// threads only read a held image while a search that shares it runs.
#pragma once

#include <png.h>

#include <cstdint>

// Bits of trsf_file_stats::status.
enum : uint32_t {
  TRSF_STATUS_PNG_FILE = 0x0001,       // the PNG datastream starts at offset 0
  TRSF_STATUS_PNG_STREAM = 0x0002,     // read from a PNG datastream; its IDAT can be copied
  TRSF_STATUS_PNG_SIGNATURE = 0x0004,  // that datastream began with the PNG signature
  TRSF_STATUS_DSIG = 0x0008,           // a dSIG chunk was met
  TRSF_STATUS_MULTI_IMAGE = 0x0010,    // more than one image, or an fdAT chunk
  TRSF_STATUS_APNG = 0x0020,           // an acTL, fcTL or fdAT chunk was met
  TRSF_STATUS_STRIPPED = 0x0040,       // a chunk was marked for removal by -strip
  TRSF_STATUS_DROPPED_DATA = 0x0080,   // the output will not repeat some input bytes
  TRSF_STATUS_DAMAGED = 0x0100,        // libpng reported an error or warning on the reader
  TRSF_STATUS_UNDECODED = 0x0200,      // refused without -fix before its rows were decoded
  TRSF_STATUS_GIF_ANIMATION = 0x0400,  // a GIF's images came as an animated PNG's raw chunks
  TRSF_STATUS_NEW_FILE = 0x1000,       // a new output file must be written
  TRSF_STATUS_NEW_IDAT = 0x2000,       // the IDAT data must be encoded anew
};

struct trsf_file_stats {
  uint32_t status;
  int32_t trial_count;
  int64_t datastream_offset;
  uint64_t in_file_size;
  uint64_t os_file_size;  // the input's size as the operating system reports it
  bool os_file_size_known;
  uint64_t out_file_size;
  uint64_t in_idat_size;
  uint64_t out_idat_size;
  uint64_t best_idat_size;
  uint64_t max_idat_size;
  uint32_t in_palette_bytes;
  uint32_t out_palette_bytes;
  uint32_t zc_set, zm_set, zs_set, f_set;
  int32_t best_zc, best_zm, best_zs, best_f;
};

// The held image. After a successful read it owns every pointer below; the
// background, significant bits and transparent colour are held by value, so
// the record may be copied or moved (a move of the pointers, not the data).
// The data comes from libpng's allocator (malloc, as the engine installs no
// memory callbacks) and is released by trsf_release_image.
struct trsf_image_record {
  png_uint_32 width, height;
  int bit_depth, color_type, compression_type, filter_type, interlace_type;
  png_bytepp row_pointers;
  png_colorp palette;
  int num_palette;
  bool has_background;
  png_color_16 background;
  png_uint_16p hist;
  bool has_sig_bit;
  png_color_8 sig_bit;
  png_bytep trans_alpha;
  int num_trans;
  bool has_trans_color;
  png_color_16 trans_color;
  png_unknown_chunkp unknowns;
  int num_unknowns;
};

// Releases everything the record owns and clears it.
void trsf_release_image(trsf_image_record* image);
