/*
 * Copies images between libpng structures and values that own their pixels, and runs the
 * reductions on such values. For a reduction, the value is loaded into a temporary read structure
 * whose row pointers lead into the value's own buffer; the rows are rewritten there, header and
 * chunks are copied back, and narrowed rows are then moved closer together. The palette
 * conversions work on the value directly, without libpng. Stride, bit depth and colour type must
 * agree with the pixel buffer whenever a row is read, so conversions that change the row layout
 * install them after their last read.
 */
#include "reduce/representation.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "engine/png_geometry.h"
#include "engine/trap.h"
#include "reduce/channels.h"

namespace {

// Compares the fields one by one, because the structure can contain padding bytes with arbitrary
// content.
bool same_color(const png_color_16& a, const png_color_16& b) {
  return a.index == b.index && a.red == b.red && a.green == b.green && a.blue == b.blue && a.gray == b.gray;
}

bool same_bits(const png_color_8& a, const png_color_8& b) {
  return a.red == b.red && a.green == b.green && a.blue == b.blue && a.gray == b.gray && a.alpha == b.alpha;
}

// The reductions report through libpng; the input's own reduction has
// printed every warning about these pixels already.
void quiet_warning(png_structp, png_const_charp) {}
// libpng requires that an error callback does not return. The exception unwinds through
// scratch_image, whose destructor releases the structures.
[[noreturn]] void throw_error(png_structp, png_const_charp message) { trsf_throw(message != nullptr ? message : ""); }

// Everything but the pixels: header, PLTE, tRNS, bKGD, sBIT and hIST.
void copy_header_and_chunks(png_structp png_ptr, png_infop info_ptr, trsf_representation* out) {
  trsf_representation& image = *out;
  int interlace = 0, compression = 0, filter = 0;
  png_get_IHDR(png_ptr, info_ptr, &image.width, &image.height, &image.bit_depth, &image.color_type, &interlace,
               &compression, &filter);
  png_colorp palette = nullptr;
  int num_palette = 0;
  if (png_get_PLTE(png_ptr, info_ptr, &palette, &num_palette) && palette != nullptr)
    image.palette.assign(palette, palette + num_palette);
  png_bytep trans_alpha = nullptr;
  int num_trans = 0;
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png_ptr, info_ptr, &trans_alpha, &num_trans, &trans_color) & PNG_INFO_tRNS) {
    // Only one form of tRNS is kept: alpha values for an indexed image, a colour key for the
    // others. scratch_image::load chooses its png_set_tRNS call by which of them is present.
    if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
      if (trans_alpha != nullptr && num_trans > 0) image.trans_alpha.assign(trans_alpha, trans_alpha + num_trans);
    } else if (trans_color != nullptr) {
      image.has_trans_color = true;
      image.trans_color = *trans_color;
    }
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background != nullptr) {
    image.has_background = true;
    image.background = *background;
  }
  png_color_8p sig_bit = nullptr;
  if (png_get_sBIT(png_ptr, info_ptr, &sig_bit) && sig_bit != nullptr) {
    image.has_sig_bit = true;
    image.sig_bit = *sig_bit;
  }
  png_uint_16p hist = nullptr;
  // The hIST carries no length of its own; it has one count for each PLTE entry, so the palette
  // size read above bounds the copy.
  if (png_get_hIST(png_ptr, info_ptr, &hist) && hist != nullptr && num_palette > 0)
    image.hist.assign(hist, hist + num_palette);
}

// A libpng read structure that holds a representation for the reductions
// to work on. The rows stay the representation's: libpng never frees rows
// it was given with png_set_rows.
struct scratch_image {
  png_structp png_ptr = nullptr;
  png_infop info_ptr = nullptr;
  // png_set_rows keeps a pointer to this array and does not copy it, so it must live as long as
  // the structures.
  std::vector<png_bytep> rows;

