// Runs one format reader over bytes on a test read structure and records
// everything it left behind: result or error, warnings, header, sBIT, rows.
#pragma once

#include <png.h>

#include <string>
#include <vector>

#include "import/imgport.h"

struct reader_outcome {
  int result = 0;
  std::string error;  // the message thrown, empty when none
  std::vector<std::string> warnings;
  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = -1;
  bool has_sbit = false;
  png_color_8 sbit{};
  bool has_rows = false;  // PNG_INFO_IDAT: the image would be usable after an error
  std::vector<std::string> rows;  // png_get_rowbytes bytes each
  long stream_position = -1;  // where the reader left the stream
};

reader_outcome run_format_reader(imgport_reader reader, const std::string& bytes);

// Samples of one row as numbers: bytes at 8 bits, big-endian pairs at 16.
std::vector<unsigned> row_samples(const reader_outcome& outcome, size_t row);
