/*
 * Appends go to the end of a vector or to a stdio stream, while overwrites patch earlier bytes
 * without moving the point where the next append lands.
 */
#include "engine/output/sink.h"

#include <sys/types.h>

#include <cstring>

bool trsf_memory_sink::write(const void* data, size_t length) {
  const auto* bytes_in = static_cast<const unsigned char*>(data);
  bytes.insert(bytes.end(), bytes_in, bytes_in + length);
  return true;
}

bool trsf_memory_sink::overwrite(uint64_t offset, const void* data, size_t length) {
  // Subtracting avoids a wrapping sum: with 100 bytes held, offset 96 takes length 4 but not 5.
  if (offset > bytes.size() || length > bytes.size() - offset) return false;
  std::memcpy(bytes.data() + offset, data, length);
  return true;
}

// On a stream that cannot seek, ftello gives -1: appending still works, but every overwrite
// returns false.
trsf_stream_sink::trsf_stream_sink(std::FILE* stream) : stream_(stream), start_(ftello(stream)) {}

bool trsf_stream_sink::write(const void* data, size_t length) {
  return std::fwrite(data, 1, length, stream_) == length;
}

bool trsf_stream_sink::overwrite(uint64_t offset, const void* data, size_t length) {
  const off_t here = ftello(stream_);
  return start_ >= 0 && here >= 0 && std::fflush(stream_) == 0 &&
         fseeko(stream_, static_cast<off_t>(start_ + static_cast<int64_t>(offset)), SEEK_SET) == 0 &&
         std::fwrite(data, 1, length, stream_) == length && std::fflush(stream_) == 0 &&
         fseeko(stream_, here, SEEK_SET) == 0;
}

void trsf_stream_sink::flush() { std::fflush(stream_); }
