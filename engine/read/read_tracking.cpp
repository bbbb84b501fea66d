#include "engine/read/read_tracking.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/chunks.h"
#include "engine/file.h"
#include "engine/read/chunk_rules.h"
#include "engine/read/reader_hooks.h"
#include "engine/trap.h"
#include "import/fill_limit.h"
#include "import/imgport.h"

namespace {

// Whether the rest of the file is too short to hold the image data at all.
// Deflate needs at least one bit for a length code and one for a distance
// code, so a byte of compressed data yields at most 4 matches of 258 bytes.
bool image_data_cannot_fit(const trsf_file_stats& stats, png_structp png_ptr, png_infop info_ptr) {
  if (!stats.os_file_size_known || stats.os_file_size < stats.in_file_size) return false;
  const uint64_t remaining = stats.os_file_size - stats.in_file_size;
  // The packed pixels alone, without filter bytes or row padding: no
  // interlaced layout needs less.
  const unsigned __int128 pixel_bits = static_cast<unsigned __int128>(png_get_image_width(png_ptr, info_ptr)) *
                                       png_get_image_height(png_ptr, info_ptr) * png_get_bit_depth(png_ptr, info_ptr) *
                                       png_get_channels(png_ptr, info_ptr);
  return pixel_bits / 8 > static_cast<unsigned __int128>(remaining) * 1032;
}

void on_idat_header(trsf_file& file, png_structp png_ptr, uint32_t chunk_length) {
  trsf_file_stats& stats = file.stats;
  if (png_ptr != file.read.reader) trsf_panic("Incorrect I/O handler setup");
  png_infop info_ptr = file.read.reader_info;
  if (png_get_valid(png_ptr, info_ptr, PNG_INFO_IDAT)) {
    stats.status |= TRSF_STATUS_DROPPED_DATA;  // a second or later IDAT chunk
  } else {
    if (stats.in_idat_size != 0) trsf_panic("Found IDAT with no rows");
    // Without a header libpng reports the missing IHDR itself.
    if (png_get_image_height(png_ptr, info_ptr) == 0) return;
    // Without -fix such a file is refused whatever its rows hold: decoding
    // gigabytes of zeros for it would only cost time and memory.
    if (!file.settings.fix && image_data_cannot_fit(stats, png_ptr, info_ptr)) {
      png_warning(png_ptr, "Not enough image data");
      stats.status |= TRSF_STATUS_UNDECODED;
      png_error(png_ptr, "Not enough image data");
    }
    // With -fix the rows the data cannot fill are decoded as zeros, but only
    // as far as the other readers allow: a few bytes must not cost gigabytes.
    if (file.settings.fix && stats.os_file_size_known && stats.os_file_size >= stats.in_file_size) {
      const uint64_t image_bytes =
          imgport_mul_sat(png_get_rowbytes(png_ptr, info_ptr), png_get_image_height(png_ptr, info_ptr));
      const uint64_t data_bytes = stats.os_file_size - stats.in_file_size;
      imgport_check_fill(png_ptr, image_bytes, imgport_mul_sat(data_bytes, 1032));
    }
    // Rows for libpng to decode into; they become the held image's rows.
    imgport_alloc_rows(png_ptr, info_ptr);
  }
  stats.in_idat_size += chunk_length;
}

const char* const truncated_input = "Can't read the input file or unexpected end of file";

// Follows the CRC of an ancillary chunk as its bytes pass, so that one whose
// stored CRC is wrong can be dropped rather than written with a valid one.
void check_chunk_crc(trsf_read_state& read, png_uint_32 location, png_const_bytep data, size_t length) {
  if (location == PNG_IO_CHUNK_HDR) {
    const png_byte* type = data + 4;
    read.checking_chunk = (type[0] & 0x20) != 0;
    std::memcpy(read.checked_type, type, 4);
    read.checked_crc = static_cast<uint32_t>(crc32(0, type, 4));
  } else if (!read.checking_chunk) {
    return;
  } else if (location == PNG_IO_CHUNK_DATA) {
    read.checked_crc = static_cast<uint32_t>(crc32(read.checked_crc, data, static_cast<uInt>(length)));
  } else if (location == PNG_IO_CHUNK_CRC) {
    read.checking_chunk = false;
    if (png_get_uint_32(data) != read.checked_crc) {
      trsf_damaged_chunk damaged;
      std::memcpy(damaged.type, read.checked_type, 4);
      damaged.crc = read.checked_crc;
      read.damaged_chunks.push_back(damaged);
    }
  }
}

}  // namespace

