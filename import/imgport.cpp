// Format detection and the import driver.
#include "import/imgport.h"

#include <cstdint>
#include <cstring>

namespace {

const png_byte png_sig[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const png_byte ihdr_header[8] = {0, 0, 0, 13, 'I', 'H', 'D', 'R'};
const png_byte mng_sig[8] = {0x8A, 'M', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const png_byte jng_sig[8] = {0x8B, 'J', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
const png_byte jhdr_header[8] = {0, 0, 0, 0x1A, 'J', 'H', 'D', 'R'};
const png_byte jp2_box[12] = {0, 0, 0, 0x0C, 'j', 'P', ' ', ' ', 0x0D, 0x0A, 0x87, 0x0A};
const png_byte j2k_start[4] = {0xFF, 0x4F, 0xFF, 0x51};

bool starts(const png_byte* buf, const png_byte* pattern, size_t length) {
  return std::memcmp(buf, pattern, length) == 0;
}

uint32_t le32(const png_byte* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// imgport_is_jpeg_family uses these values both as an index into its name table and as its result,
// so no match has to stay 0 and the others positive.
enum jpeg_kind { NOT_JPEG = 0, JPEG = 1, JPEG_2000 = 2, JNG = 3 };

// Needs at least 12 bytes.
jpeg_kind jpeg_family_kind(const png_byte* buf) {
  if (buf[0] == 0xFF && buf[1] == 0xD8 && buf[2] == 0xFF) {
    const png_byte marker = buf[3];
    // The byte after FF D8 FF must lie in C0 to CF or DA to FE: FF D8 FF E0 passes, FF D8 FF D8
    // does not.
    return (marker >= 0xC0 && marker <= 0xCF) || (marker >= 0xDA && marker <= 0xFE) ? JPEG : NOT_JPEG;
  }
  if (starts(buf, jp2_box, 12) || starts(buf, j2k_start, 4)) return JPEG_2000;
  if (starts(buf, jng_sig, 8) || starts(buf, jhdr_header, 8)) return JNG;
  return NOT_JPEG;
}

}  // namespace

int imgport_is_png(png_structp png_ptr, const png_byte* buf, size_t length, const char** format_name) {
  // The comparisons reach no further than 16 bytes, yet anything under 44 gives -1, which
  // imgport_read treats like no match because it tests for a result above 0.
  if (length < 44) return -1;
  if (starts(buf, png_sig, 8) && starts(buf + 8, ihdr_header, 8)) {
    *format_name = "PNG";
    return 1;
  }
  if (starts(buf, ihdr_header, 8)) {
    *format_name = "PNG datastream";
    return 1;
  }
  // Reached when the signature followed by IHDR did not match. Newline conversion changes the 0D
  // 0A after the first four bytes, for example to a lone 0A, so a line-break byte here is reported
  // as damage and not as an unknown format.
  if (starts(buf, png_sig, 4) && (buf[4] == 0x0A || buf[4] == 0x0D))
    png_error(png_ptr, "PNG file appears to be corrupted by text file conversions");
  if (starts(buf, mng_sig, 8)) png_error(png_ptr, "MNG decoding is not supported");
  return 0;
}

int imgport_is_bmp(const png_byte* buf, size_t length, const char** format_name) {
  if (length < 18) return -1;
  if (buf[0] != 'B' || buf[1] != 'M') return 0;
  const uint32_t header_size = le32(buf + 14);
  // The 18 bytes required above just cover this little-endian field at offset 14, where 28 00 00
  // 00 gives 40. Accepted are 12 and everything from 40 to 0x7FFFFFFF.
  if (header_size > 0x7FFFFFFF || (header_size != 12 && header_size < 40)) return 0;
  *format_name = "BMP";
  return 1;
}

int imgport_is_gif(const png_byte* buf, size_t length, const char** format_name) {
  if (length < 13) return -1;
  if (std::memcmp(buf, "GIF87a", 6) != 0 && std::memcmp(buf, "GIF89a", 6) != 0) return 0;
  *format_name = "GIF";
  return 1;
}

int imgport_is_jpeg_family(const png_byte* buf, size_t length, const char** format_name) {
  if (length < 12) return -1;
  const jpeg_kind kind = jpeg_family_kind(buf);
  static const char* const names[] = {nullptr, "JPEG", "JPEG-2000", "JNG"};
  if (kind == NOT_JPEG) return 0;
  *format_name = names[kind];
  return kind;
}

int imgport_is_pnm(const png_byte* buf, size_t length, const char** format_name) {
  if (length < 4) return -1;
  if (buf[0] != 'P' || buf[1] < '1' || buf[1] > '7') return 0;
  const png_byte next = buf[2];
  // A letter and a digit alone would match plenty of ordinary text, so a blank or the start of a
  // comment must follow.
  if (next != ' ' && next != '\t' && next != '\n' && next != '\r' && next != '#') return 0;
  // The digit selects the name: P5 gives index 4, PGM.
  static const char* const names[] = {"PBM", "PGM", "PPM", "PBM", "PGM", "PPM", "PAM"};
  *format_name = names[buf[1] - '1'];
  return 1;
}

int imgport_is_tiff(const png_byte* buf, size_t length, const char** format_name) {
  if (length < 8) return -1;
  // 42 for TIFF, 43 for BigTIFF.
  const bool big_endian = buf[0] == 'M' && buf[1] == 'M' && buf[2] == 0x00 && (buf[3] == 0x2A || buf[3] == 0x2B);
  const bool little_endian = buf[0] == 'I' && buf[1] == 'I' && (buf[2] == 0x2A || buf[2] == 0x2B) && buf[3] == 0x00;
  if (!big_endian && !little_endian) return 0;
  *format_name = "TIFF";
  return 1;
}

const char* imgport_readable_format(const png_byte* buf, size_t length) {
  const char* name = nullptr;
  // The PNG test is repeated here because imgport_is_png needs a read structure and raises errors
  // for the look-alikes, whereas this function answers a refused file with null.
  if (length >= 44 && ((starts(buf, png_sig, 8) && starts(buf + 8, ihdr_header, 8)) || starts(buf, ihdr_header, 8)))
    return "PNG";
  if (imgport_is_bmp(buf, length, &name) > 0 || imgport_is_gif(buf, length, &name) > 0) return name;
  if (imgport_is_jpeg_family(buf, length, &name) > 0) return nullptr;
  if (imgport_is_pnm(buf, length, &name) > 0 || imgport_is_tiff(buf, length, &name) > 0) return name;
  return nullptr;
}

int imgport_reject_jpeg_family(png_structp png_ptr, png_infop, std::FILE* stream) {
  png_byte buf[12];
  if (std::fread(buf, sizeof buf, 1, stream) != 1) return 0;
  // png_error does not return, so no case runs into the next.
  switch (jpeg_family_kind(buf)) {
    case JPEG: png_error(png_ptr, "JPEG decoding is not supported");
    case JPEG_2000: png_error(png_ptr, "JPEG-2000 decoding is not supported");
    case JNG: png_error(png_ptr, "JNG (JPEG) decoding is not supported");
    default: return 0;
  }
}

int imgport_read(png_structp png_ptr, png_infop info_ptr, const char** format_name) {
  std::FILE* stream = static_cast<std::FILE*>(png_get_io_ptr(png_ptr));
  std::fpos_t start;
  // The position serves two rewinds below, so the stream must be seekable; a pipe ends here with
  // an error.
  if (std::fgetpos(stream, &start) != 0) png_error(png_ptr, "Can't ftell in input file stream");

  png_byte buf[128];
  const size_t length = std::fread(buf, 1, sizeof buf, stream);
  // The probe is undone before detection because libpng and the readers expect the stream at the
  // first byte of the file. A file shorter than the buffer is fine, since each test checks the
  // length it needs.
  if (std::fsetpos(stream, &start) != 0) png_error(png_ptr, "Can't fseek in input file stream");

  if (imgport_is_png(png_ptr, buf, length, format_name) > 0) {
    // A datastream without the signature starts with its IHDR chunk: tell
    // libpng the signature is already behind it, so that it reads on.
    if (buf[0] == 0) png_set_sig_bytes(png_ptr, 8);
    png_read_png(png_ptr, info_ptr, PNG_TRANSFORM_IDENTITY, nullptr);
    // Looking for a further byte consumes it, so after the warning the stream is moved to its end.
    if (std::fgetc(stream) != EOF) {
      png_warning(png_ptr, "Extraneous data found after IEND");
      std::fseek(stream, 0, SEEK_END);
    }
    return 1;
  }

  imgport_reader reader = nullptr;
  // The first test to match wins and sets the format name. A result of -1, too few bytes, lets the
  // search go on like 0.
  if (imgport_is_bmp(buf, length, format_name) > 0) reader = imgport_read_bmp;
  else if (imgport_is_gif(buf, length, format_name) > 0) reader = imgport_read_gif;
  else if (imgport_is_jpeg_family(buf, length, format_name) > 0) reader = imgport_reject_jpeg_family;
  else if (imgport_is_pnm(buf, length, format_name) > 0) reader = imgport_read_pnm;
  else if (imgport_is_tiff(buf, length, format_name) > 0) reader = imgport_read_tiff;
  else return 0;

  const int count = reader(png_ptr, info_ptr, stream);
  if (count > 0) return count;
  // A reader that declines the input may have consumed some of it, so the caller gets the stream
  // back where it was. The format name stays set.
  if (std::fsetpos(stream, &start) != 0) png_error(png_ptr, "Can't fseek in input file stream");
  return count;
}
