/*
 * Turns an image's rows into the filtered byte stream that deflate compresses, and turns such a
 * stream back into rows. The image is first laid out as a list of passes and one buffer of rows;
 * filtering walks that buffer, computes candidate rows, and appends a filter byte and the chosen
 * row to the output. Predictions come from unfiltered neighbours, so a row's candidates can be
 * computed without knowing which filter the row above received. Only the brute-force choice
 * depends on earlier choices, because it measures rows against the output so far. The inverse
 * needs just the layout's passes and pixel distance, not its pixels.
 */
#include "engine/strong/row_filter.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdint>
#include <limits>
#include <memory>

#include "engine/png_geometry.h"
#include "engine/strong/deflate_size.h"

namespace {

// The brute-force choice measures each candidate row after at most this
// many bytes of the stream before it, compressed at this libdeflate level:
// enough history for the matches that the row can reach, cheap enough to
// run five times per row.
constexpr size_t BRUTE_WINDOW = 16384;
constexpr int BRUTE_LEVEL = 6;

size_t packed_bytes(uint64_t pixels, unsigned pixel_bits) {
  return static_cast<size_t>(trsf_row_bytes(pixels, pixel_bits));
}

// Ties go to a, then b, then c, an order the PNG format fixes, so changing a comparison would
// break decoding. With a=10, b=20, c=12 the distances are pa=8, pb=2 and pc=6, so b is returned.
uint8_t paeth_predictor(int a, int b, int c) {
  const int pa = std::abs(b - c);
  const int pb = std::abs(a - c);
  const int pc = std::abs(a + b - 2 * c);
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Filters one row with filter type `type` (0-4) into `out`; `prev` is the
// row above in the same pass (all zeros for a pass's first row).
void filter_row(int type, const uint8_t* row, const uint8_t* prev, size_t n, size_t bpp, uint8_t* out) {
  switch (type) {
    case 0: std::memcpy(out, row, n); break;
    case 1:
      // Differences wrap modulo 256: a byte 3 after a left neighbour 5 is stored as 254, and
      // adding 5 back gives 259, which is 3 again. The first bpp bytes have no left neighbour and
      // use 0.
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - (i >= bpp ? row[i - bpp] : 0));
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(row[i] - prev[i]);
      break;
    case 3:
      for (size_t i = 0; i < n; ++i) {
        const unsigned left = i >= bpp ? row[i - bpp] : 0;
        // The sum is halved before it is cut to a byte, so it keeps its ninth bit: neighbours 255
        // and 255 predict 255, not 127.
        out[i] = static_cast<uint8_t>(row[i] - ((left + prev[i]) >> 1));
      }
      break;
    default:
      for (size_t i = 0; i < n; ++i) {
        const int left = i >= bpp ? row[i - bpp] : 0;
        const int corner = i >= bpp ? prev[i - bpp] : 0;
        out[i] = static_cast<uint8_t>(row[i] - paeth_predictor(left, prev[i], corner));
      }
      break;
  }
}

// Works in place from left to right, so row[i - bpp] has already been restored when it is read.
// `prev` must likewise be the restored row above, not its filtered form.
void unfilter_row(int type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp) {
  for (size_t i = 0; i < n; ++i) {
    const int left = i >= bpp ? row[i - bpp] : 0;
    const int corner = i >= bpp ? prev[i - bpp] : 0;
    int predicted = 0;
    switch (type) {
      case 1: predicted = left; break;
      case 2: predicted = prev[i]; break;
      case 3: predicted = (left + prev[i]) >> 1; break;
      case 4: predicted = paeth_predictor(left, prev[i], corner); break;
      default: break;
    }
    row[i] = static_cast<uint8_t>(row[i] + predicted);
  }
}

// The bytes read as signed values, summed by magnitude.
uint64_t signed_sum(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  // A byte of 254 stands for -2 and adds 2; 128 adds the largest magnitude, 128.
  for (size_t i = 0; i < n; ++i) sum += bytes[i] < 128 ? bytes[i] : 256 - bytes[i];
  return sum;
}

// Shannon entropy of the bytes, in bits for the whole row.
// The values present are visited in ascending order, as a walk over all
// 256 counts would visit them, so the sum is the same to the last bit; a
// short row holds few of them.
double entropy_bits(const uint8_t* bytes, size_t n) {
  size_t counts[256] = {};
  uint64_t present[4] = {};
  for (size_t i = 0; i < n; ++i) {
    ++counts[bytes[i]];
    // One bit per byte value, 64 to a word: value 200 sets bit 8 of word 3. The loop below takes
    // the lowest set bit and then clears it with left & (left - 1).
    present[bytes[i] >> 6] |= uint64_t{1} << (bytes[i] & 63);
  }
  double bits = 0;
  for (size_t word = 0; word < 4; ++word) {
    for (uint64_t left = present[word]; left != 0; left &= left - 1) {
      const size_t c = counts[word * 64 + static_cast<size_t>(__builtin_ctzll(left))];
      // Only values that occur get here, so c is at least 1 and the logarithm is finite. Four
      // bytes holding two values twice each give 2 + 2 = 4 bits.
      bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(n));
    }
  }
  return bits;
}

}  // namespace

