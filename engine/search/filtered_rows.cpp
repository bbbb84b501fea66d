#include "engine/search/filtered_rows.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "engine/output/write.h"
#include "engine/png_geometry.h"
#include "engine/trap.h"

namespace {

// libpng's IDAT buffer (PNG_ZBUF_SIZE, never changed here): its writer puts
// out an IDAT chunk each time deflate fills it, and the rest at the end.
constexpr size_t IDAT_BUFFER = 8192;

// The most that is handed to zlib at once (its lengths are 32 bits wide).
constexpr uint64_t ZLIB_PIECE = uint64_t{1} << 30;

// The data size libpng's writer sizes the compression for: the filtered
// image data, or 2^32 - 1 for an image 32768 bytes wide or rows high or
// more.
uint64_t libpng_image_size(const trsf_image_record& image) {
  if (trsf_row_bytes(image.width, trsf_pixel_bits(image.bit_depth, image.color_type)) >= 32768 || image.height >= 32768)
    return 0xFFFFFFFFu;
  return trsf_filtered_size(image);
}

// The window libpng's writer asks zlib for: the one the encoding sets
// (trsf_prepare_encoding) as libpng's setter limits it, made smaller for
// image data of at most 16 KiB while the data and zlib's 262 bytes of
// lookahead still fit in half of it.
int libpng_window_bits(const trsf_settings& settings, const trsf_encoding& encoding, uint64_t image_size) {
  int bits = 15;
  if (encoding.strategy == Z_HUFFMAN_ONLY || encoding.strategy == Z_RLE) bits = 9;
  else if (settings.window_bits > 0) bits = std::min(15, std::max(8, settings.window_bits));
  if (image_size <= 16384) {
    unsigned half = 1u << (bits - 1);
    while (image_size + 262 <= half) {
      half >>= 1;
      --bits;
    }
  }
  return bits;
}

// libpng's writer lowers the window size the zlib header of the first IDAT
// chunk announces to the smallest that still covers data of at most 16 KiB;
// the header check bits are made again to match.
void optimize_zlib_header(png_byte* data, uint64_t image_size) {
  if (image_size > 16384) return;
  unsigned cmf = data[0];
  if ((cmf & 0x0F) != 8 || (cmf & 0xF0) > 0x70) return;
  unsigned cinfo = cmf >> 4;
  unsigned half = 1u << (cinfo + 7);
  if (image_size > half) return;
  do {
    half >>= 1;
    --cinfo;
  } while (cinfo > 0 && image_size <= half);
  cmf = (cmf & 0x0F) | (cinfo << 4);
  data[0] = static_cast<png_byte>(cmf);
  unsigned flags = data[1] & 0xE0;
  flags += 0x1F - ((cmf << 8) + flags) % 0x1F;
  data[1] = static_cast<png_byte>(flags);
}

// A zlib failure, reported as libpng's writer reports it.
[[noreturn]] void zlib_failed(png_structp png_ptr, const z_stream& stream, int ret) {
  const char* message = stream.msg;
  if (message == nullptr) {
    switch (ret) {
      case Z_STREAM_END: message = "unexpected end of LZ stream"; break;
      case Z_NEED_DICT: message = "missing LZ dictionary"; break;
      case Z_ERRNO: message = "zlib IO error"; break;
      case Z_STREAM_ERROR: message = "bad parameters to zlib"; break;
      case Z_DATA_ERROR: message = "damaged LZ stream"; break;
      case Z_MEM_ERROR: message = "insufficient memory"; break;
      case Z_BUF_ERROR: message = "truncated"; break;
      case Z_VERSION_ERROR: message = "unsupported zlib version"; break;
      default: message = "unexpected zlib return code"; break;
    }
  }
  png_error(png_ptr, message);
}

// The deflate stream of one trial, ended however the trial ends.
struct deflater {
  z_stream stream{};
  bool open = false;
  ~deflater() {
    if (open) deflateEnd(&stream);
  }
};

// Compresses the rows into IDAT chunks as libpng's writer does: all the data
// without flushing, then the end; a chunk each time the buffer fills, the
// rest when the stream ends. The chunks go through the write structure, so
// the write callback counts, abandons and keeps them as in any write.
void compress_rows(png_structp png_ptr, const trsf_settings& settings, const trsf_encoding& encoding,
                   const trsf_image_record& image, const std::vector<png_byte>& rows) {
  static const png_byte IDAT[5] = "IDAT";
  const uint64_t image_size = libpng_image_size(image);
  deflater z;
  int ret = deflateInit2(&z.stream, encoding.compression_level, Z_DEFLATED,
                         libpng_window_bits(settings, encoding, image_size), encoding.memory_level, encoding.strategy);
  if (ret != Z_OK) zlib_failed(png_ptr, z.stream, ret);
  z.open = true;

  png_byte buffer[IDAT_BUFFER];
  bool first = true;
  const auto put_chunk = [&](size_t length) {
    if (first) optimize_zlib_header(buffer, image_size);
    first = false;
    if (length > 0) png_write_chunk(png_ptr, IDAT, buffer, length);
    z.stream.next_out = buffer;
    z.stream.avail_out = IDAT_BUFFER;
  };
  z.stream.next_out = buffer;
  z.stream.avail_out = IDAT_BUFFER;

  const png_byte* in = rows.data();
  uint64_t left = rows.size();
  while (left > 0) {
    const uint64_t piece = std::min(left, ZLIB_PIECE);
    z.stream.next_in = const_cast<png_byte*>(in);
    z.stream.avail_in = static_cast<uInt>(piece);
    in += piece;
    left -= piece;
    do {
      ret = deflate(&z.stream, Z_NO_FLUSH);
      if (ret != Z_OK) zlib_failed(png_ptr, z.stream, ret);
      if (z.stream.avail_out == 0) put_chunk(IDAT_BUFFER);
    } while (z.stream.avail_in > 0);
  }
  z.stream.next_in = nullptr;
  z.stream.avail_in = 0;
  for (;;) {
    ret = deflate(&z.stream, Z_FINISH);
    if (z.stream.avail_out == 0) {
      put_chunk(IDAT_BUFFER);
      if (ret == Z_OK) continue;
    }
    if (ret == Z_STREAM_END) {
      const size_t length = IDAT_BUFFER - z.stream.avail_out;
      if (first || length > 0) put_chunk(length);
      return;
    }
    if (ret == Z_OK) png_error(png_ptr, "Z_OK on Z_FINISH with output space");
    zlib_failed(png_ptr, z.stream, ret);
  }
}

// Inflates a zlib stream whose inflated length is known.
bool inflate_exactly(const std::vector<png_byte>& stream, std::vector<png_byte>* out, uint64_t length) {
  out->resize(length);
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  const png_byte* in = stream.data();
  uint64_t in_left = stream.size();
  png_byte* to = out->data();
  uint64_t out_left = length;
  png_byte spare;  // where a byte too many would go
  int ret;
  for (;;) {
    if (z.avail_in == 0 && in_left > 0) {
      const uint64_t piece = std::min(in_left, ZLIB_PIECE);
      z.next_in = const_cast<png_byte*>(in);
      z.avail_in = static_cast<uInt>(piece);
      in += piece;
      in_left -= piece;
    }
    if (z.avail_out == 0) {
      if (out_left > 0) {
        const uint64_t piece = std::min(out_left, ZLIB_PIECE);
        z.next_out = to;
        z.avail_out = static_cast<uInt>(piece);
        to += piece;
        out_left -= piece;
      } else {
        z.next_out = &spare;
        z.avail_out = 1;
      }
    }
    ret = inflate(&z, Z_NO_FLUSH);
    if (ret != Z_OK) break;
  }
  const bool whole = ret == Z_STREAM_END && z.total_out == length;
  inflateEnd(&z);
  return whole;
}

}  // namespace

