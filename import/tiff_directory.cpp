#include "import/tiff_directory.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t TIFF_MAX_OFFSET = 0x7FFFFFFF;

// Callers treat this as the end of the function: code after a failed check assumes the check held,
// so the handler has to leave by throwing or similar.
[[noreturn]] void tiff_fail(const tiff_directory* dir, const char* message) {
  dir->on_error(dir->context, message);
  std::abort();  // an error handler that returns breaks its contract
}

void tiff_read(const tiff_directory* dir, uint8_t* buf, size_t size, std::FILE* stream) {
  if (std::fread(buf, 1, size, stream) != size) tiff_fail(dir, "Error reading TIFF file");
}

void tiff_seek(const tiff_directory* dir, uint64_t offset, std::FILE* stream) {
  // The limit keeps the cast to long in range even where long has 32 bits.
  if (offset > TIFF_MAX_OFFSET || std::fseek(stream, static_cast<long>(offset), SEEK_SET) != 0)
    tiff_fail(dir, "Error reading TIFF file");
}

// Needs byte_order set: anything but 'I' reads as big-endian. Bytes 01 00 give 1 under 'I' and 256
// under 'M'.
uint32_t tiff_get16(const tiff_directory* dir, const uint8_t* p) {
  return dir->byte_order == 'I' ? uint32_t{p[0]} | uint32_t{p[1]} << 8 : uint32_t{p[0]} << 8 | uint32_t{p[1]};
}

uint32_t tiff_get32(const tiff_directory* dir, const uint8_t* p) {
  // Each half is decoded in file order, then the halves are ordered the same way: 78 56 34 12
  // under 'I' gives 0x5678 and 0x1234, joined as 0x12345678.
  const uint32_t first = tiff_get16(dir, p), second = tiff_get16(dir, p + 2);
  return dir->byte_order == 'I' ? second << 16 | first : first << 16 | second;
}

uint32_t tiff_type_size(uint32_t type) {
  switch (type) {
    case 1: return 1;  // BYTE
    case 3: return 2;  // SHORT
    case 4: return 4;  // LONG
    // Zero marks a type this reader cannot decode; tiff_is_one and tiff_read_array both refuse on
    // it.
    default: return 0;
  }
}

struct tiff_entry {
  uint32_t tag;
  uint32_t type;
  uint32_t count;
  // Kept as raw bytes because their meaning depends on type and count. A big-endian SHORT 1 is
  // stored 00 01 00 00, which would read as 65536 if taken for a LONG.
  uint8_t field[4];
};

// A directory entry's single value, read from its value field by type.
uint32_t tiff_single_value(const tiff_directory* dir, const tiff_entry& entry) {
  switch (entry.type) {
    case 1: return entry.field[0];
    case 3: return tiff_get16(dir, entry.field);
    case 4: return tiff_get32(dir, entry.field);
    // All ones lies outside what the NewSubfileType, FillOrder and photometric checks accept, so
    // an undecodable type is refused there.
    default: return 0xFFFFFFFF;
  }
}

bool tiff_is_one(const tiff_directory* dir, const tiff_entry& entry) {
  // The count matters because with more values the field may hold an offset, which could itself
  // happen to be 1.
  return entry.count == 1 && tiff_type_size(entry.type) != 0 && tiff_single_value(dir, entry) == 1;
}

// An array entry whose values are read once the directory has been walked.
struct tiff_array {
  bool present = false;
  uint32_t type = 0;
  uint32_t count = 0;
  uint8_t field[4] = {};
};

void tiff_remember(tiff_array* array, const tiff_entry& entry) {
  array->present = true;
  array->type = entry.type;
  array->count = entry.count;
  // Copied undecoded: whether these bytes are values or an offset is settled in tiff_read_array.
  std::memcpy(array->field, entry.field, sizeof array->field);
}