  scratch_image() {
    png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, throw_error, quiet_warning);
    if (png_ptr != nullptr) info_ptr = png_create_info_struct(png_ptr);
    // Catches both failures, since info_ptr is still null when the read structure could not be
    // made. A destructor does not run for an object whose constructor throws, so the cleanup
    // happens here.
    if (info_ptr == nullptr) {
      png_destroy_read_struct(&png_ptr, nullptr, nullptr);
      trsf_throw("Out of memory");
    }
  }

  // Apart from the constructor, so that a libpng error while loading still
  // destroys the structures.
  void load(trsf_representation* image) {
    // The header goes first because png_set_PLTE checks the palette length against the colour type
    // and bit depth. The PLTE in turn precedes the hIST, which depends on its length.
    png_set_IHDR(png_ptr, info_ptr, image->width, image->height, image->bit_depth, image->color_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    if (!image->palette.empty()) png_set_PLTE(png_ptr, info_ptr, image->palette.data(), int(image->palette.size()));
    if (!image->trans_alpha.empty())
      png_set_tRNS(png_ptr, info_ptr, image->trans_alpha.data(), int(image->trans_alpha.size()), nullptr);
    else if (image->has_trans_color) png_set_tRNS(png_ptr, info_ptr, nullptr, 1, &image->trans_color);
    if (image->has_background) png_set_bKGD(png_ptr, info_ptr, &image->background);
    if (image->has_sig_bit) png_set_sBIT(png_ptr, info_ptr, &image->sig_bit);
    // libpng reads as many counts as the palette has entries, so a hIST of another length is left
    // out.
    if (!image->hist.empty() && image->hist.size() == image->palette.size())
      png_set_hIST(png_ptr, info_ptr, image->hist.data());
    rows.resize(image->height);
    // These pointers lead into image->pixels, which must not be reallocated while the structure is
    // in use.
    for (png_uint_32 y = 0; y < image->height; ++y) rows[y] = image->row(y);
    png_set_rows(png_ptr, info_ptr, rows.data());
  }
  ~scratch_image() { png_destroy_read_struct(&png_ptr, &info_ptr, nullptr); }
  scratch_image(const scratch_image&) = delete;
  scratch_image& operator=(const scratch_image&) = delete;

  // Takes the header and chunks back; the rows were rewritten in place.
  void copy_back(trsf_representation* image) const {
    // The buffer is set aside because the reset below would free it together with the reduced
    // rows. The stride is saved too, as the rows still start at their old distances.
    std::vector<png_byte> pixels = std::move(image->pixels);
    const size_t stride = image->stride;
    *image = trsf_representation{};
    copy_header_and_chunks(png_ptr, info_ptr, image);
    image->pixels = std::move(pixels);
    image->stride = stride;
  }
};

// Rows that a reduction narrowed in place keep the stride of the wider
// format; moved to a buffer of their own width, a reduced copy holds only
// what it uses.
void compact(trsf_representation* image) {
  // A row of 100 RGBA pixels at 8 bits takes 400 bytes; reduced to 4-bit indices it uses 50, and
  // that becomes the new stride.
  const size_t stride = std::max<size_t>(image->row_bytes(), 1);
  // Rows that did not shrink keep their buffer. Past this test the new stride is smaller than the
  // old one, so each copy stays inside its old row.
  if (stride >= image->stride) return;
  std::vector<png_byte> pixels(stride * image->height);
  for (png_uint_32 y = 0; y < image->height; ++y)
    std::memcpy(pixels.data() + size_t(y) * stride, image->row(y), stride);
  image->pixels = std::move(pixels);
  image->stride = stride;
}

}  // namespace

// Follows the current header, not the stride. After copy_back the two can differ, and compact
// measures the surplus from that.
size_t trsf_representation::row_bytes() const {
  return static_cast<size_t>(trsf_row_bytes(width, trsf_pixel_bits(bit_depth, color_type)));
}

// The stride is not compared, as it only describes storage. Equal width, depth and colour type
// ensure that one row length serves both images in the memcmp at the end.
bool trsf_same_representation(const trsf_representation& a, const trsf_representation& b) {
  if (a.width != b.width || a.height != b.height || a.bit_depth != b.bit_depth || a.color_type != b.color_type ||
      a.has_trans_color != b.has_trans_color || a.has_background != b.has_background || a.has_sig_bit != b.has_sig_bit)
    return false;
  if (a.trans_alpha != b.trans_alpha || a.hist != b.hist || a.palette.size() != b.palette.size()) return false;
  // png_color has no operator==, so the palettes cannot be compared as whole vectors like the tRNS
  // and hIST above.
  for (size_t i = 0; i < a.palette.size(); ++i) {
    const png_color &p = a.palette[i], &q = b.palette[i];
    if (p.red != q.red || p.green != q.green || p.blue != q.blue) return false;
  }
  if (a.has_trans_color && !same_color(a.trans_color, b.trans_color)) return false;
  if (a.has_background && !same_color(a.background, b.background)) return false;
  if (a.has_sig_bit && !same_bits(a.sig_bit, b.sig_bit)) return false;
  const size_t bytes = a.row_bytes();
  for (png_uint_32 y = 0; y < a.height; ++y)
    if (std::memcmp(a.row(y), b.row(y), bytes) != 0) return false;
  return true;
}