uint64_t trsf_filtered_size(const trsf_image_record& image) {
  return trsf_filtered_size(image.width, image.height, trsf_pixel_bits(image.bit_depth, image.color_type),
                            image.interlace_type == PNG_INTERLACE_ADAM7);
}

bool trsf_make_filtered_rows(const trsf_trial_setup& setup, int filter, trsf_filtered_rows* rows) {
  *rows = trsf_filtered_rows{};
  const trsf_image_record& image = *setup.image;
  if (image.row_pointers == nullptr || filter < 0 || filter > 5) return false;
  const uint64_t size = trsf_filtered_size(image);
  if (size == 0 || size > SIZE_MAX / 4) return false;

  trsf_write_context context = trsf_new_write_context(nullptr, setup.settings, nullptr);
  context.max_idat_size = UINT64_MAX;
  context.keep_limit = SIZE_MAX;
  context.collect_warnings = true;
  context.defer_panics = true;
  try {
    // Stored blocks: five bytes per 64 KiB, the zlib header and checksum.
    context.idat_data.reserve(static_cast<size_t>(size + size / 16384 + 64));
    trsf_png_writer writer(context);
    trsf_prepare_encoding(writer.png(), writer.info(), image, *setup.settings, {1, 8, Z_DEFAULT_STRATEGY, filter},
                          false);
    png_set_compression_level(writer.png(), 0);
    png_write_info(writer.png(), writer.info());
    const size_t before_rows = context.warnings.size();
    context.in_image_data = true;
    png_write_image(writer.png(), png_get_rows(writer.png(), writer.info()));
    if (context.warnings.size() != before_rows) return false;
    try {
      png_write_end(writer.png(), writer.info());
    } catch (const trsf_error& error) {
      rows->end_failed = true;
      rows->end_error = error.message;
    }
    if (context.idat_data_dropped) return false;
    for (size_t i = before_rows; i < context.warnings.size(); ++i)
      rows->end_warnings.push_back(context.warnings[i].message);
    if (!inflate_exactly(context.idat_data, &rows->data, size)) {
      *rows = trsf_filtered_rows{};
      return false;
    }
  } catch (...) {
    *rows = trsf_filtered_rows{};
    return false;
  }
  return true;
}

trsf_trial_result trsf_run_trial_on_rows(const trsf_trial_setup& setup, const trsf_encoding& encoding,
                                         const trsf_filtered_rows& rows) {
  return trsf_run_trial_with(setup, encoding, [&](trsf_png_writer& writer, trsf_write_context& context) {
    static const png_byte IEND[5] = "IEND";
    compress_rows(writer.png(), *setup.settings, encoding, *setup.image, rows.data);
    for (const std::string& warning : rows.end_warnings)
      context.warnings.push_back({warning, context.out_idat_size, true});
    if (rows.end_failed) trsf_throw(rows.end_error.c_str());
    png_write_chunk(writer.png(), IEND, nullptr, 0);
  });
}