// Leaves the stream at its end, so the caller must seek before reading again.
uint64_t tiff_stream_size(const tiff_directory* dir, std::FILE* stream) {
  if (std::fseek(stream, 0, SEEK_END) != 0) tiff_fail(dir, "Error reading TIFF file");
  const long size = std::ftell(stream);
  if (size < 0) tiff_fail(dir, "Error reading TIFF file");
  return static_cast<uint64_t>(size);
}

// Reads `count` values of the array: from the value field when they fit in
// its 4 bytes, else from the offset it holds. The bytes are checked against
// the file's size first, so that a count the file cannot hold never drives
// an allocation.
std::vector<uint32_t> tiff_read_array(const tiff_directory* dir, const tiff_array& array, uint32_t count,
                                      std::FILE* stream) {
  const uint64_t value_size = tiff_type_size(array.type);
  // In 64 bits the product cannot wrap: at most 4 bytes times a 32-bit count.
  const uint64_t bytes = value_size * count;
  if (bytes == 0) tiff_fail(dir, "Error reading TIFF file");  // no value of this type can be read

  // Two SHORTs take 4 bytes and sit in the field itself; three take 6, so the field holds their
  // offset.
  const bool in_field = bytes <= sizeof array.field;
  const uint64_t offset = tiff_get32(dir, array.field);
  if (!in_field && offset + bytes > tiff_stream_size(dir, stream)) tiff_fail(dir, "Error reading TIFF file");
  std::vector<uint8_t> raw;
  std::vector<uint32_t> values;
  try {
    raw.resize(in_field ? 0 : bytes);
    values.resize(count);
  } catch (const std::bad_alloc&) {
    tiff_fail(dir, "Out of memory");
  }
  const uint8_t* p = array.field;
  if (!in_field) {
    tiff_seek(dir, offset, stream);
    tiff_read(dir, raw.data(), raw.size(), stream);
    p = raw.data();
  }
  // The size is 1, 2 or 4 here, zero having been refused above; every value is widened to 32 bits.
  for (uint32_t i = 0; i < count; ++i, p += value_size)
    values[i] = value_size == 1 ? p[0] : value_size == 2 ? tiff_get16(dir, p) : tiff_get32(dir, p);
  return values;
}

void tiff_read_bits_per_sample(tiff_directory* dir, const tiff_array& array, std::FILE* stream) {
  if (array.count < dir->samples_per_pixel) tiff_fail(dir, "Invalid TIFF file");
  if (dir->samples_per_pixel > 4) tiff_fail(dir, "Unsupported data format in TIFF file");
  const std::vector<uint32_t> bits = tiff_read_array(dir, array, array.count, stream);
  // More values than samples: libtiff reads the first ones and ignores the
  // rest. Only a file whose values are all the same is read that way, as
  // then no count of samples would give another depth.
  for (uint32_t i = 0; i < array.count; ++i)
    if (bits[i] != bits[0])
      tiff_fail(dir, i < dir->samples_per_pixel ? "Unsupported data format in TIFF file" : "Invalid TIFF file");
  dir->bits_per_sample = bits[0];
}

void tiff_read_strip_offsets(tiff_directory* dir, const tiff_array& array, std::FILE* stream) {
  // Each strip holds at least one row, so more strips than rows means a damaged table. The height
  // must be known by now.
  if (dir->strip_count < 1 || dir->strip_count > dir->height) tiff_fail(dir, "Invalid TIFF file");
  dir->strip_offsets = tiff_read_array(dir, array, dir->strip_count, stream);
}

}  // namespace

void tiff_reset(tiff_directory* dir) {
  dir->byte_order = 0;
  dir->width = dir->height = 0;
  // TIFF has no default for this tag; tiff_check_directory refuses the value if no entry replaces
  // it.
  dir->photometric = 0xFFFFFFFF;
  dir->strip_count = 0;
  tiff_release(dir);
  // The values TIFF gives these tags when a file leaves them out: one sample
  // of one bit, and the whole image in one strip.
  dir->bits_per_sample = 1;
  dir->samples_per_pixel = 1;
  // Dividing a row index by this gives strip 0: row 500 is row 500 of the first strip.
  dir->rows_per_strip = 0xFFFFFFFF;
  dir->lsb_first = false;
}

// Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
void tiff_release(tiff_directory* dir) { std::vector<uint32_t>().swap(dir->strip_offsets); }

void tiff_parse_directory(tiff_directory* dir, std::FILE* stream) {
  uint8_t header[8];
  tiff_read(dir, header, sizeof header, stream);
  if (std::memcmp(header, "MM\0\x2A", 4) == 0) dir->byte_order = 'M';
  else if (std::memcmp(header, "II\x2A\0", 4) == 0) dir->byte_order = 'I';
  else tiff_fail(dir, "Not a TIFF file");

  const uint32_t first = tiff_get32(dir, header + 4);
  if (first < 8 || first > TIFF_MAX_OFFSET) tiff_fail(dir, "Invalid TIFF file");
  tiff_seek(dir, first, stream);
  uint8_t number[4];
  tiff_read(dir, number, 2, stream);
  const uint32_t entry_count = tiff_get16(dir, number);

  tiff_array bits_array, strips_array;
  bool warned_metadata = false, warned_tag = false;
  for (uint32_t n = 0; n < entry_count; ++n) {
    uint8_t raw[12];
    tiff_read(dir, raw, sizeof raw, stream);
    tiff_entry entry{tiff_get16(dir, raw), tiff_get16(dir, raw + 2), tiff_get32(dir, raw + 4), {}};
    std::memcpy(entry.field, raw + 8, 4);
    if (entry.count == 0) tiff_fail(dir, "Unsupported data format in TIFF file");
    const uint32_t value = tiff_single_value(dir, entry);

    switch (entry.tag) {
      case 254:  // NewSubfileType: a full-resolution image or a page
        if (entry.count != 1 || (value != 0 && value != 2)) tiff_fail(dir, "Unsupported data format in TIFF file");
        break;
      case 256:
      case 257:
      case 262:
      case 277:
      case 278: {
        if (entry.count != 1) tiff_fail(dir, "Unsupported data format in TIFF file");
        uint32_t* target = entry.tag == 256   ? &dir->width
                           : entry.tag == 257 ? &dir->height
                           : entry.tag == 262 ? &dir->photometric
                           : entry.tag == 277 ? &dir->samples_per_pixel
                                              : &dir->rows_per_strip;
        *target = value;
        break;
      }
      case 258:  // BitsPerSample
        if (entry.count == 1) dir->bits_per_sample = value;
        else tiff_remember(&bits_array, entry);
        break;
      case 259:  // Compression
        if (!tiff_is_one(dir, entry)) tiff_fail(dir, "Unsupported compression in TIFF file");
        break;
      case 273:  // StripOffsets
        dir->strip_count = entry.count;
        if (entry.count == 1) {
          if (!dir->strip_offsets.empty()) tiff_fail(dir, "Invalid TIFF file");
          dir->strip_offsets.assign(1, value);
        } else {
          tiff_remember(&strips_array, entry);
        }
        break;
      case 266:  // FillOrder: 1 and 2 are the only values; another is a damaged directory
        if (entry.count != 1 || (value != 1 && value != 2)) tiff_fail(dir, "Invalid TIFF file");
        dir->lsb_first = value == 2;
        break;
      case 274:  // Orientation: the image is read as stored whatever it says
        if (!tiff_is_one(dir, entry)) dir->on_warning(dir->context, "Non-default TIFF image orientation");
        break;
      case 284:  // PlanarConfiguration
      case 317:  // Predictor
        if (!tiff_is_one(dir, entry)) tiff_fail(dir, "Unsupported data format in TIFF file");
        break;
      case 269:
      case 270:
      case 271:
      case 272:
      case 279:
      case 280:
      case 281:
      case 282:
      case 283:
      case 285:
      case 286:
      case 287:
      case 296:
      case 297:
      case 305:
      case 306:
      case 315:
      case 316: break;
      case 700:
      case 33723:
      case 34665:
      case 34853:
      case 40965:
      case 50341:
        if (!warned_metadata) dir->on_warning(dir->context, "Unrecognized EXIF/IPTC/XMP metadata in TIFF file");
        warned_metadata = true;
        break;
      default:
        if (!warned_tag) dir->on_warning(dir->context, "Unrecognized tag(s) in TIFF file");
        warned_tag = true;
        break;
    }
  }

  // Only the first image is decoded; further directories are never visited,
  // so a directory chain that loops costs nothing.
  tiff_read(dir, number, 4, stream);
  if (tiff_get32(dir, number) != 0) dir->on_warning(dir->context, "Selected first image from multi-image TIFF file");

  if (bits_array.present) tiff_read_bits_per_sample(dir, bits_array, stream);
  if (strips_array.present) tiff_read_strip_offsets(dir, strips_array, stream);
}