trsf_representation trsf_copy_representation(png_structp png_ptr, png_infop info_ptr) {
  trsf_representation image;
  copy_header_and_chunks(png_ptr, info_ptr, &image);
  png_bytepp rows = png_get_rows(png_ptr, info_ptr);
  // Needs the header fields that copy_header_and_chunks has just filled in.
  image.stride = std::max<size_t>(image.row_bytes(), 1);
  // An info without rows gives a copy with header and chunks but an empty pixel buffer.
  if (rows != nullptr) {
    image.pixels.resize(image.stride * image.height);
    for (png_uint_32 y = 0; y < image.height; ++y) std::memcpy(image.row(y), rows[y], image.row_bytes());
  }
  return image;
}

// The order of steps is fixed: the reductions rewrite the pixels through scratch, copy_back brings
// the header in line with them, and compact then measures the rows by that new header.
trsf_reduction_set trsf_reduce_representation(trsf_representation* image, trsf_reduction_set allowed) {
  scratch_image scratch;
  scratch.load(image);
  const trsf_reduction_set made = trsf_apply_reductions(scratch.png_ptr, scratch.info_ptr, allowed);
  scratch.copy_back(image);
  compact(image);
  return made;
}

bool trsf_index_representation(trsf_representation* image, trsf_reduction_set allowed) {
  if (image->bit_depth != 8 || image->color_type == PNG_COLOR_TYPE_PALETTE) return false;
  scratch_image scratch;
  scratch.load(image);
  // A result of 0 returns before copy_back, so header and chunks stay as they were.
  if (trsf_index_colors_at_any_cost(scratch.png_ptr, scratch.info_ptr, allowed) == 0) return false;
  scratch.copy_back(image);
  compact(image);
  return true;
}

void trsf_unpack_indices(trsf_representation* image) {
  if (image->color_type != PNG_COLOR_TYPE_PALETTE || image->bit_depth >= 8) return;
  // One byte per index makes the stride equal to the width. The result needs its own buffer, since
  // it is wider than the packed rows it is read from.
  const size_t stride = std::max<size_t>(image->width, 1);
  std::vector<png_byte> pixels(stride * image->height);
  for (png_uint_32 y = 0; y < image->height; ++y)
    for (png_uint_32 x = 0; x < image->width; ++x)
      pixels[y * stride + x] = png_byte(trsf_packed_sample(image->row(y), x, image->bit_depth));
  image->pixels = std::move(pixels);
  image->stride = stride;
  image->bit_depth = 8;
}

void trsf_expand_palette(trsf_representation* image) {
  if (image->color_type != PNG_COLOR_TYPE_PALETTE) return;
  // Widened before the multiplication: in 32 bits, a width of 2^30 times 4 would wrap to 0.
  const size_t stride = std::max<size_t>(size_t(image->width) * 4, 1);
  std::vector<png_byte> pixels(stride * image->height);
  const size_t entries = image->palette.size();
  for (png_uint_32 y = 0; y < image->height; ++y) {
    png_bytep out = pixels.data() + y * stride;
    for (png_uint_32 x = 0; x < image->width; ++x, out += 4) {
      const unsigned i = trsf_packed_sample(image->row(y), x, image->bit_depth);
      // An index past the palette reads as black, the same rule as palette_view::at in
      // reduce_indexed.cpp.
      const png_color color = i < entries ? image->palette[i] : png_color{0, 0, 0};
      out[0] = color.red;
      out[1] = color.green;
      out[2] = color.blue;
      out[3] = i < image->trans_alpha.size() ? image->trans_alpha[i] : 255;
    }
  }
  if (image->has_background) {
    // Translated while the palette still exists: index 3 with entry (10, 20, 30) becomes the
    // colour 10, 20, 30.
    const unsigned i = image->background.index;
    const png_color color = i < entries ? image->palette[i] : png_color{0, 0, 0};
    image->background = png_color_16{0, color.red, color.green, color.blue, 0};
  }
  if (image->has_sig_bit) image->sig_bit.alpha = 8;
  // Installed only now, because row() and trsf_packed_sample above need the old stride and depth.
  image->pixels = std::move(pixels);
  image->stride = stride;
  image->bit_depth = 8;
  image->color_type = PNG_COLOR_TYPE_RGB_ALPHA;
  image->palette.clear();
  image->trans_alpha.clear();
  image->hist.clear();
}

