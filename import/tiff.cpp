#include <cstring>
#include <string>
#include <utility>

#include "import/imgport.h"
#include "import/tiff_directory.h"
#include "import/tiff_fill.h"
#include "import/tiff_lib.h"

namespace {

struct tiff_call {
  png_structp png_ptr;
  int extra_images;
  bool deciding;  // the directory is being judged: a refusal is not final yet
};

// Why the simple reader cannot take a file, before anything is decoded.
struct tiff_refusal {
  std::string message;
};

void tiff_raise(void* context, const char* message) {
  auto* call = static_cast<tiff_call*>(context);
  if (call->deciding) throw tiff_refusal{message};
  png_error(call->png_ptr, message);
}

// Refusals for layouts that libtiff decodes: compressions, planes, tiles
// (which have no strip table), palettes and other colour spaces, depths,
// sample counts. Damaged files keep the simple reader's message.
bool tiff_is_layout_refusal(const std::string& refusal) {
  static const char* const layouts[] = {"Unsupported compression in TIFF file", "Unsupported data format in TIFF file",
                                        "Unknown photometric interpretation",   "Invalid TIFF strip info",
                                        "Unsupported TIFF color space",         "Unsupported TIFF sample depth"};
  for (const char* layout : layouts)
    if (refusal == layout) return true;
  return false;
}

// The directory's warnings are not shown; only a further image matters, and
// it reaches the engine through the image count.
void tiff_note(void* context, const char* message) {
  if (std::strstr(message, "multi-image") != nullptr) ++static_cast<tiff_call*>(context)->extra_images;
}

// The strip table goes with the directory on every way out.
struct tiff_directory_guard {
  tiff_directory dir;
  ~tiff_directory_guard() { tiff_release(&dir); }
};

// PNG samples are big-endian.
void tiff_convert_row(const tiff_directory& dir, png_bytep row) {
  if (dir.bits_per_sample != 16 || dir.byte_order != 'I') return;
  const size_t samples = size_t{dir.width} * dir.samples_per_pixel;
  for (size_t i = 0; i < samples; ++i) std::swap(row[2 * i], row[2 * i + 1]);
}

// BigTIFF has the header of TIFF with 43 in place of 42, and 64-bit offsets
// throughout; libtiff reads it. The stream's position is kept.
bool tiff_is_big(std::FILE* stream) {
  const long here = std::ftell(stream);
  unsigned char magic[4];
  const bool big = std::fread(magic, 1, sizeof magic, stream) == sizeof magic &&
                   (std::memcmp(magic, "MM\0\x2B", 4) == 0 || std::memcmp(magic, "II\x2B\0", 4) == 0);
  if (here >= 0) std::fseek(stream, here, SEEK_SET);
  return big;
}

}  // namespace

int imgport_read_tiff(png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
  tiff_call call{png_ptr, 0, true};
  tiff_directory_guard guard{};
  tiff_directory& dir = guard.dir;
  dir.on_error = tiff_raise;
  dir.on_warning = tiff_note;
  dir.context = &call;
  tiff_reset(&dir);
  if (tiff_is_big(stream)) return tiff_lib_read(png_ptr, info_ptr, stream, nullptr);

  std::string refusal;
  try {
    tiff_parse_directory(&dir, stream);
    tiff_check_directory(&dir);
    if (dir.samples_per_pixel > 4) tiff_raise(&call, "Unsupported TIFF color space");
    if (dir.bits_per_sample > 16) tiff_raise(&call, "Unsupported TIFF sample depth");
    // Refused before the rows exist: a file whose every row would fail is
    // not an image to recover.
    if (dir.photometric == 0 && dir.bits_per_sample > 8) tiff_raise(&call, "Unsupported data format in TIFF file");
  } catch (const tiff_refusal& refused) {
    refusal = refused.message;
  }
  call.deciding = false;
  if (!refusal.empty()) {
    if (!tiff_is_layout_refusal(refusal)) png_error(png_ptr, refusal.c_str());
    // Without a strip table only a tiled image can be read.
    if (refusal == "Invalid TIFF strip info" && !tiff_lib_probe(stream).tiled) png_error(png_ptr, refusal.c_str());
    return tiff_lib_read(png_ptr, info_ptr, stream, refusal.c_str());
  }
  // Layouts this reader would take but get wrong: samples of other depths
  // than 8 and 16 bits are packed, several to a byte or across bytes, and
  // premultiplied alpha needs converting.
  const uint32_t bits = dir.bits_per_sample;
  if ((bits != 8 && bits != 16) ||
      ((dir.samples_per_pixel == 2 || dir.samples_per_pixel == 4) && tiff_lib_probe(stream).associated_alpha))
    return tiff_lib_read(png_ptr, info_ptr, stream, nullptr);

  static const int color_types[] = {PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA, PNG_COLOR_TYPE_RGB,
                                    PNG_COLOR_TYPE_RGB_ALPHA};

  png_set_IHDR(png_ptr, info_ptr, dir.width, dir.height, static_cast<int>(bits), color_types[dir.samples_per_pixel - 1],
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  tiff_check_strips_fill(png_ptr, dir, stream, uint64_t{png_get_rowbytes(png_ptr, info_ptr)} * dir.height);
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr);

  for (png_uint_32 y = 0; y < dir.height; ++y) {
    tiff_fetch_row(&dir, rows[y], y, stream);
    tiff_convert_row(dir, rows[y]);
  }
  return 1 + call.extra_images;
}
