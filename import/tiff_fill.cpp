#include "import/tiff_fill.h"

#include <algorithm>

#include "import/fill_limit.h"

void tiff_check_strips_fill(png_structp png_ptr, const tiff_directory& dir, std::FILE* stream, uint64_t image_bytes) {
  const uint64_t file = imgport_file_size(stream);
  if (file == UINT64_MAX || dir.rows_per_strip == 0) return;
  const uint64_t row_size = uint64_t{dir.width} * dir.samples_per_pixel * ((uint64_t{dir.bits_per_sample} + 7) / 8);
  const uint64_t strips = (uint64_t{dir.height} + dir.rows_per_strip - 1) / dir.rows_per_strip;
  uint64_t present = 0;
  for (uint64_t s = 0; s < strips; ++s) {
    const uint64_t rows = std::min<uint64_t>(dir.rows_per_strip, dir.height - s * dir.rows_per_strip);
    const uint64_t offset = s < dir.strip_count && s < dir.strip_offsets.size() ? dir.strip_offsets[s] : 0;
    if (offset == 0 || offset >= file) continue;
    present += std::min(rows * row_size, file - offset);
  }
  imgport_check_fill(png_ptr, image_bytes, imgport_fillable(image_bytes, uint64_t{dir.height} * row_size, present));
}

namespace {

// What one byte of a compression's data decodes to at most: a number of
// bytes, or a number of rows (the CCITT codings spend at least a bit on a
// row, NeXT at least a byte); none when no useful bound exists.
struct tiff_codec_bound {
  uint64_t bytes_per_byte = 0;
  uint64_t rows_per_byte = 0;
};

tiff_codec_bound tiff_codec_bound_of(uint16_t compression) {
  switch (compression) {
    case COMPRESSION_NONE: return {1, 0};
    // Codes of w bits stand for fewer than 2^w bytes: 4096 / 12 per bit.
    case COMPRESSION_LZW: return {2731, 0};
    // Two bytes repeat a byte at most 128 times.
    case COMPRESSION_PACKBITS: return {128, 0};
    // Four matches of 258 bytes to a byte of deflate data, at best.
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE: return {1032, 0};
    // Deflate of 16-bit values, widened to at most 32 bits each.
    case COMPRESSION_PIXARLOG: return {2064, 0};
    // At least one bit for each block of 8x8 samples of a component, and
    // chroma upsampled at most 4 by 4: 64 * 16 samples of 16 bits per bit.
    case COMPRESSION_JPEG: return {8 * 64 * 16 * 2, 0};
    // A run of at most 63 pixels of 4 bits per byte.
    case COMPRESSION_THUNDERSCAN: return {32, 0};
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return {0, 8};
    case COMPRESSION_NEXT: return {0, 1};
    default: return {};
  }
}

}  // namespace

void tiff_lib_check_fill(png_structp png_ptr, TIFF* tif, std::FILE* stream, uint64_t image_bytes) {
  const uint64_t file = imgport_file_size(stream);
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (file == UINT64_MAX) return;
  if (compression == COMPRESSION_OJPEG) {
    // Old-style JPEG's strip tables are often wrong (the stream is found
    // through JPEGInterchangeFormat, or spans every strip), so the bound is
    // the whole file's: Huffman-coded JPEG spends at least two bits (a DC
    // and an end-of-block code) on each 8x8 block of a component, and with
    // chroma subsampled at most 4 by 4 a 32x32 pixel unit takes 18 blocks,
    // 36 bits for 3,072 bytes of RGB rows: under 683 bytes per byte. Grey
    // and 16-bit rows come to less.
    imgport_check_fill(png_ptr, image_bytes, std::min(image_bytes, imgport_mul_sat(file, 683)));
    return;
  }
  const tiff_codec_bound bound = tiff_codec_bound_of(compression);
  if (bound.bytes_per_byte == 0 && bound.rows_per_byte == 0) return;

  const bool tiled = TIFFIsTiled(tif) != 0;
  const uint64_t count = tiled ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
  uint32_t height = 0, rows_per_strip = UINT32_MAX, tile_height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip);
  if (tiled) TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  if (count == 0 || height == 0 || rows_per_strip == 0 || (tiled && tile_height == 0)) return;
  const uint64_t strips_per_plane = (uint64_t{height} + rows_per_strip - 1) / rows_per_strip;
  const uint64_t row_size = tiled ? TIFFTileRowSize64(tif) : TIFFScanlineSize64(tif);

  uint64_t decoded_total = 0, fillable = 0;
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t rows = tile_height, decoded = 0;
    if (tiled) {
      decoded = TIFFTileSize64(tif);
    } else {
      const uint64_t first_row = (i % strips_per_plane) * rows_per_strip;
      rows = first_row < height ? std::min<uint64_t>(rows_per_strip, height - first_row) : 0;
      decoded = TIFFVStripSize64(tif, static_cast<uint32_t>(rows));
    }
    const uint64_t offset = TIFFGetStrileOffset(tif, static_cast<uint32_t>(i));
    const uint64_t stored =
        offset < file ? std::min<uint64_t>(TIFFGetStrileByteCount(tif, static_cast<uint32_t>(i)), file - offset) : 0;
    const uint64_t most = bound.bytes_per_byte != 0
                              ? imgport_mul_sat(stored, bound.bytes_per_byte)
                              : imgport_mul_sat(std::min(rows, imgport_mul_sat(stored, bound.rows_per_byte)), row_size);
    decoded_total += decoded;
    fillable += std::min(decoded, most);
  }
  imgport_check_fill(png_ptr, image_bytes, imgport_fillable(image_bytes, decoded_total, fillable));
}
