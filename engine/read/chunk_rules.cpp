/*
 * Checks ancillary PNG chunks against a table that gives each listed type its place, whether it
 * may repeat, and a function for its contents. trsf_chunk_rule_breaks walks the chunks in file
 * order and tests place, then repetition, then contents, remembering the kept ones so that later
 * chunks can be compared with them. The content checks return null or a fixed text naming the
 * broken rule, and share helpers for keywords, null-terminated fields, zlib streams and decimal
 * numbers. A separate function picks out critical chunks other than the basic four.
 */
#include "engine/read/chunk_rules.h"

#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "engine/png_geometry.h"

namespace {

bool is_letter(png_byte c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool type_is(const png_byte* type, const char* name) { return std::memcmp(type, name, 4) == 0; }

uint32_t be32(const png_byte* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// PNG's four-byte unsigned integers stop at 2^31 - 1, and its signed ones
// exclude -2^31.
bool valid_unsigned(const png_byte* p) { return be32(p) <= TRSF_PNG_UINT_MAX; }
bool valid_signed(const png_byte* p) { return be32(p) != 0x80000000u; }

// A keyword (tEXt, zTXt, iTXt, iCCP, sPLT, pCAL): 1 to 79 printable Latin-1
// characters, no leading, trailing or consecutive spaces.
bool valid_keyword(const png_byte* p, size_t length) {
  // The length is tested first, so p[length - 1] is read only when there is a last byte.
  if (length < 1 || length > 79 || p[0] == ' ' || p[length - 1] == ' ') return false;
  for (size_t i = 0; i < length; ++i) {
    const png_byte c = p[i];
    // Codes 127 to 160 fall between the two ranges, which shuts out control characters and the
    // no-break space.
    if (!((c >= 32 && c <= 126) || c >= 161)) return false;
    if (c == ' ' && i > 0 && p[i - 1] == ' ') return false;
  }
  return true;
}

// The length of the null-terminated field at `p` within `length` bytes, or
// `length` when it has no terminator.
size_t field_length(const png_byte* p, size_t length) {
  // An empty field also returns `length`, so callers need one comparison to find a missing
  // terminator. For the bytes "ab", 0, "c" the result is 2, not 4; for "abc" it is 3, equal to the
  // length.
  if (length == 0) return 0;
  const void* end = std::memchr(p, 0, length);
  return end != nullptr ? static_cast<size_t>(static_cast<const png_byte*>(end) - p) : length;
}

// Whether `p` holds one complete zlib stream. The decompressed bytes are
// counted, never kept.
bool valid_zlib_stream(const png_byte* p, size_t length) {
  if (length == 0) return false;
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return false;
  png_byte sink[16384];
  stream.next_in = const_cast<png_byte*>(p);
  int result = Z_OK;
  size_t left = length;
  while (result == Z_OK) {
    if (stream.avail_in == 0) {
      // avail_in is a uInt, which can be narrower than size_t, so the input is handed over in
      // pieces of at most 2^30 bytes.
      const uInt step = left > 0x40000000u ? 0x40000000u : static_cast<uInt>(left);
      if (step == 0) break;  // cut off
      stream.avail_in = step;
      left -= step;
    }
    // The same buffer is overwritten on every turn, so memory use stays fixed however far the data
    // expands.
    stream.next_out = sink;
    stream.avail_out = sizeof sink;
    result = inflate(&stream, Z_NO_FLUSH);
  }
  inflateEnd(&stream);
  // A zlib stream ends with a checksum that inflate verifies, so Z_STREAM_END also vouches for the
  // data. Input that runs out leaves Z_OK here, and damaged input leaves an error code; both count
  // as invalid.
  return result == Z_STREAM_END;
}

// A floating-point number as PNG writes it in sCAL and pCAL: an optional
// sign, digits with an optional point (at least one digit), an optional
// exponent.
bool valid_float(const png_byte* p, size_t length, bool positive) {
  size_t i = 0;
  if (i < length && (p[i] == '+' || p[i] == '-')) {
    if (positive && p[i] == '-') return false;
    ++i;
  }
  size_t digits = 0;
  bool nonzero = false;
  while (i < length && p[i] >= '0' && p[i] <= '9') nonzero |= p[i++] != '0', ++digits;
  if (i < length && p[i] == '.') {
    ++i;
    while (i < length && p[i] >= '0' && p[i] <= '9') nonzero |= p[i++] != '0', ++digits;
  }
  // Digits on both sides of the point are counted together, so "5.", ".5" and "5" pass while "."
  // and "+" do not.
  if (digits == 0) return false;
  if (i < length && (p[i] == 'e' || p[i] == 'E')) {
    ++i;
    if (i < length && (p[i] == '+' || p[i] == '-')) ++i;
    size_t exponent_digits = 0;
    while (i < length && p[i] >= '0' && p[i] <= '9') ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  // Anything left after the number makes it invalid. With `positive`, some digit before the
  // exponent must not be 0: "0.0e5" is refused, "0.01" is accepted.
  return i == length && (!positive || nonzero);
}

// Where a chunk must stand, relative to PLTE and the image data.
enum class place { anywhere, before_idat, before_plte };

// One row of the table below. `contents` gets the chunk's data without its length, type or CRC,
// and returns null when the data keeps the rules, else a string literal that nobody has to free.
struct rule {
  const char* type;
  place where;
  bool once;  // at most one in a datastream
  const char* (*contents)(const png_byte* data, size_t length);
};

const char* const invalid_length = "invalid length";

const char* check_gama(const png_byte* d, size_t n) {
  if (n != 4) return invalid_length;
  return be32(d) == 0 || !valid_unsigned(d) ? "invalid gamma" : nullptr;
}

const char* check_chrm(const png_byte* d, size_t n) {
  if (n != 32) return invalid_length;
  // White point, red, green, blue: x and y of each in units of 1/100000. A
  // chromaticity lies within x >= 0, y >= 0, x + y <= 1; the white point
  // must be a visible colour.
  for (int point = 0; point < 4; ++point) {
    const uint32_t x = be32(d + 8 * point), y = be32(d + 8 * point + 4);
    // y is compared only once x is known to be at most 100000, so the unsigned subtraction cannot
    // wrap. For x = 31270 and y = 32900 the limit on y is 68730, and the point passes.
    const bool inside = x <= 100000 && y <= 100000 - x && (point != 0 || y > 0);
    if (!inside) return point == 0 ? "invalid white point" : "invalid chromaticities";
  }
  return nullptr;
}

const char* check_srgb(const png_byte* d, size_t n) {
  if (n != 1) return invalid_length;
  return d[0] > 3 ? "invalid rendering intent" : nullptr;
}

const char* check_iccp(const png_byte* d, size_t n) {
  const size_t name = field_length(d, n);
  // A name as long as the chunk has no terminator. Past this test name < n holds, which the
  // offsets below depend on.
  if (name == n || !valid_keyword(d, name)) return "invalid profile name";
  if (name + 1 >= n || d[name + 1] != 0) return "invalid compression method";
  // The byte at name + 1 exists by now, so n - name - 2 is at least 0; when it is 0, the stream
  // check refuses the empty data.
  return valid_zlib_stream(d + name + 2, n - name - 2) ? nullptr : "invalid compressed profile";
}

const char* check_text(const png_byte* d, size_t n) {
  const size_t keyword = field_length(d, n);
  if (keyword == n || !valid_keyword(d, keyword)) return "invalid keyword";
  // The text runs to the end of the chunk without a terminator, so a null byte inside it is an
  // error. Empty text passes.
  return std::memchr(d + keyword + 1, 0, n - keyword - 1) != nullptr ? "invalid text" : nullptr;
}

const char* check_ztxt(const png_byte* d, size_t n) {
  const size_t keyword = field_length(d, n);
  if (keyword == n || !valid_keyword(d, keyword)) return "invalid keyword";
  if (keyword + 1 >= n || d[keyword + 1] != 0) return "invalid compression method";
  return valid_zlib_stream(d + keyword + 2, n - keyword - 2) ? nullptr : "invalid compressed text";
}

const char* check_itxt(const png_byte* d, size_t n) {
  const size_t keyword = field_length(d, n);
  if (keyword == n || !valid_keyword(d, keyword)) return "invalid keyword";
  size_t at = keyword + 1;
  // keyword < n makes `at` at most n, so the subtraction cannot wrap. The two bytes needed are the
  // compression flag and method.
  if (n - at < 2) return invalid_length;
  const png_byte compressed = d[at], method = d[at + 1];
  // The method counts only when the flag says that the text is compressed.
  if (compressed > 1 || (compressed == 1 && method != 0)) return "invalid compression method";
  at += 2;
  const size_t language = field_length(d + at, n - at);
  // The language tag and the translated keyword may both be empty, but each needs its terminator.
  // That keeps `at` within the chunk for the next field.
  if (at + language == n) return invalid_length;
  for (size_t i = 0; i < language; ++i) {
    const png_byte c = d[at + i];
    if (!(is_letter(c) || (c >= '0' && c <= '9') || c == '-')) return "invalid language tag";
  }
  at += language + 1;
  const size_t translated = field_length(d + at, n - at);
  if (at + translated == n) return invalid_length;
  at += translated + 1;
  if (compressed == 1 && !valid_zlib_stream(d + at, n - at)) return "invalid compressed text";
  return nullptr;
}

const char* check_phys(const png_byte* d, size_t n) {
  if (n != 9) return invalid_length;
  if (d[8] > 1) return "invalid unit";
  return valid_unsigned(d) && valid_unsigned(d + 4) ? nullptr : "invalid value";
}

const char* check_time(const png_byte* d, size_t n) {
  if (n != 7) return invalid_length;
  const png_byte month = d[2], day = d[3], hour = d[4], minute = d[5], second = d[6];
  if (month < 1 || month > 12) return "invalid month";
  // Second 60 is allowed for leap seconds.
  if (day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) return "invalid time";
  return nullptr;
}

const char* check_splt(const png_byte* d, size_t n) {
  const size_t name = field_length(d, n);
  if (name == n || !valid_keyword(d, name)) return "invalid palette name";
  if (name + 1 >= n) return invalid_length;
  const png_byte depth = d[name + 1];
  if (depth != 8 && depth != 16) return "invalid sample depth";
  // An entry is four samples and a two-byte frequency: 4 * 1 + 2 = 6 bytes at depth 8, 4 * 2 + 2 =
  // 10 at depth 16. With a 3-byte name, depth 8 and n = 17, the remaining 12 bytes make two
  // entries.
  const size_t entry = depth == 8 ? 6 : 10;
  return (n - name - 2) % entry != 0 ? "invalid entry count" : nullptr;
}

const char* check_offs(const png_byte* d, size_t n) {
  if (n != 9) return invalid_length;
  if (d[8] > 1) return "invalid unit";
  return valid_signed(d) && valid_signed(d + 4) ? nullptr : "invalid value";
}

const char* check_pcal(const png_byte* d, size_t n) {
  const size_t name = field_length(d, n);
  if (name == n || !valid_keyword(d, name)) return "invalid calibration name";
  size_t at = name + 1;
  // The fixed part is two four-byte end points, the equation type and the parameter count, 10
  // bytes in all. The end points must differ.
  if (n - at < 10) return invalid_length;
  if (!valid_signed(d + at) || !valid_signed(d + at + 4) || be32(d + at) == be32(d + at + 4)) return "invalid range";
  const png_byte equation = d[at + 8], parameters = d[at + 9];
  static const png_byte needed[4] = {2, 3, 3, 4};
  // This must come before the lookup in `needed`, which has entries for types 0 to 3 only.
  if (equation > 3) return "invalid equation type";
  if (parameters != needed[equation]) return "invalid parameter count";
  at += 10;
  const size_t unit = field_length(d + at, n - at);
  if (at + unit == n) return invalid_length;
  at += unit + 1;
  for (png_byte i = 0; i < parameters; ++i) {
    const size_t field = field_length(d + at, n - at);
    const bool last = i + 1 == parameters;
    // Null bytes separate the parameters, and the last one runs to the end of the chunk. So
    // reaching n must coincide with being last: too few fields, too many, or a trailing null are
    // all refused. An empty field fails in valid_float, having no digits.
    if ((at + field == n) != last || !valid_float(d + at, field, false)) return "invalid parameter";
    at += field + 1;
  }
  return nullptr;
}

const char* check_scal(const png_byte* d, size_t n) {
  if (n < 4) return invalid_length;
  if (d[0] != 1 && d[0] != 2) return "invalid unit";
  const size_t width = field_length(d + 1, n - 1);
  // The width needs a terminator and the height has none. The tests must stay in this order: only
  // a width that ends before n keeps n - 2 - width from wrapping.
  if (1 + width == n || !valid_float(d + 1, width, true) || !valid_float(d + 2 + width, n - 2 - width, true))
    return "invalid scale";
  return nullptr;
}

const char* check_ster(const png_byte* d, size_t n) {
  if (n != 1) return invalid_length;
  return d[0] > 1 ? "invalid mode" : nullptr;
}

const char* check_exif(const png_byte* d, size_t n) {
  if (n < 2) return invalid_length;
  // The first two bytes give the byte order, "II" for little-endian and "MM" for big-endian; the
  // rest is not examined.
  return (d[0] == 'I' && d[1] == 'I') || (d[0] == 'M' && d[1] == 'M') ? nullptr : "invalid byte order";
}

const char* check_cicp(const png_byte* d, size_t n) {
  if (n != 4) return invalid_length;
  // Only RGB (matrix coefficients 0) is allowed, with full range 0 or 1.
  return d[2] != 0 || d[3] > 1 ? "invalid value" : nullptr;
}

// For chunks of which only the size is checked; the size is a template argument so that each
// instance fits the table's function pointer.
template <size_t LENGTH>
const char* check_length(const png_byte*, size_t n) {
  return n != LENGTH ? invalid_length : nullptr;
}

const char* check_gifx(const png_byte*, size_t n) { return n < 11 ? invalid_length : nullptr; }

// A type without a row here is left alone by trsf_chunk_rule_breaks. Rows marked false may repeat,
// though sPLT has a further test on its names there.
const rule RULES[] = {
    {"cHRM", place::before_plte, true, check_chrm},      {"gAMA", place::before_plte, true, check_gama},
    {"iCCP", place::before_plte, true, check_iccp},      {"sRGB", place::before_plte, true, check_srgb},
    {"cICP", place::before_plte, true, check_cicp},      {"mDCv", place::before_idat, true, check_length<24>},
    {"cLLi", place::before_idat, true, check_length<8>}, {"pHYs", place::before_idat, true, check_phys},
    {"sPLT", place::before_idat, false, check_splt},     {"oFFs", place::before_idat, true, check_offs},
    {"pCAL", place::before_idat, true, check_pcal},      {"sCAL", place::before_idat, true, check_scal},
    {"sTER", place::before_idat, true, check_ster},      {"tIME", place::anywhere, true, check_time},
    {"tEXt", place::anywhere, false, check_text},        {"zTXt", place::anywhere, false, check_ztxt},
    {"iTXt", place::anywhere, false, check_itxt},        {"eXIf", place::anywhere, true, check_exif},
    {"gIFg", place::anywhere, false, check_length<4>},   {"gIFx", place::anywhere, false, check_gifx},
};

const rule* rule_for(const png_byte* type) {
  for (const rule& r : RULES)
    if (type_is(type, r.type)) return &r;
  return nullptr;
}

}  // namespace

bool trsf_unknown_critical_chunk(const png_byte* chunk_type) {
  for (int i = 0; i < 4; ++i)
    if (!is_letter(chunk_type[i])) return false;  // not a chunk type at all: libpng says so
  // Bit 0x20 separates the cases in ASCII ('I' is 0x49, 'i' is 0x69), and a lower-case first
  // letter marks a chunk as ancillary.
  if ((chunk_type[0] & 0x20) != 0) return false;
  return !type_is(chunk_type, "IHDR") && !type_is(chunk_type, "PLTE") && !type_is(chunk_type, "IDAT") &&
         !type_is(chunk_type, "IEND");
}

std::vector<const char*> trsf_chunk_rule_breaks(const png_unknown_chunk* chunks, int count,
                                                const std::vector<bool>& skip) {
  std::vector<const char*> breaks(count > 0 ? static_cast<size_t>(count) : 0, nullptr);
  std::set<std::string> seen;      // the types met once already
  std::set<std::string> palettes;  // sPLT names: each palette has its own
  for (int i = 0; i < count; ++i) {
    // `skip` may be shorter than the list; chunks beyond its end are checked. A skipped chunk
    // keeps its null entry and is not recorded, so it cannot turn a later one into a duplicate.
    if (i < static_cast<int>(skip.size()) && skip[static_cast<size_t>(i)]) continue;
    const png_unknown_chunk& chunk = chunks[i];
    const rule* r = rule_for(chunk.name);
    if (r == nullptr) continue;
    // A chunk after the image data is also too late for the place before PLTE, even when the file
    // has no PLTE.
    const bool after_plte = (chunk.location & (PNG_HAVE_PLTE | PNG_AFTER_IDAT)) != 0;
    const bool after_idat = (chunk.location & PNG_AFTER_IDAT) != 0;
    const std::string type(reinterpret_cast<const char*>(chunk.name), 4);
    const char* reason = nullptr;
    if ((r->where == place::before_plte && after_plte) || (r->where == place::before_idat && after_idat))
      reason = "out of place";
    else if (r->once && seen.count(type) != 0) reason = "duplicate";
    else reason = r->contents(chunk.data, chunk.size);
    if (reason == nullptr && type_is(chunk.name, "sPLT")) {
      // check_splt has passed by now, so the name is known to end with a terminator inside the
      // data.
      const std::string name(reinterpret_cast<const char*>(chunk.data), field_length(chunk.data, chunk.size));
      if (!palettes.insert(name).second) reason = "duplicate palette name";
    }
    // A chunk that breaks the rules is dropped, so it does not stand in the
    // way of a later, valid one.
    if (reason == nullptr) seen.insert(type);
    // Entries stay aligned with `chunks` by index, which drop_damaged_chunks relies on when it
    // pairs the two.
    breaks[static_cast<size_t>(i)] = reason;
  }
  return breaks;
}
