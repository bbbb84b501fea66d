#include "engine/strong/zopfli_stream.h"

#include <zopfli/deflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/run/pool.h"

namespace {

struct segment_bits {
  std::vector<uint8_t> bytes;
  size_t bits = 0;
  bool ok = false;
};

void compress_segment(const uint8_t* data, size_t start, size_t end, bool final, int iterations, segment_bits* result) {
  ZopfliOptions options;
  ZopfliInitOptions(&options);
  options.numiterations = std::max(1, iterations);
  unsigned char bit_pointer = 0;
  unsigned char* out = nullptr;
  size_t out_size = 0;
  // zopfli reads the data before `start` only as the window its matches
  // may reach into; it codes nothing outside [start, end).
  ZopfliDeflatePart(&options, 2, final ? 1 : 0, data, start, end, &bit_pointer, &out, &out_size);
  if (out == nullptr && out_size != 0) return;
  try {
    result->bytes.assign(out, out + out_size);
  } catch (const std::bad_alloc&) {
    std::free(out);
    return;
  }
  std::free(out);
  result->bits = out_size * 8 - (bit_pointer == 0 ? 0 : 8 - bit_pointer);
  result->ok = true;
}

// Appends the first `bits` bits of `bytes` (deflate's order: the low bit of
// each byte first) after the `*total_bits` bits already in `out`.
void append_bits(std::vector<uint8_t>* out, size_t* total_bits, const std::vector<uint8_t>& bytes, size_t bits) {
  const size_t whole = (bits + 7) / 8;
  const unsigned shift = *total_bits % 8;
  if (shift == 0) {
    out->insert(out->end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(whole));
  } else {
    for (size_t i = 0; i < whole; ++i) {
      out->back() = static_cast<uint8_t>(out->back() | (bytes[i] << shift));
      out->push_back(static_cast<uint8_t>(bytes[i] >> (8 - shift)));
    }
  }
  *total_bits += bits;
  out->resize((*total_bits + 7) / 8);
}

void put_be32(std::vector<uint8_t>* out, uint32_t value);

// Where segment `i` of `count` equal segments of `size` bytes begins.
size_t segment_start(size_t i, size_t count, size_t size) {
  const size_t base = size / count, extra = size % count;  // the first `extra` are a byte longer
  return i * base + std::min(i, extra);
}

// An empty stored block, which also brings the stream to a byte boundary.
void append_empty_stored_block(std::vector<uint8_t>* out, size_t* total_bits) {
  *total_bits = (*total_bits + 3 + 7) / 8 * 8;  // BFINAL 0, BTYPE 00, then padding
  out->resize(*total_bits / 8);
  out->insert(out->end(), {0x00, 0x00, 0xFF, 0xFF});
  *total_bits += 32;
}

// The zlib stream of the segments' bit streams. A stored block pads to a
// byte boundary that zopfli counted from its segment's start, so when
// `align` is set, a segment that would start inside a byte is preceded by
// an empty stored block instead.
void join_segments(const std::vector<segment_bits>& segments, const uint8_t* data, size_t size, bool align,
                   std::vector<uint8_t>* out) {
  out->clear();
  // zlib header: deflate with a 32 KiB window, "maximum compression".
  out->push_back(0x78);
  out->push_back(0xDA);
  size_t total_bits = 16;
  for (const segment_bits& segment : segments) {
    if (align && total_bits % 8 != 0) append_empty_stored_block(out, &total_bits);
    append_bits(out, &total_bits, segment.bytes, segment.bits);
  }
  put_be32(out, static_cast<uint32_t>(adler32_z(adler32(0, nullptr, 0), data, size)));
}

void put_be32(std::vector<uint8_t>* out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out->push_back(static_cast<uint8_t>(value >> shift));
}

}  // namespace

bool trsf_zlib_reproduces(const std::vector<uint8_t>& stream, const uint8_t* data, size_t size) {
  if (stream.size() > UINT32_MAX) return false;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  std::vector<uint8_t> chunk(65536);
  z.next_in = const_cast<Bytef*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  size_t at = 0;
  bool same = true;
  int status;
  do {
    z.next_out = chunk.data();
    z.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&z, Z_NO_FLUSH);
    const size_t produced = chunk.size() - z.avail_out;
    same = produced <= size - at && (produced == 0 || std::memcmp(chunk.data(), data + at, produced) == 0);
    at += produced;
  } while (same && status == Z_OK);
  inflateEnd(&z);
  return same && status == Z_STREAM_END && at == size && z.avail_in == 0;
}

bool trsf_zopfli_zlib(const uint8_t* data, size_t size, int iterations, trsf_pool* pool, const void* owner,
                      std::vector<uint8_t>* out, size_t segment_bytes, const std::function<bool()>& admit) {
  out->clear();
  if (segment_bytes == 0) segment_bytes = TRSF_ZOPFLI_SEGMENT_BYTES;
  // As few segments as the size allows, all of the same length (give or
  // take a byte), so that no segment waits alone for a short last one.
  const size_t count = size == 0 ? 1 : (size + segment_bytes - 1) / segment_bytes;
  std::vector<segment_bits> segments(count);

  trsf_spread_work(
      pool, owner, count,
      [&](size_t i) {
        const size_t start = segment_start(i, count, size);
        const size_t end = segment_start(i + 1, count, size);
        try {
          compress_segment(data, start, end, i + 1 == count, iterations, &segments[i]);
        } catch (const std::bad_alloc&) {
          segments[i].ok = false;
        }
      },
      admit);

  for (const segment_bits& segment : segments)
    if (!segment.ok) return false;
  try {
    // Segments without stored blocks join at any bit; the check tells.
    join_segments(segments, data, size, false, out);
    if (trsf_zlib_reproduces(*out, data, size)) return true;
    join_segments(segments, data, size, true, out);
    if (trsf_zlib_reproduces(*out, data, size)) return true;
  } catch (const std::bad_alloc&) {
  }
  out->clear();
  return false;
}
