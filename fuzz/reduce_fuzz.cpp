// Builds a small image straight into libpng's info from the fuzz input
// (any colour type and depth, PLTE, tRNS, bKGD, sBIT, hIST, possibly at
// odds with each other or with the pixels, as an import reader might leave
// them), runs every allowed reduction, and aborts when an image that libpng
// could write cleanly before decodes to different pixels afterwards.
#include <png.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/trap.h"
#include "import/imgport.h"
#include "reduce/trsfreduc.h"
#include "tests/support/png_memory.h"

namespace {

// libpng requires that its error handler not return. Throwing unwinds through libpng to the
// nearest catch, so no setjmp is needed and the struct can still be destroyed after the catch.
void throw_error(png_structp, png_const_charp message) { trsf_throw(message); }
// Set REDUCE_FUZZ_VERBOSE to see what libpng complained about.
void note_warning(png_structp png_ptr, png_const_charp message) {
  if (std::getenv("REDUCE_FUZZ_VERBOSE")) std::fprintf(stderr, "libpng: %s\n", message);
  // The error pointer doubles as the warning counter: write_png and decode pass the address of a
  // local int, while the fuzz target passes null and its warnings go uncounted.
  if (auto* count = static_cast<int*>(png_get_error_ptr(png_ptr))) ++*count;
}

// Hands out the fuzz input byte by byte and starts over at the end, so building an image cannot
// run out of data. With 8 bytes, the ninth call returns data[0] again.
struct input {
  const uint8_t* data;
  size_t size, at = 0;
  uint8_t next() { return size == 0 ? 0 : data[at++ % size]; }
};

struct write_target {
  std::string bytes;
};

void append(png_structp png_ptr, png_bytep data, size_t length) {
  static_cast<write_target*>(png_get_io_ptr(png_ptr))->bytes.append(reinterpret_cast<char*>(data), length);
}
// Needed although it does nothing: given a null flush function, libpng would install its default
// one, which treats the io pointer as a FILE.
void no_flush(png_structp) {}

// Writes the info's image; false when libpng fails or warns.
bool write_png(png_structp src, png_infop src_info, std::string* out) {
  // Declared outside the try block because libpng holds its address until the struct is destroyed.
  int warnings = 0;
  png_structp png_ptr = png_create_write_struct(PNG_LIBPNG_VER_STRING, &warnings, throw_error, note_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  write_target target;
  bool ok = true;
  try {
    png_set_write_fn(png_ptr, &target, append, no_flush);
    png_uint_32 width, height;
    int depth, type, interlace, compression, filter;
    png_get_IHDR(src, src_info, &width, &height, &depth, &type, &interlace, &compression, &filter);
    png_set_IHDR(png_ptr, info_ptr, width, height, depth, type, interlace, compression, filter);
    png_colorp palette;
    int num_palette = 0;
    // A grey image may still carry the suggested PLTE (and hIST) of the
    // truecolour image it was; PNG has no place for them there.
    if (!png_get_PLTE(src, src_info, &palette, &num_palette) || !(type & PNG_COLOR_MASK_COLOR)) num_palette = 0;
    if (num_palette > 0) png_set_PLTE(png_ptr, info_ptr, palette, num_palette);
    png_bytep trans_alpha;
    int num_trans;
    png_color_16p trans_color;
    // A palette image carries a list of alphas, any other type a single colour key; the one that
    // does not apply is passed as null.
    if (png_get_tRNS(src, src_info, &trans_alpha, &num_trans, &trans_color) & PNG_INFO_tRNS)
      png_set_tRNS(png_ptr, info_ptr, type == 3 ? trans_alpha : nullptr, num_trans, type == 3 ? nullptr : trans_color);
    png_color_16p background;
    if (png_get_bKGD(src, src_info, &background)) png_set_bKGD(png_ptr, info_ptr, background);
    png_color_8p sig_bit;
    if (png_get_sBIT(src, src_info, &sig_bit)) png_set_sBIT(png_ptr, info_ptr, sig_bit);
    png_uint_16p hist;
    // Must come after PLTE, since libpng takes the histogram's length from the palette already set
    // in the info.
    if (png_get_hIST(src, src_info, &hist) && num_palette > 0) png_set_hIST(png_ptr, info_ptr, hist);
    png_write_info(png_ptr, info_ptr);
    // The rows stay the property of the source info; they are only read here, and destroying the
    // write struct leaves them alone.
    png_write_image(png_ptr, png_get_rows(src, src_info));
    png_write_end(png_ptr, nullptr);
  } catch (const trsf_error& error) {
    if (std::getenv("REDUCE_FUZZ_VERBOSE")) std::fprintf(stderr, "libpng error: %s\n", error.message.c_str());
    ok = false;
  }
  png_destroy_write_struct(&png_ptr, &info_ptr);
  *out = target.bytes;
  // A mere warning counts as failure, because libpng may have dropped or altered a chunk and the
  // picture would no longer be a fair reference.
  return ok && warnings == 0;
}

// Decodes to 16-bit RGBA; false when libpng fails or warns.
bool decode(const std::string& bytes, std::vector<uint16_t>* samples) {
  int warnings = 0;
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, &warnings, throw_error, note_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  png_memory_source src{&bytes, 0};
  bool ok = true;
  try {
    png_set_read_fn(png_ptr, &src, png_read_memory);
    png_read_info(png_ptr, info_ptr);
    // Expands palettes, low depths and tRNS as well, so images stored in different forms become
    // comparable: an 8-bit 0xAB and a 16-bit 0xABAB both give 0xABAB.
    png_set_expand_16(png_ptr);
    png_set_gray_to_rgb(png_ptr);
    // Gives opaque alpha to images that have neither an alpha channel nor tRNS, so dropping a
    // fully opaque alpha does not count as a change.
    png_set_add_alpha(png_ptr, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png_ptr);
    // Must follow the transformations and precede the size queries: the row length then covers
    // four 16-bit samples per pixel, so 24 pixels take 192 bytes.
    png_read_update_info(png_ptr, info_ptr);
    const png_uint_32 height = png_get_image_height(png_ptr, info_ptr);
    const size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
    std::vector<png_byte> buffer(rowbytes * height);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) rows[y] = buffer.data() + y * rowbytes;
    png_read_image(png_ptr, rows.data());
    samples->resize(buffer.size() / 2);
    // PNG stores 16-bit samples high byte first: 0x12, 0x34 becomes 0x1234 on any host.
    for (size_t i = 0; i < samples->size(); ++i) (*samples)[i] = uint16_t(buffer[2 * i] << 8 | buffer[2 * i + 1]);
  } catch (const trsf_error&) {
    ok = false;
  }
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  return ok && warnings == 0;
}

// The choices draw from one byte sequence, so adding, removing or moving a draw changes the image
// that an existing input produces.
void build(png_structp png_ptr, png_infop info_ptr, input& in) {
  static const int types[] = {0, 2, 3, 4, 6};
  const int type = types[in.next() % 5];
  static const int grey_depths[] = {1, 2, 4, 8, 16};
  static const int palette_depths[] = {1, 2, 4, 8};
  const uint8_t pick = in.next();
  // Keeps to the depths PNG allows for the type. A pick of 7 gives grey depth 4 (7 % 5 = 2),
  // palette depth 8 (7 % 4 = 3) and 16 for the rest.
  const int depth = type == 0 ? grey_depths[pick % 5] : type == 3 ? palette_depths[pick % 4] : pick % 2 ? 16 : 8;
  const png_uint_32 width = 1 + in.next() % 24, height = 1 + in.next() % 24;
  const uint8_t flags = in.next();

  // A PLTE may be set before the header, where libpng does not yet hold
  // it to the depth; that is how one too long for the depth arises.
  std::vector<png_color> palette(1 + in.next());
  for (png_color& c : palette) c = png_color{in.next(), in.next(), in.next()};
  const bool early_palette = (flags & 0x40) && type == 3;
  if (early_palette) png_set_PLTE(png_ptr, info_ptr, palette.data(), int(palette.size()));
  png_set_IHDR(png_ptr, info_ptr, width, height, depth, type, 0, 0, 0);
  if (!early_palette && (type == 3 || (flags & 0x01))) {
    // libpng raises an error for a palette longer than the depth can index, such as more than 4
    // entries at depth 2; other types may suggest up to 256.
    const size_t limit = type == 3 ? size_t(1) << depth : 256;
    png_set_PLTE(png_ptr, info_ptr, palette.data(), int(palette.size() < limit ? palette.size() : limit));
  }
  // Types with an alpha channel get no tRNS, which PNG forbids there. The alpha list for a palette
  // has 1 to 256 entries and may be longer than the palette itself.
  if (flags & 0x02) {
    if (type == 3) {
      std::vector<png_byte> alpha(1 + in.next());
      // A first byte with its high bit set means opaque; otherwise a second byte supplies the
      // alpha. So 0x90 gives 255, while 0x10 followed by 0x40 gives 0x40.
      for (png_byte& a : alpha) a = in.next() & 0x80 ? 255 : in.next();
      png_set_tRNS(png_ptr, info_ptr, alpha.data(), int(alpha.size()), nullptr);
    } else if (!(type & PNG_COLOR_MASK_ALPHA)) {
      // Keeps the key within the sample range: at depth 4 the mask is 15, and 0xABCD becomes 0xD.
      const png_uint_16 max = static_cast<png_uint_16>(depth == 16 ? 0xFFFF : (1 << depth) - 1);
      png_color_16 key{0, png_uint_16((in.next() << 8 | in.next()) & max),
                       png_uint_16((in.next() << 8 | in.next()) & max), png_uint_16((in.next() << 8 | in.next()) & max),
                       png_uint_16((in.next() << 8 | in.next()) & max)};
      if (type == 0) key.red = key.green = key.blue = 0;
      else key.gray = 0;
      png_set_tRNS(png_ptr, info_ptr, nullptr, 0, &key);
    }
  }
  if (flags & 0x04) {
    const png_uint_16 max = static_cast<png_uint_16>(depth == 16 ? 0xFFFF : (1 << depth) - 1);
    // The index is drawn without regard to the palette's length, so it may point past the last
    // entry.
    png_color_16 background{in.next(), 0, 0, 0, 0};
    if (type & PNG_COLOR_MASK_COLOR) {
      background.red = png_uint_16((in.next() << 8 | in.next()) & max);
      background.green = png_uint_16((in.next() << 8 | in.next()) & max);
      background.blue = png_uint_16((in.next() << 8 | in.next()) & max);
    } else {
      background.gray = background.red = background.green = background.blue =
          png_uint_16((in.next() << 8 | in.next()) & max);
    }
    png_set_bKGD(png_ptr, info_ptr, &background);
  }
  if (flags & 0x08) {
    // For a palette image sBIT describes the 8-bit palette samples, not the indices. Each value
    // falls in 1 to bits: at depth 4 a byte of 6 gives 1 + 6 % 4 = 3.
    const int bits = type == 3 ? 8 : depth;
    png_color_8 sig{png_byte(1 + in.next() % bits), png_byte(1 + in.next() % bits), png_byte(1 + in.next() % bits),
                    png_byte(1 + in.next() % bits), png_byte(1 + in.next() % bits)};
    png_set_sBIT(png_ptr, info_ptr, &sig);
  }
  if ((flags & 0x10) && png_get_valid(png_ptr, info_ptr, PNG_INFO_PLTE)) {
    // Sized for the longest palette, as libpng copies one value per palette entry.
    std::vector<png_uint_16> hist(256);
    for (png_uint_16& h : hist) h = in.next();
    png_set_hIST(png_ptr, info_ptr, hist.data());
  }
  // Few distinct bytes make the reductions likely: draw from a small set.
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr);
  const size_t rowbytes = png_get_rowbytes(png_ptr, info_ptr);
  uint8_t pool[4] = {in.next(), in.next(), in.next(), in.next()};
  for (png_uint_32 y = 0; y < height; ++y)
    for (size_t x = 0; x < rowbytes; ++x) {
      const uint8_t choice = in.next();
      // Fills whole bytes, not pixels, so at low depths one byte sets several pixels and an index
      // may lie beyond the palette. A choice of 6 takes pool[2].
      rows[y][x] = flags & 0x20 ? choice : pool[choice % 4];
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  input in{data, size};
  const unsigned allowed = static_cast<unsigned>(in.next() << 8 | in.next()) & TRSF_REDUCE_ALL;
  // Nothing is read through this struct; it only accompanies the info that the image is built in.
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, note_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  try {
    build(png_ptr, info_ptr, in);
    std::string before, after;
    // Has to be written before the reductions, which work on the same info in place.
    const bool clean_before = write_png(png_ptr, info_ptr, &before);
    trsf_apply_reductions(png_ptr, info_ptr, allowed);
    const bool clean_after = write_png(png_ptr, info_ptr, &after);
    std::vector<uint16_t> a, b;
    // Images that libpng already rejects or warns about are not compared, though the reductions
    // still run on them.
    if (clean_before && decode(before, &a)) {
      if (!clean_after || !decode(after, &b)) {
        std::fprintf(stderr, "a cleanly written image could not be written or read after reduction\n");
        std::abort();
      }
      if (a != b) {
        std::fprintf(stderr, "pixels changed by the reductions\n");
        std::abort();
      }
    }
  } catch (const trsf_error&) {
  }
  // Makes libpng the owner of all the info's data, including rows allocated outside it, so the
  // destroy call below frees them. Placed after the catch, it also covers cases that ended in an
  // error.
  png_data_freer(png_ptr, info_ptr, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ALL);
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
  return 0;
}
