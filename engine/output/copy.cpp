/*
 * Walks the input's chunks through a bounds-checked cursor and hands them to libpng's writer,
 * whose callback filters chunks and joins the IDATs. Running out of input throws, so a datastream
 * without IEND fails. The writer's destructor leaves the output counters in the file's stats, also
 * after a throw.
 */
#include "engine/output/copy.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/chunks.h"
#include "engine/search/limits.h"
#include "engine/file.h"
#include "engine/trap.h"
#include "engine/output/write.h"

namespace {

// The input's bytes, taken in order.
struct input_cursor {
  const unsigned char* next;
  size_t left;

  const unsigned char* take(size_t length) {
    if (length > left) trsf_throw("Read error");
    const unsigned char* taken = next;
    next += length;
    left -= length;
    return taken;
  }
};

void copy_chunks(trsf_file& file, input_cursor& input, trsf_sink* output) {
  trsf_file_stats& stats = file.stats;
  // Must precede the writer, whose constructor reads this value; a nonzero total that differs from
  // the bytes copied ends in an internal error.
  stats.best_idat_size = stats.in_idat_size;  // all IDAT data goes into one chunk of this length
  trsf_png_writer writer(file, output);
  png_structp png_ptr = writer.png();

  png_write_sig(png_ptr);
  bool first_chunk = true;
  for (;;) {
    const png_byte* header = input.take(8);
    uint32_t length = png_get_uint_32(header);
    // A signature read as a length is 0x89504E47, above the limit, so it lands here; it is skipped
    // once, since png_write_sig already wrote one.
    if (length > TRSF_MAX_CHUNK_LENGTH) {
      // The input's own signature, when the datastream starts with it.
      const png_byte signature_start[4] = {137, 80, 78, 71};
      if (!first_chunk || !std::equal(header, header + 4, signature_start)) trsf_throw("Data error");
      header = input.take(8);
      length = png_get_uint_32(header);
      if (length > TRSF_MAX_CHUNK_LENGTH) trsf_throw("Data error");
    }
    first_chunk = false;
    const png_byte* data = input.take(size_t(length) + 4);               // data and stored CRC; a fresh CRC is written
    if (trsf_copy_animation_chunk(file, png_ptr, header + 4)) continue;  // recompressed frames
    png_write_chunk(png_ptr, header + 4, data, length);
    // The IEND header has already made the callback close the joined IDAT; input after IEND is not
    // read.
    if (trsf_chunk_is(header + 4, "IEND")) break;
  }
}

}  // namespace

void trsf_copy_file(trsf_file& file, trsf_sink* output, const trsf_input& input) {
  try {
    const int64_t offset = file.stats.datastream_offset;
    // The sign is tested first because a negative offset would turn huge in the cast.
    if (offset < 0 || static_cast<uint64_t>(offset) > input.size) trsf_throw("Can't reposition the input file");
    input_cursor cursor{input.data + offset, input.size - static_cast<size_t>(offset)};
    copy_chunks(file, cursor, output);
  } catch (const trsf_error& error) {
    if (error.message.empty()) trsf_panic("Mysterious error in trsf_copy_file");
    throw;
  }
}
