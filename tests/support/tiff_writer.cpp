/*
 * Turns a tiff_spec into file bytes through libtiff, and reads such bytes back through libtiff as
 * colours, raw samples or a strip offset. Each public function works on a file in a scratch
 * directory of its own, which is removed on return. Writing sets a directory's tags first, since
 * libtiff derives row and tile sizes from them, then feeds it samples that gather picks and pack
 * encodes. Failures throw when writing, but a file that cannot be opened for reading gives an
 * empty or zero result.
 */
#include "support/tiff_writer.h"

#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "support/scratch.h"

namespace {

// Stores v as sample `index` of a row. Widths other than 8, 16 and 32 are set bit by bit from the
// top, and only ones are written, so the row must start zeroed: with 4 bits, index 1 and v 5, bits
// 5 and 7 of the first byte are set, giving 0x05.
void pack(std::vector<uint8_t>* line, size_t index, uint32_t v, unsigned bits) {
  if (bits == 8) {
    (*line)[index] = static_cast<uint8_t>(v);
  } else if (bits == 16) {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(line->data() + 2 * index, &s, 2);  // libtiff takes the machine's order
  } else if (bits == 32) {
    const float f = static_cast<float>(v);
    std::memcpy(line->data() + 4 * index, &f, 4);
  } else {
    for (unsigned b = 0; b < bits; ++b)
      if (v >> (bits - 1 - b) & 1) {
        const size_t bit = index * bits + b;
        (*line)[bit / 8] |= static_cast<uint8_t>(0x80 >> bit % 8);
      }
  }
}

// Samples of one plane (or of all, chunky) for `count` pixels from (x, y).
std::vector<uint8_t> gather(const tiff_spec& s, uint32_t x, uint32_t y, uint32_t count, uint16_t plane, size_t bytes) {
  // Zeroed for pack, and so that pixels past the right or bottom edge stay zero; edge tiles rely
  // on that.
  std::vector<uint8_t> line(bytes, 0);
  const uint16_t per_pixel = s.separate ? 1 : s.samples;
  for (uint32_t i = 0; i < count && x + i < s.width && y < s.height; ++i)
    for (uint16_t k = 0; k < per_pixel; ++k) {
      const uint16_t sample = s.separate ? plane : k;
      // The values are interleaved even when planes are separate: with width 4 and 3 samples,
      // sample 1 of pixel (2, 1) is entry (4 + 2) * 3 + 1 = 19. A list that is too short makes
      // at() throw.
      const uint32_t v = s.values.at((size_t{y} * s.width + x + i) * s.samples + sample);
      pack(&line, size_t{i} * per_pixel + k, v, s.bits);
    }
  return line;
}

// Order matters: libtiff knows the predictor and JPEG colour mode tags only once the compression
// is set, and takes 2^bits entries per colour map channel, so the bit depth must come before the
// map.
void write_directory(TIFF* tif, const tiff_spec& s) {
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, s.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, s.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, s.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, s.samples);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, s.photometric);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, s.compression);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, s.sample_format);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, s.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (s.predictor != 1) TIFFSetField(tif, TIFFTAG_PREDICTOR, s.predictor);
  // JPEG's YCbCr is written from RGB samples, which its compression converts.
  if (s.compression == COMPRESSION_JPEG && s.photometric == PHOTOMETRIC_YCBCR)
    TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
  if (!s.extra_samples.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, static_cast<uint16_t>(s.extra_samples.size()), s.extra_samples.data());
  if (!s.map.empty()) {
    const size_t n = s.map.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, s.map.data(), s.map.data() + n, s.map.data() + 2 * n);
  }
  if (s.tile_width != 0) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, s.tile_width);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, s.tile_height);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, s.rows_per_strip != 0 ? s.rows_per_strip : TIFFDefaultStripSize(tif, 0));
  }
}

void write_image(TIFF* tif, const tiff_spec& s) {
  const uint16_t planes = s.separate ? s.samples : 1;
  if (s.tile_width == 0) {
    const size_t line = static_cast<size_t>(TIFFScanlineSize(tif));
    for (uint16_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < s.height; ++y) {
        std::vector<uint8_t> bytes = gather(s, 0, y, s.width, p, line);
        if (TIFFWriteScanline(tif, bytes.data(), y, p) < 0) throw std::runtime_error("TIFFWriteScanline failed");
      }
    return;
  }
  const size_t row = static_cast<size_t>(TIFFTileRowSize(tif));
  for (uint16_t p = 0; p < planes; ++p)
    for (uint32_t ty = 0; ty < s.height; ty += s.tile_height)
      for (uint32_t tx = 0; tx < s.width; tx += s.tile_width) {
        std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)), 0);
        // Tiles keep their full size at the edges; rows below the image come back from gather all
        // zero.
        for (uint32_t r = 0; r < s.tile_height; ++r) {
          const std::vector<uint8_t> bytes = gather(s, tx, ty + r, s.tile_width, p, row);
          std::memcpy(tile.data() + r * row, bytes.data(), row);
        }
        if (TIFFWriteTile(tif, tile.data(), tx, ty, 0, p) < 0) throw std::runtime_error("TIFFWriteTile failed");
      }
}

}  // namespace

std::string write_tiff(const tiff_spec& spec) {
  scratch_dir dir;
  const std::string path = dir.file("image.tif");
  TIFF* tif = TIFFOpen(path.c_str(), spec.big ? "w8" : "w");
  if (tif == nullptr) throw std::runtime_error("TIFFOpen failed");
  try {
    // Writing a directory also clears the current tags, so the second page has to set them all
    // again.
    for (int page = 0; page < (spec.second_page ? 2 : 1); ++page) {
      write_directory(tif, spec);
      write_image(tif, spec);
      if (!TIFFWriteDirectory(tif)) throw std::runtime_error("TIFFWriteDirectory failed");
    }
  } catch (...) {
    TIFFClose(tif);
    throw;
  }
  // Closing flushes what libtiff still buffers, so it comes before the read.
  TIFFClose(tif);
  return read_file(path);
}

