#include "import/tiff_lib.h"

#include <sys/types.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "engine/memory/file_memory.h"
#include "engine/read/reader_hooks.h"
#include "import/imgport.h"
#include "import/tiff_fill.h"
#include "import/tiff_lib_samples.h"

namespace {

// libtiff never allocates more than this in one piece for a file. Larger
// strips than this are not found in real files; damaged counts are.
constexpr tmsize_t TIFF_LIB_MAX_ALLOCATION = tmsize_t{1} << 30;

// What libtiff said about the file during one call. Its handlers only
// record; the messages are passed on between libtiff calls, so that no
// exception ever crosses libtiff's frames.
struct tiff_lib_call {
  std::FILE* stream;
  png_structp png_ptr;  // none while probing: nothing is passed on
  std::string error;    // the first error of the current libtiff call
  std::vector<std::string> pending;
  std::set<std::string> shown;  // kinds of warning already shown

  // Shows the warnings gathered so far as the engine's warnings. A damaged
  // strip can give a warning for every line, differing only in the numbers:
  // each kind is shown once.
  void flush() {
    for (const std::string& message : pending) {
      std::string kind;
      for (char c : message) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit || kind.empty() || kind.back() != '#') kind += digit ? '#' : c;
      }
      if (png_ptr != nullptr && shown.insert(kind).second) png_warning(png_ptr, message.c_str());
    }
    pending.clear();
  }
};

__attribute__((format(printf, 2, 0))) std::string tiff_lib_format(const char* module, const char* format,
                                                                  va_list args) {
  char text[512];
  std::vsnprintf(text, sizeof text, format, args);
  if (module == nullptr || *module == '\0') return text;
  return std::string(module) + ": " + text;
}

__attribute__((format(printf, 4, 0))) int tiff_lib_on_error(TIFF*, void* user, const char* module, const char* format,
                                                            va_list args) {
  auto* call = static_cast<tiff_lib_call*>(user);
  if (call->error.empty()) call->error = tiff_lib_format(module, format, args);
  return 1;
}

// libtiff's warnings that say nothing is wrong with the image: they are
// not shown and do not make the file damaged. Private and unknown tags are
// common in real files and carry nothing a PNG holds; like the simple
// reader, say nothing about them. Old-style LZW is a variant libtiff
// decodes in full; so is old-style JPEG, of which libtiff says it is
// deprecated whenever it decodes one. A directory whose tags are out of
// order is read whole all the same, and a missing BitsPerSample or
// SamplesPerPixel of an old-style JPEG takes the one value its JPEG data can
// have (TIFF gives both tags a default).
bool tiff_lib_is_note(const std::string& message) {
  static const char* const notes[] = {
      "Unknown field with tag",
      "Old-style LZW codes",
      "Deprecated and troublesome old-style JPEG",
      "tags are not sorted in ascending order",
      "BitsPerSample tag is missing, assuming 8 bits per sample",
      "SamplesPerPixel tag is missing, applying correct SamplesPerPixel value of 3",
      "SamplesPerPixel tag is missing, assuming correct SamplesPerPixel value is 3",
  };
  for (const char* note : notes)
    if (message.find(note) != std::string::npos) return true;
  return false;
}

__attribute__((format(printf, 4, 0))) int tiff_lib_on_warning(TIFF*, void* user, const char* module, const char* format,
                                                              va_list args) {
  auto* call = static_cast<tiff_lib_call*>(user);
  std::string message = tiff_lib_format(module, format, args);
  if (!tiff_lib_is_note(message)) call->pending.push_back(std::move(message));
  return 1;
}

// libtiff's process-wide handlers print on the console; every message is
// routed through the handlers of each open file instead.
void tiff_lib_silence_globals() {
  static std::once_flag once;
  std::call_once(once, [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
  });
}