void trsf_on_read(png_structp png_ptr, png_bytep data, size_t length) {
  std::FILE* input = static_cast<std::FILE*>(png_get_io_ptr(png_ptr));
  if (std::fread(data, 1, length, input) != length) png_error(png_ptr, truncated_input);

  trsf_file* owner = trsf_reader_file(png_ptr);
  if (owner == nullptr) png_error(png_ptr, "Incorrect I/O handler setup");
  trsf_file& file = *owner;
  trsf_file_stats& stats = file.stats;
  const png_uint_32 io_state = png_get_io_state(png_ptr);
  const png_uint_32 location = io_state & PNG_IO_MASK_LOC;
  if (stats.in_file_size == 0) {
    if (length != 8) trsf_panic("PNG I/O must start with the first 8 bytes");
    const int64_t offset = static_cast<int64_t>(ftello(input)) - 8;
    stats.datastream_offset = offset;
    stats.status |= TRSF_STATUS_PNG_STREAM;
    if (location == PNG_IO_SIGNATURE) stats.status |= TRSF_STATUS_PNG_SIGNATURE;
    if (offset == 0) stats.status |= TRSF_STATUS_PNG_FILE;
    if (offset < 0) png_error(png_ptr, "Can't get the file-position indicator in input file");
    stats.in_file_size = static_cast<uint64_t>(offset);
  }
  stats.in_file_size += length;

  if ((io_state & PNG_IO_READING) == 0 || location == 0) trsf_panic("Incorrect info in png_ptr->io_state");
  if (location == PNG_IO_CHUNK_CRC) {
    if (length != 4) trsf_panic("Reading chunk CRC, expecting 4 bytes");
  } else if (location == PNG_IO_CHUNK_HDR) {
    if (length != 8) trsf_panic("Reading chunk header, expecting 8 bytes");
    const uint32_t chunk_length = png_get_uint_32(data);
    const png_byte* type = data + 4;
    // A chunk that runs past the end of the file is a truncation, whatever
    // libpng would make of its length. (A cut-off IDAT still yields rows.)
    const uint64_t remaining = stats.os_file_size - std::min(stats.os_file_size, stats.in_file_size);
    if (stats.os_file_size_known && !trsf_chunk_is(type, "IDAT") && uint64_t(chunk_length) + 4 > remaining)
      png_error(png_ptr, truncated_input);
    if (trsf_unknown_critical_chunk(type)) {
      file.read.refused = "Unknown critical chunk " + std::string(reinterpret_cast<const char*>(type), 4);
      png_error(png_ptr, file.read.refused.c_str());
    }
    if (trsf_chunk_is(type, "IDAT")) on_idat_header(file, png_ptr, chunk_length);
    else if (trsf_chunk_is(type, "PLTE") || trsf_chunk_is(type, "tRNS")) stats.in_palette_bytes += chunk_length + 12;
    else trsf_classify_chunk(file, png_ptr, type);
  }
  check_chunk_crc(file.read, location, data, length);
}

void trsf_classify_chunk(trsf_file& file, png_structp png_ptr, const png_byte* chunk_type) {
  uint32_t& status = file.stats.status;
  if (trsf_is_core_chunk(chunk_type)) return;
  if (trsf_strips_chunk(file.settings, chunk_type)) {
    status |= TRSF_STATUS_STRIPPED | TRSF_STATUS_DROPPED_DATA;
    trsf_count_chunk(&file.stripped, chunk_type);
    trsf_register_chunk(png_ptr, PNG_HANDLE_CHUNK_NEVER, chunk_type);
    return;
  }
  // libpng decodes these into the info; they reach the held image as fields.
  if (trsf_chunk_is(chunk_type, "bKGD") || trsf_chunk_is(chunk_type, "hIST") || trsf_chunk_is(chunk_type, "sBIT"))
    return;
  if (trsf_chunk_is(chunk_type, "dSIG")) {
    status |= TRSF_STATUS_DSIG;
    trsf_register_chunk(png_ptr, PNG_HANDLE_CHUNK_ALWAYS, chunk_type);
    return;
  }
  if (trsf_is_anim_chunk(chunk_type)) {
    status |= TRSF_STATUS_APNG;
    if (trsf_chunk_is(chunk_type, "fdAT")) status |= TRSF_STATUS_MULTI_IMAGE;
    if (file.settings.snip) {
      status |= TRSF_STATUS_DROPPED_DATA;
      trsf_register_chunk(png_ptr, PNG_HANDLE_CHUNK_NEVER, chunk_type);
    } else {
      trsf_register_chunk(png_ptr, PNG_HANDLE_CHUNK_ALWAYS, chunk_type);
    }
    return;
  }
  trsf_register_chunk(png_ptr, PNG_HANDLE_CHUNK_ALWAYS, chunk_type);
}

void trsf_register_chunk(png_structp png_ptr, int handling, const png_byte* chunk_type) {
  png_byte name[5] = {chunk_type[0], chunk_type[1], chunk_type[2], chunk_type[3], 0};
  // libpng looks its list up from the most recent entry backwards.
  if (png_handle_as_unknown(png_ptr, name) != PNG_HANDLE_CHUNK_AS_DEFAULT) return;
  png_set_keep_unknown_chunks(png_ptr, handling, name, 1);
}
