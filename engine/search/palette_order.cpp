#include "engine/search/palette_order.h"

#include <cstdint>
#include <vector>

#include "reduce/channels.h"

namespace {

// How often each entry is used and how often two entries touch (left and
// right, or above and below), both ways.
struct usage {
  size_t entries;
  std::vector<uint64_t> count;
  std::vector<uint64_t> touching;  // entries x entries
  uint64_t pair(size_t a, size_t b) const { return touching[a * entries + b]; }
};

usage usage_of(const trsf_representation& image) {
  const size_t n = image.palette.size();
  usage u{n, std::vector<uint64_t>(n, 0), std::vector<uint64_t>(n * n, 0)};
  auto at = [&](png_uint_32 x, png_uint_32 y) { return trsf_packed_sample(image.row(y), x, image.bit_depth); };
  auto touch = [&](unsigned a, unsigned b) {
    if (a == b || a >= n || b >= n) return;
    ++u.touching[a * n + b];
    ++u.touching[b * n + a];
  };
  for (png_uint_32 y = 0; y < image.height; ++y)
    for (png_uint_32 x = 0; x < image.width; ++x) {
      const unsigned i = at(x, y);
      if (i < n) ++u.count[i];
      if (x + 1 < image.width) touch(i, at(x + 1, y));
      if (y + 1 < image.height) touch(i, at(x, y + 1));
    }
  return u;
}

bool translucent(const trsf_representation& image, size_t i) {
  return i < image.trans_alpha.size() && image.trans_alpha[i] < 255;
}

// The entries of one group (translucent or opaque) as a greedy tour: from
// `last` (the entry placed before the group, or none), each step takes the
// unplaced entry that touches the last one most often; where none touches
// it, the commonest. Ties go to the commoner entry, then the lower index.
void tour(const usage& u, std::vector<size_t> group, size_t last, std::vector<size_t>* order) {
  const size_t none = u.entries;
  while (!group.empty()) {
    size_t best = 0;
    for (size_t k = 1; k < group.size(); ++k) {
      const size_t a = group[k], b = group[best];
      const uint64_t pa = last == none ? 0 : u.pair(last, a), pb = last == none ? 0 : u.pair(last, b);
      if (pa != pb ? pa > pb : u.count[a] != u.count[b] ? u.count[a] > u.count[b] : a < b) best = k;
    }
    last = group[best];
    order->push_back(last);
    group.erase(group.begin() + static_cast<std::ptrdiff_t>(best));
  }
}

}  // namespace

const char* trsf_palette_order_text(int order) {
  switch (order) {
    case TRSF_PALETTE_BY_LUMINANCE: return ", ordered by luminance";
    case TRSF_PALETTE_BY_NEIGHBOURS: return ", ordered by neighbours";
    default: return "";
  }
}

bool trsf_order_palette(trsf_representation* image, int order) {
  if (order == TRSF_PALETTE_BY_LUMINANCE) return trsf_order_palette_by_luminance(image);
  if (image->color_type != PNG_COLOR_TYPE_PALETTE || image->palette.empty()) return false;
  if (order != TRSF_PALETTE_BY_NEIGHBOURS) return false;
  const usage u = usage_of(*image);
  std::vector<size_t> clear, opaque;
  for (size_t i = 0; i < u.entries; ++i) (translucent(*image, i) ? clear : opaque).push_back(i);
  std::vector<size_t> positions;
  tour(u, clear, u.entries, &positions);
  tour(u, opaque, positions.empty() ? u.entries : positions.back(), &positions);
  return trsf_reorder_palette(image, positions);
}