tmsize_t tiff_lib_read_proc(thandle_t user, void* buf, tmsize_t size) {
  if (size <= 0) return 0;
  std::FILE* stream = static_cast<tiff_lib_call*>(user)->stream;
  return static_cast<tmsize_t>(std::fread(buf, 1, static_cast<size_t>(size), stream));
}

tmsize_t tiff_lib_write_proc(thandle_t, void*, tmsize_t) { return -1; }

toff_t tiff_lib_seek_proc(thandle_t user, toff_t offset, int whence) {
  std::FILE* stream = static_cast<tiff_lib_call*>(user)->stream;
  if (whence == SEEK_SET && offset > static_cast<toff_t>(INT64_MAX)) return static_cast<toff_t>(-1);
  if (fseeko(stream, static_cast<off_t>(offset), whence) != 0) return static_cast<toff_t>(-1);
  const off_t here = ftello(stream);
  return here < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(here);
}

int tiff_lib_close_proc(thandle_t) { return 0; }  // the stream belongs to the engine

toff_t tiff_lib_size_proc(thandle_t user) {
  std::FILE* stream = static_cast<tiff_lib_call*>(user)->stream;
  const off_t here = ftello(stream);
  if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return 0;
  const off_t size = ftello(stream);
  fseeko(stream, here, SEEK_SET);
  return size < 0 ? 0 : static_cast<toff_t>(size);
}

int tiff_lib_map_proc(thandle_t, void**, toff_t*) { return 0; }
void tiff_lib_unmap_proc(thandle_t, void*, toff_t) {}

struct tiff_lib_closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};
using tiff_lib_handle = std::unique_ptr<TIFF, tiff_lib_closer>;

tiff_lib_handle tiff_lib_open(tiff_lib_call* call) {
  tiff_lib_silence_globals();
  if (std::fseek(call->stream, 0, SEEK_SET) != 0) return nullptr;
  std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(), TIFFOpenOptionsFree);
  if (!options) return nullptr;
  TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), TIFF_LIB_MAX_ALLOCATION);
  TIFFOpenOptionsSetErrorHandlerExtR(options.get(), tiff_lib_on_error, call);
  TIFFOpenOptionsSetWarningHandlerExtR(options.get(), tiff_lib_on_warning, call);
  // "m": no memory mapping; the stream may be any stdio stream.
  return tiff_lib_handle(TIFFClientOpenExt("TIFF file", "rm", call, tiff_lib_read_proc, tiff_lib_write_proc,
                                           tiff_lib_seek_proc, tiff_lib_close_proc, tiff_lib_size_proc,
                                           tiff_lib_map_proc, tiff_lib_unmap_proc, options.get()));
}

std::string tiff_lib_color_space_name(uint16_t photometric) {
  switch (photometric) {
    case PHOTOMETRIC_MASK: return "transparency mask";
    case PHOTOMETRIC_SEPARATED: return "CMYK";
    case PHOTOMETRIC_YCBCR: return "YCbCr";
    case PHOTOMETRIC_CIELAB: return "CIE L*a*b*";
    case PHOTOMETRIC_ICCLAB: return "ICC L*a*b*";
    case PHOTOMETRIC_ITULAB: return "ITU L*a*b*";
    case PHOTOMETRIC_CFA: return "colour filter array";
    case PHOTOMETRIC_LOGL: return "LogL";
    case PHOTOMETRIC_LOGLUV: return "LogLuv";
    default: return "photometric interpretation " + std::to_string(photometric);
  }
}

