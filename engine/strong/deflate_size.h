// Compressed sizes measured with libdeflate: a strong, fast deflate used to
// compare candidate filterings before the slow final compression.
//
// Threading: a single measurer is not safe to use by multiple threads
// concurrently; different threads may use different measurers concurrently.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct libdeflate_compressor;

class trsf_deflate_size {
 public:
  // A compressor at libdeflate `level` (1-12). Throws std::bad_alloc when
  // libdeflate cannot make one.
  explicit trsf_deflate_size(int level);
  ~trsf_deflate_size();
  trsf_deflate_size(const trsf_deflate_size&) = delete;
  trsf_deflate_size& operator=(const trsf_deflate_size&) = delete;

  // Size of the raw deflate stream of `data` (no zlib header or trailer).
  size_t deflate_size(const uint8_t* data, size_t size);
  // The whole zlib stream of `data`.
  std::vector<uint8_t> zlib_stream(const uint8_t* data, size_t size);

 private:
  libdeflate_compressor* compressor_;
  std::vector<uint8_t> buffer_;
};