const char* trsf_row_filter_name(int method) {
  static const char* const names[TRSF_ROW_FILTER_METHODS] = {"none",  "sub",    "up",      "average",
                                                             "paeth", "minsum", "entropy", "brute"};
  return method >= 0 && method < TRSF_ROW_FILTER_METHODS ? names[method] : "?";
}

trsf_scanlines trsf_collect_scanlines(const trsf_image_record& image) {
  trsf_scanlines lines;
  const unsigned pixel_bits = trsf_pixel_bits(image.bit_depth, image.color_type);
  // Pixels under 8 bits use a distance of one byte, since filters work on bytes: 1-bit grey gives
  // 1, 16-bit RGBA gives 8.
  lines.pixel_bytes = std::max<size_t>(1, pixel_bits / 8);
  // As libpng's writer does: a single row has nothing above it, a single
  // column nothing beside it, so the filters that need those are not used
  // by the fixed choices or the least-sum heuristic.
  lines.libpng_filters = 0x1F;
  // One row leaves filters 0 and 1 (mask 0x03), one column leaves 0 and 2 (0x05), and a single
  // pixel leaves only 0.
  if (image.height == 1) lines.libpng_filters &= ~((1u << 2) | (1u << 3) | (1u << 4));
  if (image.width == 1) lines.libpng_filters &= ~((1u << 1) | (1u << 3) | (1u << 4));
  if (lines.libpng_filters == 0) lines.libpng_filters = 1;
  const size_t full_row = packed_bytes(image.width, pixel_bits);

  if (image.interlace_type != PNG_INTERLACE_ADAM7) {
    if (image.width == 0 || image.height == 0) return lines;
    lines.passes.push_back({full_row, image.height});
    lines.data.resize(full_row * image.height);
    for (uint32_t y = 0; y < image.height; ++y)
      std::memcpy(lines.data.data() + y * full_row, image.row_pointers[y], full_row);
    return lines;
  }

  for (int p = 0; p < TRSF_ADAM7_PASSES; ++p) {
    const trsf_adam7_pass& adam7 = TRSF_ADAM7[p];
    const uint32_t pass_width = trsf_adam7_pass_width(image.width, p);
    const uint32_t pass_rows = trsf_adam7_pass_height(image.height, p);
    // A pass without pixels adds no rows and so no filter bytes, as PNG requires.
    if (pass_width == 0 || pass_rows == 0) continue;
    const size_t row_bytes = packed_bytes(pass_width, pixel_bits);
    lines.passes.push_back({row_bytes, pass_rows});
    size_t at = lines.data.size();
    // The zero fill matters: packed pixels are ORed into the target below, and the unused low bits
    // of a row's last byte must stay 0.
    lines.data.resize(at + row_bytes * pass_rows, 0);
    for (uint32_t r = 0; r < pass_rows; ++r, at += row_bytes) {
      const uint8_t* source = image.row_pointers[adam7.y0 + r * adam7.dy];
      uint8_t* target = lines.data.data() + at;
      if (adam7.dx == 1) {  // the last pass holds whole rows
        std::memcpy(target, source, row_bytes);
        continue;
      }
      for (uint32_t i = 0; i < pass_width; ++i) {
        const size_t x = adam7.x0 + static_cast<size_t>(i) * adam7.dx;
        if (pixel_bits >= 8) {
          std::memcpy(target + i * lines.pixel_bytes, source + x * lines.pixel_bytes, lines.pixel_bytes);
        } else {
          // Packed pixels, the leftmost in the high bits.
          const size_t bit = x * pixel_bits;
          const unsigned mask = (1u << pixel_bits) - 1;
          // With 2-bit pixels, x = 5 starts at bit 10, so byte 1 is shifted right by 8 - 2 - 2 =
          // 4. Packed sizes divide 8, so a pixel never straddles two bytes.
          const unsigned value = (source[bit / 8] >> (8 - pixel_bits - bit % 8)) & mask;
          const size_t out_bit = i * pixel_bits;
          target[out_bit / 8] |= static_cast<uint8_t>(value << (8 - pixel_bits - out_bit % 8));
        }
      }
    }
  }
  return lines;
}

