/*
 * Builds small images inside a libpng info, runs a reduction on them and checks what it leaves
 * behind. reduce_build turns a reduce_spec into header, rows and chunks, and reduce_describe
 * prints an info as one line for exact comparison. reduce_write_png copies an info into a fresh
 * write structure, so that reduce_pixel_difference can decode and compare the image from before
 * and after. reduce_run_cases ties these steps together for a table of cases.
 */
#include "support/reduce_fixture.h"

#include <cstring>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "engine/trap.h"
#include "import/imgport.h"
#include "support/pixels.h"

namespace {

void throw_error(png_structp, png_const_charp message) { trsf_throw(message); }

// The error pointer given at creation is the caller's list of warnings; when it is null, warnings
// are dropped.
void collect_warning(png_structp png_ptr, png_const_charp message) {
  auto* warnings = static_cast<std::vector<std::string>*>(png_get_error_ptr(png_ptr));
  if (warnings != nullptr) warnings->push_back(message);
}

void append_bytes(png_structp png_ptr, png_bytep data, size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png_ptr))->append(reinterpret_cast<const char*>(data), length);
}

void no_flush(png_structp) {}

// Owns the write structure and its info, so that both are released on every way out of
// reduce_write_png, an exception included.
struct write_structs {
  png_structp png_ptr;
  png_infop info_ptr;
  explicit write_structs(std::vector<std::string>* warnings) {
    png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, warnings, throw_error, collect_warning);
    info_ptr = png_create_info_struct(png_ptr);
  }
  ~write_structs() { png_destroy_write_struct(&png_ptr, &info_ptr); }
};

}  // namespace

void reduce_set_image(test_png_reader& reader, uint32_t width, uint32_t height, int bit_depth, int color_type,
                      const std::vector<std::string>& rows) {
  png_set_IHDR(reader.png_ptr, reader.info_ptr, width, height, bit_depth, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // The header has to be set before this point, because the row size used below is computed from
  // it.
  png_bytepp image = imgport_alloc_rows(reader.png_ptr, reader.info_ptr);
  const size_t rowbytes = png_get_rowbytes(reader.png_ptr, reader.info_ptr);
  // Copies no more than a row holds: at width 3 in 8-bit grey, a 5-byte string loses its last 2
  // bytes. Strings beyond the height are ignored.
  for (uint32_t y = 0; y < height && y < rows.size(); ++y)
    std::memcpy(image[y], rows[y].data(), rows[y].size() < rowbytes ? rows[y].size() : rowbytes);
}

void reduce_read_png(test_png_reader& reader, const std::string& bytes) {
  // The stream need only last for this call, since png_read_png reads up to the end of the image
  // file before it returns. The reader must not be asked to read more afterwards.
  memory_stream stream(bytes);
  png_init_io(reader.png_ptr, stream.file);
  png_read_png(reader.png_ptr, reader.info_ptr, PNG_TRANSFORM_IDENTITY, nullptr);
}

std::string reduce_write_png(png_structp png_ptr, png_infop info_ptr, std::vector<std::string>* warnings) {
  std::string out;
  write_structs w(warnings);
  png_set_write_fn(w.png_ptr, &out, append_bytes, no_flush);
  // Out-of-range indices in a fixture's input are meant; report, not fail.
  png_set_benign_errors(w.png_ptr, 1);

  png_uint_32 width = 0, height = 0;
  int bit_depth = 0, color_type = 0, interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png_ptr, info_ptr, &width, &height, &bit_depth, &color_type, &interlace, &compression, &filter);
  // The header goes in first, as libpng checks several of the chunks set below against it.
  png_set_IHDR(w.png_ptr, w.info_ptr, width, height, bit_depth, color_type, interlace, compression, filter);

  png_colorp palette = nullptr;
  int num_palette = 0;
  // A grey image may still carry the suggested PLTE (and hIST) of the
  // truecolour image it was; PNG has no place for them there.
  if (!png_get_PLTE(png_ptr, info_ptr, &palette, &num_palette) || !(color_type & PNG_COLOR_MASK_COLOR)) num_palette = 0;
  if (num_palette > 0) png_set_PLTE(w.png_ptr, w.info_ptr, palette, num_palette);
  png_bytep trans_alpha = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  // A palette image has a list of alpha values, the other types a single transparent colour. Only
  // the form that fits the current colour type is passed on.
  if (png_get_tRNS(png_ptr, info_ptr, &trans_alpha, &num_trans, &trans_color) & PNG_INFO_tRNS)
    png_set_tRNS(w.png_ptr, w.info_ptr, color_type == PNG_COLOR_TYPE_PALETTE ? trans_alpha : nullptr, num_trans,
                 color_type == PNG_COLOR_TYPE_PALETTE ? nullptr : trans_color);
  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background)) png_set_bKGD(w.png_ptr, w.info_ptr, background);
  png_color_8p sig_bit = nullptr;
  if (png_get_sBIT(png_ptr, info_ptr, &sig_bit)) png_set_sBIT(w.png_ptr, w.info_ptr, sig_bit);
  png_uint_16p hist = nullptr;
  // A histogram counts uses of palette entries, so it is left out whenever the palette is. PLTE
  // must already be set here, because png_set_hIST refuses a histogram without one.
  if (png_get_hIST(png_ptr, info_ptr, &hist) && num_palette > 0) png_set_hIST(w.png_ptr, w.info_ptr, hist);

  // Everything that belongs ahead of the image data must be set by now. png_write_image takes
  // full-size rows and runs the interlace passes itself when the header asks for them.
  png_write_info(w.png_ptr, w.info_ptr);
  png_write_image(w.png_ptr, png_get_rows(png_ptr, info_ptr));
  png_write_end(w.png_ptr, nullptr);
  return out;
}