// Reads the directory's facts into a layout, or returns the message under
// which the file is refused. May switch JPEG-compressed YCbCr to decode as
// RGB, which is what its compression produces.
std::string tiff_lib_layout_of(TIFF* tif, tiff_lib_layout* layout) {
  tiff_lib_layout& l = *layout;
  uint16_t compression = COMPRESSION_NONE, sample_format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
  uint16_t photometric = 0;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (!TIFFIsCODECConfigured(compression))
    return "Unsupported compression in TIFF file (scheme " + std::to_string(compression) + ")";
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &l.width) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &l.height) ||
      l.width == 0 || l.height == 0)
    return "Invalid TIFF dimensions";
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &sample_format);
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric)) return "Unknown photometric interpretation";

  switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_PALETTE: l.channels = 1; break;
    case PHOTOMETRIC_RGB: l.channels = 3; break;
    case PHOTOMETRIC_YCBCR:
      if ((compression != COMPRESSION_JPEG && compression != COMPRESSION_OJPEG) || planar == PLANARCONFIG_SEPARATE)
        return "Unsupported TIFF color space: YCbCr";
      // JPEG holds YCbCr; its decoder turns it into RGB, and those are the
      // pixels the file shows. Old-style JPEG's decoder leaves the YCbCr
      // samples as TIFF stores them, subsampled; libtiff's RGBA reading
      // turns them into RGB.
      if (compression == COMPRESSION_OJPEG) l.rgba_reading = true;
      else if (!TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB))
        return "Unsupported TIFF color space: YCbCr";
      l.channels = 3;
      break;
    default: return "Unsupported TIFF color space: " + tiff_lib_color_space_name(photometric);
  }
  if (sample_format == SAMPLEFORMAT_IEEEFP || sample_format == SAMPLEFORMAT_COMPLEXIEEEFP)
    return "Unsupported TIFF sample format: floating point";
  if (sample_format == SAMPLEFORMAT_INT || sample_format == SAMPLEFORMAT_COMPLEXINT)
    return "Unsupported TIFF sample format: signed integer";
  if (sample_format != SAMPLEFORMAT_UINT && sample_format != SAMPLEFORMAT_VOID)
    return "Unsupported TIFF sample format " + std::to_string(sample_format);
  if (l.bits < 1 || l.bits > 16) return "Unsupported TIFF sample depth: " + std::to_string(l.bits) + " bits";

  if (l.samples > 4) return "Unsupported TIFF color space: " + std::to_string(l.samples) + " samples per pixel";
  if (l.samples != l.channels && l.samples != l.channels + 1)
    return "Unsupported TIFF color space: " + std::to_string(l.samples) + " samples per pixel for " +
           (photometric == PHOTOMETRIC_RGB       ? "RGB"
            : photometric == PHOTOMETRIC_PALETTE ? "palette"
                                                 : "grey");
  l.alpha = l.samples == l.channels + 1;
  if (l.rgba_reading && (l.alpha || l.bits != 8)) return "Unsupported TIFF color space: YCbCr";
  if (l.alpha) {
    uint16_t count = 0;
    uint16_t* kinds = nullptr;
    if (TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 && kinds[0] == EXTRASAMPLE_ASSOCALPHA)
      l.associated = true;
  }

  l.palette = photometric == PHOTOMETRIC_PALETTE;
  l.white_is_zero = photometric == PHOTOMETRIC_MINISWHITE;
  if (l.palette) {
    if (l.bits > 8) return "Unsupported TIFF sample depth: " + std::to_string(l.bits) + "-bit palette indices";
    if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &l.map[0], &l.map[1], &l.map[2]))
      return "Palette TIFF file without a color map";
  }
  if (l.associated && l.bits != 8 && l.bits != 16)
    return "Unsupported TIFF sample depth: associated alpha at " + std::to_string(l.bits) + " bits";
  l.tiled = TIFFIsTiled(tif) != 0;
  if (planar != PLANARCONFIG_CONTIG && planar != PLANARCONFIG_SEPARATE) return "Invalid TIFF planar configuration";
  l.separate = planar == PLANARCONFIG_SEPARATE && l.samples > 1;
  tiff_lib_choose_output(&l);
  return "";
}