std::vector<uint8_t> trsf_filter_scanlines(const trsf_scanlines& lines, int method) {
  std::vector<uint8_t> out;
  size_t total = 0;
  for (const trsf_scanlines::pass& pass : lines.passes) total += (pass.row_bytes + 1) * pass.rows;
  out.reserve(total);

  const size_t bpp = lines.pixel_bytes;
  std::unique_ptr<trsf_deflate_size> measure;
  if (method == TRSF_ROWS_BRUTE) measure.reset(new trsf_deflate_size(BRUTE_LEVEL));
  std::vector<uint8_t> candidates[5];
  std::vector<uint8_t> trial;

  const uint8_t* row = lines.data.data();
  for (const trsf_scanlines::pass& pass : lines.passes) {
    const size_t n = pass.row_bytes;
    // Each pass starts again from a zero row of its own width; the last row of the pass before is
    // never a neighbour.
    const std::vector<uint8_t> zeros(n, 0);
    const uint8_t* prev = zeros.data();
    for (std::vector<uint8_t>& c : candidates) c.resize(n);
    // `prev` must take the current row before `row` moves on. `row` runs on across passes because
    // their rows lie back to back.
    for (uint32_t y = 0; y < pass.rows; ++y, prev = row, row += n) {
      int chosen = method;
      if (method <= TRSF_ROWS_PAETH) {
        if ((lines.libpng_filters & (1u << method)) == 0) chosen = TRSF_ROWS_NONE;
        filter_row(chosen, row, prev, n, bpp, candidates[chosen].data());
      } else {
        for (int f = 0; f < 5; ++f) filter_row(f, row, prev, n, bpp, candidates[f].data());
        chosen = 0;
        if (method == TRSF_ROWS_MINSUM) {
          uint64_t best = UINT64_MAX;
          for (int f = 0; f < 5; ++f) {
            if ((lines.libpng_filters & (1u << f)) == 0) continue;
            const uint64_t sum = signed_sum(candidates[f].data(), n);
            // The strict comparison leaves a tie with the lower filter number, here and in the two
            // choices below.
            if (sum < best) best = sum, chosen = f;
          }
        } else if (method == TRSF_ROWS_ENTROPY) {
          // Unlike the least-sum choice, this one and the brute-force one consider all five
          // filters, even on one-row or one-column images.
          double best = entropy_bits(candidates[0].data(), n);
          for (int f = 1; f < 5; ++f) {
            const double bits = entropy_bits(candidates[f].data(), n);
            if (bits < best) best = bits, chosen = f;
          }
        } else {
          // The history is the tail of the finished output, filter bytes included, and may reach
          // back into earlier passes. It is the same for all five trials, so their sizes differ
          // only through the filter byte and the row.
          const size_t history = std::min(out.size(), BRUTE_WINDOW);
          trial.assign(out.end() - static_cast<std::ptrdiff_t>(history), out.end());
          size_t best = std::numeric_limits<size_t>::max();
          for (int f = 0; f < 5; ++f) {
            // Cuts the previous candidate off again, leaving just the history.
            trial.resize(history);
            trial.push_back(static_cast<uint8_t>(f));
            trial.insert(trial.end(), candidates[f].begin(), candidates[f].end());
            const size_t size = measure->deflate_size(trial.data(), trial.size());
            if (size < best) best = size, chosen = f;
          }
        }
      }
      out.push_back(static_cast<uint8_t>(chosen));
      out.insert(out.end(), candidates[chosen].begin(), candidates[chosen].end());
    }
  }
  return out;
}

bool trsf_unfilter_scanlines(const trsf_scanlines& layout, const std::vector<uint8_t>& filtered,
                             std::vector<uint8_t>* data) {
  size_t total = 0;
  for (const trsf_scanlines::pass& pass : layout.passes) total += (pass.row_bytes + 1) * pass.rows;
  // This check keeps the reads below inside the stream. On a mismatch `data` is left as it was,
  // while a bad filter type leaves the rows restored so far in it.
  if (filtered.size() != total) return false;
  data->clear();
  data->reserve(layout.data.size());
  const uint8_t* in = filtered.data();
  for (const trsf_scanlines::pass& pass : layout.passes) {
    const size_t n = pass.row_bytes;
    const std::vector<uint8_t> zeros(n, 0);
    for (uint32_t y = 0; y < pass.rows; ++y) {
      const int type = *in++;
      if (type > 4) return false;
      const size_t at = data->size();
      data->insert(data->end(), in, in + n);
      in += n;
      // Taken after the insert, which may move the buffer; a pointer kept from the previous row
      // could dangle.
      const uint8_t* prev = y == 0 ? zeros.data() : data->data() + at - n;
      unfilter_row(type, data->data() + at, prev, n, layout.pixel_bytes);
    }
  }
  return true;
}
