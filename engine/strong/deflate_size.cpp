/*
 * Wraps one libdeflate compressor, made in the constructor and reused by later calls, to measure
 * deflate sizes or produce a whole zlib stream.
 */
#include "engine/strong/deflate_size.h"

#include <libdeflate.h>

#include <new>

trsf_deflate_size::trsf_deflate_size(int level) : compressor_(libdeflate_alloc_compressor(level)) {
  if (compressor_ == nullptr) throw std::bad_alloc();
}

trsf_deflate_size::~trsf_deflate_size() { libdeflate_free_compressor(compressor_); }

size_t trsf_deflate_size::deflate_size(const uint8_t* data, size_t size) {
  // libdeflate returns 0 when the output does not fit; a buffer of the worst-case size rules that
  // out.
  buffer_.resize(libdeflate_deflate_compress_bound(compressor_, size));
  return libdeflate_deflate_compress(compressor_, data, size, buffer_.data(), buffer_.size());
}

std::vector<uint8_t> trsf_deflate_size::zlib_stream(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(libdeflate_zlib_compress_bound(compressor_, size));
  out.resize(libdeflate_zlib_compress(compressor_, data, size, out.data(), out.size()));
  return out;
}