// Decodes every strip or tile into the rows. Returns false at the first
// failing one, leaving the rest zero.
bool tiff_lib_decode(TIFF* tif, const tiff_lib_layout& l, png_bytepp rows, tiff_lib_call* call) {
  const uint16_t planes = l.separate ? l.samples : 1;
  const uint16_t per_plane = planes > 1 ? 1 : l.samples;
  if (!l.tiled) {
    const tmsize_t line = TIFFScanlineSize(tif);
    if (line <= 0 || static_cast<uint64_t>(line) < tiff_lib_packed_bytes(l.width, per_plane, l.bits)) return false;
    std::vector<uint8_t> buf(static_cast<size_t>(line));
    for (uint16_t p = 0; p < planes; ++p)
      for (uint32_t y = 0; y < l.height; ++y) {
        const bool ok = TIFFReadScanline(tif, buf.data(), y, p) >= 0;
        call->flush();
        if (!ok) return false;
        tiff_lib_place(l, buf.data(), rows[y], 0, l.width, p, per_plane);
      }
    return true;
  }
  uint32_t tile_width = 0, tile_height = 0;
  TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tile_width);
  TIFFGetField(tif, TIFFTAG_TILELENGTH, &tile_height);
  const tmsize_t tile_size = TIFFTileSize(tif), tile_row = TIFFTileRowSize(tif);
  if (tile_width == 0 || tile_height == 0 || tile_size <= 0 || tile_row <= 0 ||
      static_cast<uint64_t>(tile_row) < tiff_lib_packed_bytes(tile_width, per_plane, l.bits) ||
      static_cast<uint64_t>(tile_size) < static_cast<uint64_t>(tile_row) * tile_height)
    return false;
  std::vector<uint8_t> buf(static_cast<size_t>(tile_size));
  for (uint16_t p = 0; p < planes; ++p)
    for (uint32_t ty = 0; ty < l.height; ty += tile_height)
      for (uint32_t tx = 0; tx < l.width; tx += tile_width) {
        const bool ok = TIFFReadTile(tif, buf.data(), tx, ty, 0, p) >= 0;
        call->flush();
        if (!ok) return false;
        const uint32_t across = std::min(tile_width, l.width - tx);
        for (uint32_t r = 0; r < tile_height && ty + r < l.height; ++r)
          tiff_lib_place(l, buf.data() + size_t(r) * size_t(tile_row), rows[ty + r], tx, across, p, per_plane);
      }
  return true;
}

// Rows decoded at a time by the RGBA reading: a strip's or a row of tiles'.
uint32_t tiff_lib_rgba_chunk(TIFF* tif, const tiff_lib_layout& l) {
  uint32_t rows = l.height;
  if (l.tiled) TIFFGetField(tif, TIFFTAG_TILELENGTH, &rows);
  else TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows);
  return std::max<uint32_t>(1, std::min(rows, l.height));
}

// libtiff's RGBA reading, which converts YCbCr to RGB, into 8-bit RGB rows,
// a strip or a row of tiles at a time. Returns false at the first failure:
// what it had decoded of that chunk is kept, the rest stays zero.
bool tiff_lib_decode_rgba(TIFF* tif, const tiff_lib_layout& l, png_bytepp rows, tiff_lib_call* call) {
  char message[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageBegin(&img, tif, 1, message)) {
    call->flush();
    if (call->error.empty()) call->error = message;
    return false;
  }
  // The rows as stored, whatever the Orientation tag says, as everywhere else.
  img.req_orientation = img.orientation;
  const uint32_t chunk = tiff_lib_rgba_chunk(tif, l);
  std::vector<uint32_t> raster(size_t{l.width} * chunk);
  bool ok = true;
  for (uint32_t y = 0; ok && y < l.height; y += chunk) {
    const uint32_t n = std::min(chunk, l.height - y);
    std::fill(raster.begin(), raster.end(), 0);
    img.row_offset = static_cast<int>(y);
    ok = TIFFRGBAImageGet(&img, raster.data(), l.width, n) != 0;
    call->flush();
    for (uint32_t r = 0; r < n; ++r) {
      png_bytep row = rows[y + r];
      for (uint32_t x = 0; x < l.width; ++x) {
        const uint32_t p = raster[size_t{r} * l.width + x];
        row[3 * x] = static_cast<png_byte>(TIFFGetR(p));
        row[3 * x + 1] = static_cast<png_byte>(TIFFGetG(p));
        row[3 * x + 2] = static_cast<png_byte>(TIFFGetB(p));
      }
    }
  }
  TIFFRGBAImageEnd(&img);
  return ok;
}