bool trsf_order_palette_by_luminance(trsf_representation* image) {
  if (image->color_type != PNG_COLOR_TYPE_PALETTE || image->palette.empty()) return false;
  const size_t entries = image->palette.size();
  auto alpha = [&](size_t i) { return i < image->trans_alpha.size() ? unsigned(image->trans_alpha[i]) : 255u; };
  auto luminance = [&](size_t i) {
    const png_color& c = image->palette[i];
    // The weights add up to 1000, so white gives 255000. Pure blue gives 29070, red 76245 and
    // green 149685, and at equal alpha they sort in that order.
    return 299u * c.red + 587u * c.green + 114u * c.blue;
  };
  std::vector<size_t> order(entries);  // new position -> old index
  std::iota(order.begin(), order.end(), size_t(0));
  // Opaque entries sort as alpha 255, after every translucent one.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (alpha(a) != alpha(b)) return alpha(a) < alpha(b);
    return luminance(a) < luminance(b);
  });
  // Sorting by alpha has put the translucent entries first, as trsf_reorder_palette demands; it
  // also detects that nothing would change.
  return trsf_reorder_palette(image, order);
}

// All checks come before the first write, so a false result leaves the image as it was.
bool trsf_reorder_palette(trsf_representation* image, const std::vector<size_t>& order) {
  const size_t entries = image->palette.size();
  if (image->color_type != PNG_COLOR_TYPE_PALETTE || entries == 0 || order.size() != entries) return false;
  auto translucent = [&](size_t i) { return i < image->trans_alpha.size() && image->trans_alpha[i] < 255; };
  // Counts the translucent entries that lead the new order; this becomes the length of the new
  // tRNS.
  size_t num_trans = 0;
  while (num_trans < entries && translucent(order[num_trans])) ++num_trans;
  // A permutation, and no translucent entry past the tRNS it leaves.
  std::vector<bool> seen(entries, false);
  // With entry 0 alone translucent, the order 1, 0 is refused: num_trans is 0, and entry 0 would
  // lose its alpha at position 1.
  for (size_t k = 0; k < entries; ++k) {
    if (order[k] >= entries || seen[order[k]] || (k >= num_trans && translucent(order[k]))) return false;
    seen[order[k]] = true;
  }
  bool identity = true;
  for (size_t k = 0; k < entries; ++k) identity = identity && order[k] == k;
  // An unchanged order can still shorten the tRNS: the values 0, 128, 255 are cut to two.
  if (identity && num_trans == image->trans_alpha.size()) return false;

  std::vector<unsigned> position(entries);  // old index -> new position
  // Pixels need the inverse of `order`. For the order 2, 0, 1 the positions are 1, 2, 0, so a
  // pixel of index 2 becomes 0.
  for (size_t k = 0; k < entries; ++k) position[order[k]] = unsigned(k);
  std::vector<png_color> palette(entries);
  std::vector<png_byte> trans_alpha(num_trans);
  std::vector<png_uint_16> hist(image->hist.empty() ? 0 : entries);
  for (size_t k = 0; k < entries; ++k) {
    palette[k] = image->palette[order[k]];
    if (k < num_trans) trans_alpha[k] = image->trans_alpha[order[k]];
    if (!hist.empty()) hist[k] = image->hist[order[k]];
  }
  for (png_uint_32 y = 0; y < image->height; ++y)
    for (png_uint_32 x = 0; x < image->width; ++x) {
      // Each pixel is read and written once, so no index is mapped twice. An index past the
      // palette is kept and goes on pointing past its end.
      const unsigned i = trsf_packed_sample(image->row(y), x, image->bit_depth);
      if (i < entries) trsf_put_packed_sample(image->row(y), x, image->bit_depth, position[i]);
    }
  if (image->has_background && image->background.index < entries)
    image->background.index = png_byte(position[image->background.index]);
  image->palette = std::move(palette);
  image->trans_alpha = std::move(trans_alpha);
  image->hist = std::move(hist);
  return true;
}
