// The Netpbm text and byte grammar (P1 to P6) as the PNM reader needs it:
// the header and the samples, read from a stream with at most one byte of
// push-back.
#pragma once

#include <cstdint>
#include <cstdio>

struct pnm_header {
  uint32_t format;  // 1 to 6 for P1 to P6
  uint32_t depth;   // samples per pixel: 1 or 3
  uint32_t width;
  uint32_t height;
  uint32_t maxval;  // 1 for P1 and P4, which do not store it
};

// Parses the header from the stream's position. Returns 1 for a usable
// header (the stream then stands at the first byte of the image data), 0
// when its values fail pnm_check_header, -1 when the text is not a P1-P6
// header. Numbers too large for 32 bits read as 0xFFFFFFFF.
int pnm_read_header(pnm_header* header, std::FILE* stream);

// True when every field is non-zero and the depth and maxval suit the format.
bool pnm_check_header(const pnm_header& header);

// Skips whitespace and comments (a "#" up to the next line end or the end
// of the file). Returns the first other byte, already consumed, or EOF.
int pnm_skip_blank(std::FILE* stream);

// Reads `row_count` whole rows of samples (row_count * width * depth values)
// into `values`. Returns 1 when all were read; otherwise sets the values not
// read to 0 and returns -1. PBM pixels come out as PNG grey levels of one
// bit: white 1, black 0.
int pnm_read_samples(const pnm_header& header, uint32_t* values, uint32_t row_count, std::FILE* stream);