void tiff_check_directory(const tiff_directory* dir) {
  if (dir->width == 0 || dir->height == 0 || dir->bits_per_sample == 0 || dir->samples_per_pixel == 0)
    tiff_fail(dir, "Invalid TIFF dimensions");
  // tiff_fetch_row divides by rows_per_strip, so zero must be stopped here.
  if (dir->strip_offsets.empty() || dir->rows_per_strip == 0) tiff_fail(dir, "Invalid TIFF strip info");
  if (dir->photometric > 2) tiff_fail(dir, "Unknown photometric interpretation");
}

void tiff_fetch_row(const tiff_directory* dir, uint8_t* row, uint32_t row_index, std::FILE* stream) {
  // Rounds up to whole bytes: 8 bits take 1 byte, 12 bits take 2.
  const uint64_t sample_size = (uint64_t{dir->bits_per_sample} + 7) / 8;
  const uint64_t row_size = uint64_t{dir->width} * dir->samples_per_pixel * sample_size;

  const uint32_t strip = row_index / dir->rows_per_strip;
  if (strip >= dir->strip_count || strip >= dir->strip_offsets.size()) tiff_fail(dir, "Invalid TIFF file");
  // With 16 rows per strip, row 35 is row 3 of strip 2, so it starts 3 * row_size past that
  // strip's offset.
  const uint64_t start = dir->strip_offsets[strip] + (row_index % dir->rows_per_strip) * row_size;
  if (start == 0 || start > TIFF_MAX_OFFSET) tiff_fail(dir, "Invalid TIFF file");
  // Inverting is defined for samples of one byte only.
  if (dir->photometric == 0 && sample_size > 1) tiff_fail(dir, "Unsupported data format in TIFF file");

  // Rows are read in file order; seek only where the next row does not
  // follow the previous one.
  const long here = std::ftell(stream);
  if (here < 0 || static_cast<uint64_t>(here) != start) tiff_seek(dir, start, stream);
  if (std::fread(row, 1, row_size, stream) != row_size) {
    // Clears what a short read left behind before the error handler takes control.
    std::memset(row, 0, row_size);
    tiff_fail(dir, "Error reading TIFF file");
  }

  if (dir->lsb_first) {
    for (uint64_t i = 0; i < row_size; ++i) {
      uint8_t b = row[i];
      // Reverses the bits by swapping nibbles, then pairs, then neighbours: 0x01 becomes 0x10,
      // 0x40 and finally 0x80.
      b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
      b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
      row[i] = static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
    }
  }
  if (dir->photometric == 0) {  // WhiteIsZero
    // The one-byte check above keeps the shift at 8 or less. For 8 bits maxval is 255, so a stored
    // 200 becomes 55.
    const uint32_t maxval = (uint32_t{1} << dir->bits_per_sample) - 1;
    for (uint64_t i = 0; i < row_size; ++i) row[i] = static_cast<uint8_t>(maxval - row[i]);
  }
}
