// What the read step tracks while libpng decodes the input: the read
// structures, and the CRC check of the ancillary chunk being read.
//
// Threading: part of one file's record (engine/file.h), used by the thread
// that reads the file.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

// An ancillary chunk whose stored CRC did not match: its type and the CRC
// of its type and data as read.
struct trsf_damaged_chunk {
  png_byte type[4];
  uint32_t crc;
};

// An animation chunk left out of the held raw chunks (a wrong CRC, a broken
// rule): its type, and how many held chunks came before it. -fix mends the
// frames around it (engine/apng/repair.cpp).
struct trsf_lost_chunk {
  png_byte type[4];
  size_t position;
};

struct trsf_read_state {
  png_const_structrp reader = nullptr;  // the read structure decoding the input, or null
  png_infop reader_info = nullptr;      // its info structure
  // The ancillary chunk being read, checked against its stored CRC, and the
  // chunks that failed the check in this read.
  bool checking_chunk = false;
  png_byte checked_type[4] = {};
  uint32_t checked_crc = 0;
  std::vector<trsf_damaged_chunk> damaged_chunks;
  std::vector<trsf_lost_chunk> lost_animation_chunks;
  // Why the file cannot be read at all, whatever the options (an unknown
  // critical chunk), once that is found; else empty.
  std::string refused;
};
