/*
 * Turns PNG files into filtered row data and runs such data through either of two zlib builds.
 * decode_png supplies the raw rows, filtered lays them out as filter bytes plus residues, and
 * compress deflates the result through whichever function table it is given. Both builds go
 * through the same loop, so their streams differ only if the libraries do. Errors surface as
 * exceptions, after the zlib or libpng state has been released.
 */
#include "zlib/deflate_inputs.h"

#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

// The entries are deflateInit2_ because deflateInit2 is a macro, so compress passes the version
// and structure size itself.
const zlib_api PATCHED_ZLIB = {deflateInit2_, deflate, deflateEnd};
const zlib_api REFERENCE_ZLIB = {z_deflateInit2_, z_deflate, z_deflateEnd};

std::string describe(const deflate_params& p) {
  std::ostringstream s;
  s << "level " << p.level << " memLevel " << p.mem_level << " strategy " << p.strategy << " windowBits "
    << p.window_bits;
  return s.str();
}

// Needs a chunk of at least 1, or the input position never advances.
zbytes compress(const zlib_api& z, const zbytes& in, size_t chunk, const deflate_params& p) {
  // Zeroed allocator fields make zlib use its own default allocation.
  z_stream strm{};
  if (z.init2(&strm, p.level, Z_DEFLATED, p.window_bits, p.mem_level, p.strategy, ZLIB_VERSION,
              int(sizeof(z_stream))) != Z_OK)
    throw std::runtime_error("deflateInit2 failed: " + describe(p));
  zbytes out;
  uint8_t buffer[8192];
  size_t at = 0;
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    const size_t piece = std::min(chunk, in.size() - at);
    strm.next_in = const_cast<uint8_t*>(in.data() + at);
    strm.avail_in = uInt(piece);
    at += piece;
    // The last piece itself carries Z_FINISH: 2500 bytes in chunks of 1000 go as 1000, 1000 and
    // 500, the third finishing. Empty input finishes at once.
    const int flush = at == in.size() ? Z_FINISH : Z_NO_FLUSH;
    do {
      strm.next_out = buffer;
      strm.avail_out = sizeof buffer;
      status = z.deflate(&strm, flush);
      if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) {
        z.end(&strm);
        throw std::runtime_error("deflate failed: " + describe(p));
      }
      // A full buffer may hide pending output, so deflate is called again; if nothing was left,
      // that call gives Z_BUF_ERROR, which is harmless. Spare room means the piece is consumed and
      // next_in may move on.
      out.insert(out.end(), buffer, buffer + (sizeof buffer - strm.avail_out));
    } while (strm.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  z.end(&strm);
  return out;
}

int libpng_window_bits(size_t data_size) {
  int bits = 15;
  if (data_size <= 16384) {
    unsigned half = 1u << (bits - 1);
    // For 1000 bytes, 1262 fits 16384, 8192, 4096 and 2048 but not 1024, giving 11 bits. Even
    // empty data stops at 256.
    while (data_size + 262 <= half) {
      half >>= 1;
      --bits;
    }
  }
  return std::max(bits, 9);  // zlib turns 8 into 9
}

namespace {

struct memory_source {
  const std::string* data;
  size_t at;
};

int paeth(int a, int b, int c) {
  const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  // The order of the tests settles ties: a before b before c.
  return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// Predicts from unfiltered bytes, with zeros left of the row; prior must be as long as row.
// Residues wrap modulo 256: 5 less a predictor of 10 is stored as 251.
zbytes filter_row(int type, const zbytes& row, const zbytes& prior, size_t bpp) {
  zbytes out(row.size() + 1);
  out[0] = uint8_t(type);
  for (size_t i = 0; i < row.size(); ++i) {
    const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
    const int predictor = type == 0 ? 0 : type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : paeth(a, b, c);
    out[i + 1] = uint8_t(row[i] - predictor);
  }
  return out;
}

}  // namespace

image_rows decode_png(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + path);
  const std::string data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // libpng's error hook throws; the exception unwinds through libpng's frames.
  png_structp png = png_create_read_struct(
      PNG_LIBPNG_VER_STRING, nullptr, [](png_structp, png_const_charp msg) { throw std::runtime_error(msg); },
      [](png_structp, png_const_charp) {});
  if (png == nullptr) throw std::runtime_error("png_create_read_struct failed");
  png_infop info = png_create_info_struct(png);
  image_rows image;
  try {
    if (info == nullptr) throw std::runtime_error("png_create_info_struct failed");
    memory_source source{&data, 0};
    png_set_read_fn(png, &source, [](png_structp p, png_bytep out, size_t n) {
      auto* src = static_cast<memory_source*>(png_get_io_ptr(p));
      // png_error does not return, so the copy stays within the data and at never passes its end.
      if (src->data->size() - src->at < n) png_error(p, "truncated");
      std::memcpy(out, src->data->data() + src->at, n);
      src->at += n;
    });
    png_read_info(png, info);
    // Must precede png_read_update_info, so that png_read_image merges the passes into full rows.
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    const size_t rowbytes = png_get_rowbytes(png, info);
    const png_uint_32 height = png_get_image_height(png, info);
    // One-bit grey gives 1 / 8 = 0, raised to 1; 16-bit RGB gives 6.
    image.bytes_per_pixel = std::max<size_t>(1, (png_get_channels(png, info) * png_get_bit_depth(png, info)) / 8);
    image.rows.assign(height, zbytes(rowbytes));
    std::vector<png_bytep> pointers;
    for (zbytes& row : image.rows) pointers.push_back(row.data());
    png_read_image(png, pointers.data());
  } catch (...) {
    png_destroy_read_struct(&png, &info, nullptr);
    throw;
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return image;
}

zbytes filtered(const image_rows& image, int filter) {
  zbytes out;
  zbytes prior(image.rows.empty() ? 0 : image.rows[0].size(), 0);
  for (const zbytes& row : image.rows) {
    zbytes best;
    if (filter < 5) {
      best = filter_row(filter, row, prior, image.bytes_per_pixel);
    } else {
      uint64_t best_sum = UINT64_MAX;
      for (int type = 0; type <= 4; ++type) {
        zbytes candidate = filter_row(type, row, prior, image.bytes_per_pixel);
        uint64_t sum = 0;
        // Skips the type byte and reads residues as signed: 251 counts as 5.
        for (size_t i = 1; i < candidate.size(); ++i) sum += candidate[i] < 128 ? candidate[i] : 256 - candidate[i];
        if (sum < best_sum) best_sum = sum, best = std::move(candidate);
      }
    }
    out.insert(out.end(), best.begin(), best.end());
    // The next row is predicted from the raw row, not its filtered form.
    prior = row;
  }
  return out;
}

std::vector<std::string> png_files(const std::string& dir) {
  std::vector<std::string> files;
  if (!std::filesystem::is_directory(dir)) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() == ".png") files.push_back(entry.path().string());
  // Directory iteration has no specified order.
  std::sort(files.begin(), files.end());
  return files;
}
