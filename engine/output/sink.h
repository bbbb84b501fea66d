// Where the writer puts an output datastream: memory, or an open stdio
// stream (the file layer's temporary file). Writing is append-only but for
// one thing: a length field written before its chunk's size was known is
// overwritten when the chunk ends.
//
// Threading: a sink is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

class trsf_sink {
 public:
  virtual ~trsf_sink() = default;
  // Appends `length` bytes. False when they could not all be written.
  virtual bool write(const void* data, size_t length) = 0;
  // Overwrites bytes written earlier, `offset` bytes from the start of what
  // this sink received. False on failure.
  virtual bool overwrite(uint64_t offset, const void* data, size_t length) = 0;
  // Passes buffered bytes on (a stream's flush); memory has none.
  virtual void flush() {}
};

class trsf_memory_sink final : public trsf_sink {
 public:
  bool write(const void* data, size_t length) override;
  bool overwrite(uint64_t offset, const void* data, size_t length) override;
  std::vector<unsigned char> bytes;
};

// Keeps nothing: for a simulated run, whose writer still counts every byte.
class trsf_counting_sink final : public trsf_sink {
 public:
  bool write(const void*, size_t length) override {
    size += length;
    return true;
  }
  bool overwrite(uint64_t offset, const void*, size_t length) override {
    return offset <= size && length <= size - offset;
  }
  uint64_t size = 0;
};

// Writes to `stream`, which must be positioned where this sink's offset 0
// lies and must stay open while the sink is used.
class trsf_stream_sink final : public trsf_sink {
 public:
  explicit trsf_stream_sink(std::FILE* stream);
  bool write(const void* data, size_t length) override;
  bool overwrite(uint64_t offset, const void* data, size_t length) override;
  void flush() override;

 private:
  std::FILE* stream_;
  int64_t start_;
};
