#include "engine/apng/key.h"

#include <algorithm>

#include "engine/png_geometry.h"
#include "reduce/channels.h"

namespace {

// A set of the values 0 to size - 1.
class value_set {
 public:
  explicit value_set(size_t size) : words_((size + 63) / 64, 0), size_(size) {}
  void add(size_t value) { words_[value / 64] |= uint64_t{1} << (value % 64); }
  bool has(size_t value) const { return (words_[value / 64] >> (value % 64)) & 1; }
  // The first value not in the set, or size() when every one is.
  size_t first_missing() const {
    for (size_t i = 0; i < words_.size(); ++i)
      if (words_[i] != ~uint64_t{0}) return std::min(size_, i * 64 + static_cast<size_t>(__builtin_ctzll(~words_[i])));
    return size_;
  }
  size_t size() const { return size_; }

 private:
  std::vector<uint64_t> words_;
  size_t size_;
};

// Calls `visit` with the first sample's index of every pixel of `height`
// rows of `width` pixels.
template <typename Visit>
void each_pixel(const png_byte* rows, size_t stride, uint32_t width, uint32_t height, size_t channels, Visit visit) {
  for (uint32_t y = 0; y < height; ++y) {
    const png_byte* row = rows + size_t{y} * stride;
    for (uint32_t x = 0; x < width; ++x) visit(row, size_t{x} * channels);
  }
}

// The values the pixels of the default image and the frames use: grey
// samples, palette indices, or for RGB the top 8 bits of each sample (a
// 16-bit colour whose top bits no pixel has is unused too).
value_set used_values(const trsf_representation& held, const std::vector<trsf_frame>& frames) {
  const int depth = held.bit_depth, type = held.color_type;
  const size_t channels = static_cast<size_t>(trsf_channels_of(type));
  value_set used(type == PNG_COLOR_TYPE_RGB ? size_t{1} << 24 : size_t{1} << depth);
  const unsigned shift = depth == 16 ? 8 : 0;
  const auto visit = [&](const png_byte* row, size_t first) {
    if (type != PNG_COLOR_TYPE_RGB) {
      used.add(trsf_sample(row, first, depth));
      return;
    }
    const size_t r = trsf_sample(row, first, depth) >> shift, g = trsf_sample(row, first + 1, depth) >> shift,
                 b = trsf_sample(row, first + 2, depth) >> shift;
    used.add((r << 16) | (g << 8) | b);
  };
  each_pixel(held.pixels.data(), held.stride, held.width, held.height, channels, visit);
  for (const trsf_frame& frame : frames)
    if (!frame.default_image)
      each_pixel(frame.rows.data(), frame.row_bytes, frame.control.width, frame.control.height, channels, visit);
  return used;
}

}  // namespace

bool trsf_has_clear_value(const trsf_pixel_format& format) {
  switch (format.color_type) {
    case PNG_COLOR_TYPE_PALETTE:
      return std::find(format.trans_alpha.begin(), format.trans_alpha.end(), 0) != format.trans_alpha.end();
    case PNG_COLOR_TYPE_GRAY:
    case PNG_COLOR_TYPE_RGB: return format.has_trans_color;
    default: return true;
  }
}

bool trsf_find_key(const trsf_representation& held, const std::vector<trsf_frame>& frames, trsf_pixel_format* keyed) {
  trsf_pixel_format& format = *keyed;
  format = trsf_pixel_format{};
  format.bit_depth = held.bit_depth;
  format.color_type = held.color_type;
  format.palette = held.palette;
  format.trans_alpha = held.trans_alpha;
  format.has_trans_color = held.has_trans_color;
  format.trans_color = held.trans_color;
  if (trsf_has_clear_value(format)) return false;
  const value_set used = used_values(held, frames);
  // Black first: a key of black also shows the transparent black that a
  // cleared canvas holds.
  const size_t key = !used.has(0) ? 0 : used.first_missing();
  switch (format.color_type) {
    case PNG_COLOR_TYPE_GRAY:
      if (key == used.size()) return false;
      format.has_trans_color = true;
      format.trans_color = png_color_16{};
      format.trans_color.gray = static_cast<png_uint_16>(key);
      return true;
    case PNG_COLOR_TYPE_RGB: {
      if (key == used.size()) return false;
      const unsigned scale = format.bit_depth == 16 ? 257 : 1;
      format.has_trans_color = true;
      format.trans_color = png_color_16{};
      format.trans_color.red = static_cast<png_uint_16>((key >> 16) * scale);
      format.trans_color.green = static_cast<png_uint_16>(((key >> 8) & 255) * scale);
      format.trans_color.blue = static_cast<png_uint_16>((key & 255) * scale);
      return true;
    }
    case PNG_COLOR_TYPE_PALETTE: {
      // An unused entry, or a new one where the bit depth has room.
      size_t entry = key;
      if (entry >= format.palette.size()) {
        entry = format.palette.size();
        // A histogram counts every entry: one the chunk copy keeps cannot
        // count a new one.
        if (entry >= used.size() || !held.hist.empty()) return false;
        format.palette.push_back(png_color{0, 0, 0});
      }
      format.palette[entry] = png_color{0, 0, 0};
      if (format.trans_alpha.size() <= entry) format.trans_alpha.resize(entry + 1, 255);
      format.trans_alpha[entry] = 0;
      return true;
    }
    default: return false;
  }
}

uint64_t trsf_key_cost(const trsf_pixel_format& plain, const trsf_pixel_format& keyed) {
  if (keyed.color_type != PNG_COLOR_TYPE_PALETTE) {
    if (plain.has_trans_color || !keyed.has_trans_color) return 0;
    return 12 + (keyed.color_type == PNG_COLOR_TYPE_RGB ? 6 : 2);
  }
  uint64_t cost = 3 * (keyed.palette.size() - plain.palette.size());
  cost += keyed.trans_alpha.size() - plain.trans_alpha.size();
  if (plain.trans_alpha.empty() && !keyed.trans_alpha.empty()) cost += 12;
  return cost;
}

void trsf_put_key(trsf_representation* held, const trsf_pixel_format& keyed) {
  held->palette = keyed.palette;
  held->trans_alpha = keyed.trans_alpha;
  held->has_trans_color = keyed.has_trans_color;
  held->trans_color = keyed.trans_color;
}