uint64_t tiff_lib_buffer_bytes(TIFF* tif, const tiff_lib_layout& l) {
  if (l.rgba_reading) {
    // libtiff's strip or tile, and the pixels of a chunk as RGBA.
    const tmsize_t size = l.tiled ? TIFFTileSize(tif) : TIFFStripSize(tif);
    return (size > 0 ? static_cast<uint64_t>(size) : 0) + uint64_t{4} * l.width * tiff_lib_rgba_chunk(tif, l);
  }
  const tmsize_t size = l.tiled ? TIFFTileSize(tif) : TIFFScanlineSize(tif);
  return size > 0 ? static_cast<uint64_t>(size) : 0;
}

// A palette with alpha: the index and alpha pairs are decoded first, then
// stored as a PNG palette with tRNS when every index has one alpha, else as
// RGBA. Sets the final header (over the widest one, which libpng judged),
// the palette and the rows.
bool tiff_lib_decode_indexed(png_structp png_ptr, png_infop info_ptr, TIFF* tif, tiff_lib_layout* layout,
                             tiff_lib_call* call) {
  tiff_lib_layout& l = *layout;
  std::vector<uint8_t> pairs;
  try {
    pairs.resize(size_t{2} * l.width * l.height);
  } catch (const std::bad_alloc&) {
    png_error(png_ptr, "Out of memory");
  }
  std::vector<png_bytep> pair_rows(l.height);
  for (uint32_t y = 0; y < l.height; ++y) pair_rows[y] = pairs.data() + size_t{2} * l.width * y;
  const bool decoded = tiff_lib_decode(tif, l, pair_rows.data(), call);

  // Premultiplied colour is made straight pixel by pixel, in RGBA.
  std::vector<png_byte> trans;
  if (!l.associated && !l.map_expanded && tiff_lib_alpha_per_index(l, pair_rows, &trans)) {
    l.png_color_type = PNG_COLOR_TYPE_PALETTE;
    l.png_channels = 1;
    png_set_IHDR(png_ptr, info_ptr, l.width, l.height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    const std::vector<png_color> palette = tiff_lib_palette(l);
    png_set_PLTE(png_ptr, info_ptr, palette.data(), static_cast<int>(palette.size()));
    if (!trans.empty()) png_set_tRNS(png_ptr, info_ptr, trans.data(), static_cast<int>(trans.size()), nullptr);
  }
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr);
  for (uint32_t y = 0; y < l.height; ++y) tiff_lib_expand_indexed(l, pair_rows[y], rows[y]);
  return decoded;
}

}  // namespace

void tiff_lib_check_size(png_structp png_ptr, uint64_t image_bytes, uint64_t buffer_bytes) {
  // A strip or tile far larger than the whole image is a damaged directory.
  const uint64_t buffer_limit = std::max<uint64_t>(uint64_t{64} << 20, 4 * image_bytes);
  // The decoded image and libtiff's strip or tile buffer both come out of
  // the run's memory budget.
  const uint64_t limit = trsf_reader_budget_limit(png_ptr);
  if (buffer_bytes > buffer_limit || image_bytes > limit || buffer_bytes > limit - image_bytes)
    png_error(png_ptr, "Out of memory");
}

