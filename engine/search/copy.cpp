/*
 * Rewrites a PNG datastream without decoding its pixels. trsf_copy_file reopens the input by name,
 * moves to the recorded offset and lets copy_chunks pass each chunk to a trsf_png_writer until
 * IEND. Failures travel as trsf_error.
 */
#include "engine/search/copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/chunks.h"
#include "engine/files/fileops.h"
#include "engine/search/limits.h"
#include "engine/file.h"
#include "engine/stream.h"
#include "engine/trap.h"
#include "engine/search/write.h"

namespace {

void read_exactly(std::FILE* input, void* buffer, size_t length) {
  if (std::fread(buffer, 1, length, input) != length) trsf_throw("Read error");
}

void copy_chunks(trsf_file& file, std::FILE* input, std::FILE* output) {
  trsf_file_stats& stats = file.stats;
  stats.best_idat_size = stats.in_idat_size;  // all IDAT data goes into one chunk of this length
  trsf_png_writer writer(file, output);
  png_structp png_ptr = writer.png();

  std::vector<png_byte> buffer;  // one buffer for the whole file, grown in 4096-byte steps
  png_write_sig(png_ptr);
  bool first_chunk = true;
  for (;;) {
    png_byte header[8];
    read_exactly(input, header, sizeof header);
    uint32_t length = png_get_uint_32(header);
    // The signature is 8 bytes, as long as a chunk header, so one read takes it whole. Its first
    // four bytes read as a length give 2303741511, above PNG's limit of 2^31 - 1. It is accepted
    // only before the first chunk, and a datastream that starts directly with a chunk also passes.
    if (length > TRSF_MAX_CHUNK_LENGTH) {
      // The input's own signature, when the datastream starts with it.
      const png_byte signature_start[4] = {137, 80, 78, 71};
      if (!first_chunk || !std::equal(header, header + 4, signature_start)) trsf_throw("Data error");
      read_exactly(input, header, sizeof header);
      length = png_get_uint_32(header);
      if (length > TRSF_MAX_CHUNK_LENGTH) trsf_throw("Data error");
    }
    first_chunk = false;
    const size_t needed = size_t(length) + 4;
    // Emptying the buffer first avoids copying old bytes that the next read overwrites. A
    // 5000-byte chunk needs 5004 bytes and gets 8192.
    if (buffer.size() < needed) {
      buffer.clear();
      buffer.shrink_to_fit();
      buffer.resize((needed + 4095) / 4096 * 4096);
    }
    read_exactly(input, buffer.data(), needed);  // data and stored CRC; a fresh CRC is written
    if (trsf_copy_animation_chunk(file, png_ptr, header + 4)) continue;  // recompressed frames
    png_write_chunk(png_ptr, header + 4, buffer.data(), length);
    // Tested after the write, so IEND itself is copied and whatever follows it is left unread.
    // Input that ends earlier fails in read_exactly.
    if (trsf_chunk_is(header + 4, "IEND")) break;
  }
}

}  // namespace

void trsf_copy_file(trsf_file& file, std::FILE* output, const char* input_name) {
  trsf_stream input(std::fopen(input_name, "rb"));
  if (!input) trsf_throw("Can't reopen the input file");
  try {
    const int64_t offset = file.stats.datastream_offset;
    if (offset > 0 && trsf_seek_file(input.get(), offset) != 0) trsf_throw("Can't reposition the input file");
    copy_chunks(file, input.get(), output);
  } catch (const trsf_error& error) {
    // An error without text would tell the user nothing, so it is raised as a panic; others pass
    // on unchanged.
    if (error.message.empty()) trsf_panic(file.ui, "Mysterious error in trsf_copy_file");
    throw;
  }
}
