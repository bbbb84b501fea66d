/*
 * Turns a Netpbm stream into a checked header and 32-bit samples. The header is parsed first, then
 * rows can be read in one or several batches, since the stream position is all that carries over
 * between calls. The sample reader picks one of four decoders by format, and the text decoders
 * share the blank and number scanning with the header. Each decoder advances a count of stored
 * samples, which marks where zero filling starts when data runs out.
 */
#include "import/pnm_format.h"

#include <cstring>

namespace {

bool pnm_is_space(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool pnm_is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads one decimal number after optional blanks, saturating at 32 bits.
// The byte that ends the number is consumed when it is whitespace (a CR LF
// pair counting as one), so that raw data begins right after it; any other
// byte is put back. Returns false when no number stands there.
bool pnm_read_number(std::FILE* stream, uint32_t* value) {
  int c = pnm_skip_blank(stream);
  if (!pnm_is_digit(c)) {
    if (c != EOF) std::ungetc(c, stream);
    return false;
  }
  uint64_t n = 0;
  for (; pnm_is_digit(c); c = std::getc(stream)) {
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Clamping after each digit keeps n * 10 + 9 within 64 bits for a digit run of any length:
    // 4294967296 becomes 4294967295 and stays there.
    if (n > 0xFFFFFFFFu) n = 0xFFFFFFFFu;
  }
  *value = static_cast<uint32_t>(n);
  if (c == '\r') {
    const int next = std::getc(stream);
    if (next != '\n' && next != EOF) std::ungetc(next, stream);
  } else if (!pnm_is_space(c) && c != EOF) {
    std::ungetc(c, stream);
  }
  return true;
}

// Plain PBM: one "0" or "1" per pixel, blanks allowed between them.
bool pnm_read_plain_bits(uint32_t* values, size_t count, size_t* done, std::FILE* stream) {
  // Digits are taken singly because "0110" is four pixels here, where pnm_read_number would see
  // one number.
  for (; *done < count; ++*done) {
    const int c = pnm_skip_blank(stream);
    if (c != '0' && c != '1') {
      if (c != EOF) std::ungetc(c, stream);
      return false;
    }
    values[*done] = c == '0' ? 1 : 0;
  }
  return true;
}

bool pnm_read_plain_numbers(uint32_t* values, size_t count, size_t* done, std::FILE* stream) {
  for (; *done < count; ++*done)
    if (!pnm_read_number(stream, &values[*done])) return false;
  return true;
}

// Raw PBM: bits from the most significant, each row starting on a new byte.
bool pnm_read_raw_bits(const pnm_header& header, uint32_t* values, uint32_t row_count, size_t* done,
                       std::FILE* stream) {
  const size_t per_row = static_cast<size_t>(header.width) * header.depth;
  for (uint32_t row = 0; row < row_count; ++row) {
    int byte = 0;
    for (size_t x = 0; x < per_row; ++x) {
      // x restarts at 0 in each row, so padding bits are dropped: a row of 10 pixels takes two
      // bytes and ignores the low six bits of the second.
      if (x % 8 == 0 && (byte = std::getc(stream)) == EOF) return false;
      values[*done] = (byte >> (7 - x % 8)) & 1 ? 0 : 1;
      ++*done;
    }
  }
  return true;
}

bool pnm_read_raw_numbers(const pnm_header& header, uint32_t* values, size_t count, size_t* done, std::FILE* stream) {
  const bool wide = header.maxval > 255;
  for (; *done < count; ++*done) {
    const int high = std::getc(stream);
    if (high == EOF) return false;
    uint32_t v = static_cast<uint32_t>(high);
    if (wide) {
      const int low = std::getc(stream);
      // A sample cut off after its high byte is not counted in done, so the caller zeroes it.
      if (low == EOF) return false;
      v = v << 8 | static_cast<uint32_t>(low);
    }
    values[*done] = v;
  }
  return true;
}

}  // namespace

int pnm_skip_blank(std::FILE* stream) {
  for (;;) {
    int c = std::getc(stream);
    if (pnm_is_space(c)) continue;
    if (c != '#') return c;
    do c = std::getc(stream);
    while (c != '\n' && c != '\r' && c != EOF);
    // The line end that closed the comment is consumed and the loop goes on, so several comment
    // lines in a row are skipped.
    if (c == EOF) return EOF;
  }
}

bool pnm_check_header(const pnm_header& header) {
  if (header.depth == 0 || header.width == 0 || header.height == 0 || header.maxval == 0) return false;
  switch (header.format) {
    case 1:
    case 4: return header.depth == 1 && header.maxval == 1;
    case 2:
    case 5: return header.depth == 1;
    case 3:
    case 6: return header.depth == 3;
    default: return false;
  }
}

int pnm_read_header(pnm_header* header, std::FILE* stream) {
  // A parse that stops early leaves the fields it did not reach at 0, which pnm_check_header
  // rejects.
  std::memset(header, 0, sizeof *header);
  if (std::getc(stream) != 'P') return -1;
  const int digit = std::getc(stream);
  if (digit < '1' || digit > '6') return -1;
  const int after = std::getc(stream);
  // Without this test "P12 7" would pass as P1 with width 2. The byte goes back so that a '#'
  // still opens a comment.
  if (!pnm_is_space(after) && after != '#') return -1;
  std::ungetc(after, stream);

  header->format = static_cast<uint32_t>(digit - '0');
  header->depth = header->format == 3 || header->format == 6 ? 3 : 1;
  if (!pnm_read_number(stream, &header->width) || !pnm_read_number(stream, &header->height)) return -1;
  if (header->format == 1 || header->format == 4) header->maxval = 1;
  else if (!pnm_read_number(stream, &header->maxval)) return -1;
  return pnm_check_header(*header) ? 1 : 0;
}

int pnm_read_samples(const pnm_header& header, uint32_t* values, uint32_t row_count, std::FILE* stream) {
  const size_t count = static_cast<size_t>(row_count) * header.width * header.depth;
  size_t done = 0;
  bool complete = false;
  switch (header.format) {
    case 1: complete = pnm_read_plain_bits(values, count, &done, stream); break;
    case 2:
    case 3: complete = pnm_read_plain_numbers(values, count, &done, stream); break;
    case 4: complete = pnm_read_raw_bits(header, values, row_count, &done, stream); break;
    case 5:
    case 6: complete = pnm_read_raw_numbers(header, values, count, &done, stream); break;
  }
  if (complete) return 1;
  // A format outside 1 to 6 runs no decoder, leaving done at 0, so the whole buffer is cleared.
  std::memset(values + done, 0, (count - done) * sizeof *values);
  return -1;
}