std::vector<uint32_t> libtiff_rgba(const std::string& bytes) {
  scratch_dir dir;
  const std::string path = dir.file("image.tif");
  write_file(path, bytes);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return {};
  uint32_t width = 0, height = 0;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
  std::vector<uint32_t> raster(size_t{width} * height);
  std::vector<uint32_t> out;
  // The last argument 0 lets decoding go on past errors where libtiff can. Its raster packs red in
  // the lowest byte, so the channels are reassembled with red on top.
  if (TIFFReadRGBAImageOriented(tif, width, height, raster.data(), ORIENTATION_TOPLEFT, 0))
    for (uint32_t p : raster) out.push_back(TIFFGetR(p) << 24 | TIFFGetG(p) << 16 | TIFFGetB(p) << 8 | TIFFGetA(p));
  TIFFClose(tif);
  return out;
}

namespace {

// Sample `index` of packed samples of `bits` each (16 bits: the machine's order).
uint32_t unpack(const uint8_t* p, size_t index, unsigned bits) {
  if (bits == 16) {
    uint16_t v;
    std::memcpy(&v, p + 2 * index, 2);
    return v;
  }
  // Bits come in from the top, the reverse of pack: 4-bit sample 1 of byte 0x35 takes bits 4 to 7
  // and gives 5.
  uint32_t v = 0;
  for (unsigned b = 0; b < bits; ++b) {
    const size_t bit = index * bits + b;
    v = v << 1 | (p[bit / 8] >> (7 - bit % 8) & 1u);
  }
  return v;
}

}  // namespace

libtiff_scan libtiff_scanlines(const std::string& bytes) {
  scratch_dir dir;
  const std::string path = dir.file("image.tif");
  write_file(path, bytes);
  libtiff_scan scan;
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return scan;
  uint16_t planar = PLANARCONFIG_CONTIG;
  TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &scan.width);
  TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &scan.height);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &scan.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &scan.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
  // The three arrays belong to libtiff and hold 2^bits entries each, so they are copied before the
  // file is closed.
  if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue)) {
    const size_t n = size_t{1} << scan.bits;
    for (const uint16_t* channel : {red, green, blue}) scan.map.insert(scan.map.end(), channel, channel + n);
  }
  const uint16_t planes = planar == PLANARCONFIG_SEPARATE ? scan.samples : 1;
  // For separate planes one sample per pixel is stored at offset `plane`; for chunky data plane is
  // 0 and k runs over the samples, so plane + k fits both.
  const uint16_t per_plane = planes > 1 ? 1 : scan.samples;
  scan.rows.assign(scan.height, std::vector<uint32_t>(size_t{scan.width} * scan.samples));
  // Stores `count` pixels of one plane's row, from column x.
  const auto store = [&](const uint8_t* src, uint32_t y, uint32_t x, uint32_t count, uint16_t plane) {
    for (uint32_t i = 0; i < count; ++i)
      for (uint16_t k = 0; k < per_plane; ++k)
        scan.rows[y][(size_t{x} + i) * scan.samples + plane + k] = unpack(src, size_t{i} * per_plane + k, scan.bits);
  };
  bool ok = true;
  if (TIFFIsTiled(tif)) {
    uint32_t tw = 0, th = 0;
    TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(tif, TIFFTAG_TILELENGTH, &th);
    const size_t row = static_cast<size_t>(TIFFTileRowSize(tif));
    std::vector<uint8_t> tile(static_cast<size_t>(TIFFTileSize(tif)));
    for (uint16_t p = 0; ok && p < planes; ++p)
      for (uint32_t ty = 0; ok && ty < scan.height; ty += th)
        for (uint32_t tx = 0; ok && tx < scan.width; tx += tw) {
          // Tiles are read whole, but only the part inside the image is stored: at width 20 with
          // tiles of 16, the second gives min(16, 20 - 16) = 4 columns.
          ok = TIFFReadTile(tif, tile.data(), tx, ty, 0, p) >= 0;
          for (uint32_t r = 0; ok && r < th && ty + r < scan.height; ++r)
            store(tile.data() + r * row, ty + r, tx, std::min(tw, scan.width - tx), p);
        }
  } else {
    std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tif)));
    for (uint16_t p = 0; ok && p < planes; ++p)
      for (uint32_t y = 0; ok && y < scan.height; ++y) {
        ok = TIFFReadScanline(tif, line.data(), y, p) >= 0;
        if (ok) store(line.data(), y, 0, scan.width, p);
      }
  }
  // One failed read drops the rows already stored, so a caller never gets a partly filled image;
  // size and colour map stay.
  if (!ok) scan.rows.clear();
  TIFFClose(tif);
  return scan;
}

uint64_t libtiff_strip_offset(const std::string& bytes, uint32_t strip) {
  scratch_dir dir;
  const std::string path = dir.file("image.tif");
  write_file(path, bytes);
  TIFF* tif = TIFFOpen(path.c_str(), "r");
  if (tif == nullptr) return 0;
  uint64_t* offsets = nullptr;
  uint64_t at = 0;
  // Offsets come as 64-bit numbers in an array that libtiff owns, so the one wanted is taken
  // before closing, and a strip past the last leaves 0.
  if (TIFFGetField(tif, TIFFTAG_STRIPOFFSETS, &offsets) && strip < TIFFNumberOfStrips(tif)) at = offsets[strip];
  TIFFClose(tif);
  return at;
}