// Stops at the first differing sample. A file that does not decode is reported as a difference as
// well, so an empty result means that both were decoded and match.
std::string reduce_pixel_difference(const std::string& before, const std::string& after) {
  rgba_image a, b;
  std::string error;
  if (!decode_png(before, &a, &error)) return "input does not decode: " + error;
  if (!decode_png(after, &b, &error)) return "output does not decode: " + error;
  if (a.width != b.width || a.height != b.height) return "image size differs";
  for (size_t i = 0; i < a.samples.size(); ++i) {
    if (a.samples[i] == b.samples[i]) continue;
    std::ostringstream text;
    // There are four samples to a pixel: at width 3, sample 22 belongs to pixel 5, which is (2,
    // 1), channel 2.
    const size_t pixel = i / 4;
    text << "pixel (" << pixel % a.width << ", " << pixel / a.width << ") channel " << i % 4 << ": " << a.samples[i]
         << " became " << b.samples[i];
    return text.str();
  }
  return "";
}

// The length comes from the row size stored in the info, so a reduction that changes the format
// must keep that value in step with the header.
std::string reduce_row(png_structp png_ptr, png_infop info_ptr, uint32_t y) {
  return std::string(reinterpret_cast<const char*>(png_get_rows(png_ptr, info_ptr)[y]),
                     png_get_rowbytes(png_ptr, info_ptr));
}

// --- crafted cases ---------------------------------------------------------

reduce_spec& reduce_spec::trns_gray(png_uint_16 gray) {
  has_trans_color = true;
  trans_color = png_color_16{};
  trans_color.gray = gray;
  return *this;
}

reduce_spec& reduce_spec::trns_rgb(png_uint_16 red, png_uint_16 green, png_uint_16 blue) {
  has_trans_color = true;
  // The members run index, red, green, blue, gray; the two that do not apply stay zero.
  trans_color = png_color_16{0, red, green, blue, 0};
  return *this;
}

reduce_spec& reduce_spec::bkgd_index(png_byte index) {
  has_background = true;
  background = png_color_16{index, 0, 0, 0, 0};
  return *this;
}

reduce_spec& reduce_spec::bkgd_gray(png_uint_16 gray) {
  has_background = true;
  background = png_color_16{0, gray, gray, gray, gray};
  return *this;
}

reduce_spec& reduce_spec::bkgd_rgb(png_uint_16 red, png_uint_16 green, png_uint_16 blue) {
  has_background = true;
  background = png_color_16{0, red, green, blue, 0};
  return *this;
}

reduce_spec& reduce_spec::sbit(png_byte red, png_byte green, png_byte blue, png_byte gray, png_byte alpha_bits) {
  has_sig_bit = true;
  // The values follow the member order of png_color_8, with grey fourth and alpha last, whatever
  // the colour type.
  sig_bit = png_color_8{red, green, blue, gray, alpha_bits};
  return *this;
}

// Spaces are removed before the digits are paired, so they may stand anywhere: "12 3 4" gives the
// bytes 0x12 and 0x34. An odd number of digits throws, as the last one would have no partner.
std::string from_hex(const std::string& hex) {
  std::string bytes, digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  if (digits.size() % 2 != 0) throw std::invalid_argument("odd hex string: " + hex);
  for (size_t i = 0; i < digits.size(); i += 2) bytes += char(std::stoi(digits.substr(i, 2), nullptr, 16));
  return bytes;
}

void reduce_build(test_png_reader& reader, const reduce_spec& spec) {
  std::vector<std::string> rows;
  for (const std::string& row : spec.rows) rows.push_back(from_hex(row));
  // Header first, then palette, then the rest: libpng limits the palette by the header, and
  // accepts a histogram only once a palette is there.
  reduce_set_image(reader, spec.width, spec.height, spec.bit_depth, spec.color_type, rows);
  png_structp png_ptr = reader.png_ptr;
  png_infop info_ptr = reader.info_ptr;
  if (!spec.palette.empty()) {
    const std::string bytes = from_hex(spec.palette);
    // Three bytes make one entry, so "ff0000 00ff00" gives two. Bytes of an incomplete last entry
    // are dropped.
    std::vector<png_color> palette(bytes.size() / 3);
    std::memcpy(palette.data(), bytes.data(), palette.size() * 3);
    png_set_PLTE(png_ptr, info_ptr, palette.data(), int(palette.size()));
  }
  if (!spec.alpha.empty()) {
    const std::string bytes = from_hex(spec.alpha);
    // libpng keeps its own copy of these values, so the local buffer may go out of scope.
    png_set_tRNS(png_ptr, info_ptr, reinterpret_cast<png_const_bytep>(bytes.data()), int(bytes.size()), nullptr);
  }
  if (spec.has_trans_color) png_set_tRNS(png_ptr, info_ptr, nullptr, 0, &spec.trans_color);
  if (spec.has_background) png_set_bKGD(png_ptr, info_ptr, &spec.background);
  if (spec.has_sig_bit) png_set_sBIT(png_ptr, info_ptr, &spec.sig_bit);
  // libpng reads one count per palette entry without being told the length, so `hist` must be at
  // least as long as the palette.
  if (!spec.hist.empty()) png_set_hIST(png_ptr, info_ptr, spec.hist.data());
}