tiff_lib_facts tiff_lib_probe(std::FILE* stream) {
  tiff_lib_facts facts;
  const long here = std::ftell(stream);
  {
    tiff_lib_call call{stream, nullptr, {}, {}, {}};
    tiff_lib_handle tif = tiff_lib_open(&call);
    if (tif) {
      facts.tiled = TIFFIsTiled(tif.get()) != 0;
      uint16_t samples = 1, count = 0;
      uint16_t* kinds = nullptr;
      TIFFGetFieldDefaulted(tif.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
      facts.associated_alpha = (samples == 2 || samples == 4) &&
                               TIFFGetField(tif.get(), TIFFTAG_EXTRASAMPLES, &count, &kinds) && count > 0 &&
                               kinds[0] == EXTRASAMPLE_ASSOCALPHA;
    }
  }
  if (here >= 0) std::fseek(stream, here, SEEK_SET);
  return facts;
}

int tiff_lib_read(png_structp png_ptr, png_infop info_ptr, std::FILE* stream, const char* refusal) {
  tiff_lib_call call{stream, png_ptr, {}, {}, {}};
  tiff_lib_handle tif = tiff_lib_open(&call);
  if (!tif) {
    // Neither reader understands the directory: the simple reader's message
    // says what it found, and libtiff's warnings about it say no more.
    if (refusal != nullptr) png_error(png_ptr, refusal);
    png_error(png_ptr, call.error.empty() ? "Invalid TIFF file" : call.error.c_str());
  }
  call.flush();

  tiff_lib_layout layout;
  const std::string refused = tiff_lib_layout_of(tif.get(), &layout);
  if (!refused.empty()) png_error(png_ptr, refused.c_str());
  const int count = TIFFLastDirectory(tif.get()) ? 1 : 2;

  // libpng judges the header first, as for the simple reader's images.
  png_set_IHDR(png_ptr, info_ptr, layout.width, layout.height, layout.png_depth, layout.png_color_type,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const bool indexed_alpha = layout.palette && layout.alpha;
  // The index and alpha pairs of a palette with alpha take 2 bytes a pixel
  // beside the rows.
  const uint64_t pair_bytes = indexed_alpha ? uint64_t{2} * layout.width * layout.height : 0;
  const uint64_t buffer_bytes = tiff_lib_buffer_bytes(tif.get(), layout);
  tiff_lib_check_size(png_ptr, tiff_lib_image_bytes(layout) + pair_bytes, buffer_bytes);
  tiff_lib_check_fill(png_ptr, tif.get(), stream, tiff_lib_image_bytes(layout));
  // The strip or tile buffers and the pairs are leased beside the rows for
  // as long as the read lasts.
  trsf_budget_lease buffers;
  trsf_file* file = trsf_reader_file(png_ptr);
  if (file != nullptr && !trsf_lease_file_memory(*file, buffers, buffer_bytes + pair_bytes))
    png_error(png_ptr, "Out of memory");

  call.error.clear();
  bool decoded;
  png_bytepp rows;
  if (indexed_alpha) {
    decoded = tiff_lib_decode_indexed(png_ptr, info_ptr, tif.get(), &layout, &call);
    rows = png_get_rows(png_ptr, info_ptr);
  } else {
    if (layout.png_color_type == PNG_COLOR_TYPE_PALETTE) {
      const std::vector<png_color> palette = tiff_lib_palette(layout);
      png_set_PLTE(png_ptr, info_ptr, palette.data(), static_cast<int>(palette.size()));
    }
    rows = imgport_alloc_rows(png_ptr, info_ptr);
    decoded = layout.rgba_reading ? tiff_lib_decode_rgba(tif.get(), layout, rows, &call)
                                  : tiff_lib_decode(tif.get(), layout, rows, &call);
  }
  if (layout.associated && !tiff_lib_unassociate(layout, rows)) {
    // Not a recoverable image: no rows are left for the engine to keep.
    png_data_freer(png_ptr, info_ptr, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ROWS);
    png_free_data(png_ptr, info_ptr, PNG_FREE_ROWS, 0);
    png_error(png_ptr, "Associated alpha in TIFF file has no exact unassociated form");
  }
  if (!decoded) png_error(png_ptr, call.error.empty() ? "Error reading TIFF file" : call.error.c_str());
  return count;
}
