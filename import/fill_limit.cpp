#include "import/fill_limit.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>

uint64_t imgport_file_size(std::FILE* stream) {
  struct stat st;
  const int fd = fileno(stream);
  if (fd >= 0) {
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0) return static_cast<uint64_t>(st.st_size);
    return UINT64_MAX;
  }
  // A stream over memory: its end, found by seeking there and back. The
  // position counts a byte pushed back (readers push back only the byte
  // they read), so returning to it reads that byte again.
  const off_t here = ftello(stream);
  if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return UINT64_MAX;
  const off_t end = ftello(stream);
  if (fseeko(stream, here, SEEK_SET) != 0 || end < 0) return UINT64_MAX;
  return static_cast<uint64_t>(end);
}

uint64_t imgport_bytes_left(std::FILE* stream) {
  const uint64_t size = imgport_file_size(stream);
  if (size == UINT64_MAX) return UINT64_MAX;
  const off_t here = ftello(stream);
  if (here < 0) return UINT64_MAX;
  return static_cast<uint64_t>(here) >= size ? 0 : size - static_cast<uint64_t>(here);
}

uint64_t imgport_mul_sat(uint64_t a, uint64_t b) {
  if (a != 0 && b > UINT64_MAX / a) return UINT64_MAX;
  return a * b;
}

uint64_t imgport_fillable(uint64_t image_bytes, uint64_t stored_total, uint64_t stored_capacity) {
  if (stored_capacity >= stored_total || stored_total == 0) return image_bytes;
  // The product can exceed 64 bits, but the quotient stays below image_bytes: 1000 image bytes
  // with 30 of 120 stored bytes present give 250.
  const unsigned __int128 scaled = static_cast<unsigned __int128>(image_bytes) * stored_capacity / stored_total;
  return static_cast<uint64_t>(scaled);
}

bool imgport_fill_acceptable(uint64_t image_bytes, uint64_t fillable) {
  if (fillable >= image_bytes) return true;
  return image_bytes - fillable <= std::max(fillable, IMGPORT_UNFILLED_ALLOWANCE);
}

void imgport_check_fill(png_structp png_ptr, uint64_t image_bytes, uint64_t fillable, const char* message) {
  if (!imgport_fill_acceptable(image_bytes, fillable)) png_error(png_ptr, message);
}