namespace {

std::string hex_of(const uint8_t* bytes, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

// Palette images have the colour bit set too, so callers must deal with them before calling this.
std::string color_text(int color_type, const png_color_16& color) {
  std::ostringstream text;
  if (color_type & PNG_COLOR_MASK_COLOR) text << "rgb:" << color.red << "," << color.green << "," << color.blue;
  else text << "gray:" << color.gray;
  return text.str();
}

}  // namespace

std::string reduce_describe(png_structp png_ptr, png_infop info_ptr) {
  const int color_type = png_get_color_type(png_ptr, info_ptr);
  std::ostringstream text;
  text << int(png_get_bit_depth(png_ptr, info_ptr)) << "/" << color_type;
  png_colorp palette = nullptr;
  int num_palette = 0;
  // Printed for any colour type, so a palette still attached to a grey image shows up here
  // although reduce_write_png leaves it out.
  if (png_get_PLTE(png_ptr, info_ptr, &palette, &num_palette)) {
    text << " PLTE=";
    for (int i = 0; i < num_palette; ++i)
      text << (i ? "," : "") << hex_of(reinterpret_cast<const uint8_t*>(&palette[i]), 3);
  }
  png_bytep trans_alpha = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png_ptr, info_ptr, &trans_alpha, &num_trans, &trans_color) & PNG_INFO_tRNS) {
    text << " tRNS=";
    if (color_type == PNG_COLOR_TYPE_PALETTE) text << hex_of(trans_alpha, size_t(num_trans));
    else text << color_text(color_type, *trans_color);
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background)) {
    text << " bKGD=";
    if (color_type == PNG_COLOR_TYPE_PALETTE) text << "index:" << int(background->index);
    else text << color_text(color_type, *background);
  }
  png_color_8p sig_bit = nullptr;
  if (png_get_sBIT(png_ptr, info_ptr, &sig_bit))
    text << " sBIT=" << int(sig_bit->red) << "," << int(sig_bit->green) << "," << int(sig_bit->blue) << ","
         << int(sig_bit->gray) << "," << int(sig_bit->alpha);
  png_uint_16p hist = nullptr;
  if (png_get_hIST(png_ptr, info_ptr, &hist)) {
    text << " hIST=";
    // Uses the palette's length, which stays 0 when there is no PLTE; the list is then empty.
    for (int i = 0; i < num_palette; ++i) text << (i ? "," : "") << hist[i];
  }
  text << " rows=";
  const uint32_t height = png_get_image_height(png_ptr, info_ptr);
  // Rows are separated by slashes: two rows of two 8-bit indices, 0 1 and 1 0, print as 0001/0100.
  for (uint32_t y = 0; y < height; ++y) {
    const std::string row = reduce_row(png_ptr, info_ptr, y);
    text << (y ? "/" : "") << hex_of(reinterpret_cast<const uint8_t*>(row.data()), row.size());
  }
  return text.str();
}

void reduce_run_cases(const std::vector<reduce_case>& cases, reduce_function reduce) {
  for (const reduce_case& c : cases) {
    // Adds the case's name to each failure reported in this round of the loop.
    SCOPED_TRACE(c.name);
    test_png_reader reader;
    reduce_build(reader, c.image);
    // The input must be written before `reduce` runs, because the reduction changes the info in
    // place. Warnings about the input are collected but not judged, while the output must cause
    // none.
    std::vector<std::string> write_warnings;
    const std::string before =
        c.writable_input ? reduce_write_png(reader.png_ptr, reader.info_ptr, &write_warnings) : "";
    EXPECT_EQ(c.result, reduce(reader.png_ptr, reader.info_ptr, c.allowed));
    EXPECT_EQ(c.after, reduce_describe(reader.png_ptr, reader.info_ptr));
    EXPECT_EQ(c.warnings, reader.warnings);
    std::vector<std::string> output_warnings;
    const std::string after = reduce_write_png(reader.png_ptr, reader.info_ptr, &output_warnings);
    // The streamed message is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(output_warnings.empty()) << output_warnings.front();
    if (c.writable_input) {
      EXPECT_EQ("", reduce_pixel_difference(before, after));
    }
  }
}
