/*
 * Parses a GIF from a string and replays it on one 16-bit RGBA canvas, storing a copy of the
 * canvas for each image. Extensions only update pending state: transparent index, disposal and
 * delay wait for the next image, which uses them and resets them. Pixels come from a separate LZW
 * decoder and are drawn in stored row order. Read errors are exceptions inside and become false
 * plus a message at the end.
 */
#include "support/gif_compositor.h"

#include <stdexcept>

namespace {

struct reader {
  const std::string& d;
  size_t at = 0;
  uint8_t u8() {
    if (at >= d.size()) throw std::runtime_error("unexpected end of file");
    return static_cast<uint8_t>(d[at++]);
  }
  uint32_t u16() {
    // The low byte is read in its own statement, because the two operands of | have no fixed order
    // of evaluation.
    const uint32_t lo = u8();
    return lo | (uint32_t(u8()) << 8);
  }
  std::string blocks() {
    std::string out;
    // Joins the sub-blocks and consumes the empty one that ends them, leaving the position at the
    // next block.
    for (uint8_t n = u8(); n != 0; n = u8()) {
      if (at + n > d.size()) throw std::runtime_error("unexpected end of file");
      out += d.substr(at, n);
      at += n;
    }
    return out;
  }
  std::vector<uint32_t> table(int entries) {
    std::vector<uint32_t> out;
    for (int i = 0; i < entries; ++i) {
      const uint32_t r = u8(), g = u8(), b = u8();
      out.push_back((r << 16) | (g << 8) | b);
    }
    return out;
  }
};

// LZW with a table of whole strings; stops at the end code or the data's end.
std::vector<int> lzw(const std::string& data, int min_size) {
  const int clear = 1 << min_size, end = clear + 1;
  std::vector<std::vector<int>> table;
  int width = 0;
  const auto reset = [&] {
    // Slots for the clear and end codes are reserved too, so that the first learned string gets
    // code clear + 2.
    table.assign(size_t(clear + 2), {});
    for (int i = 0; i < clear; ++i) table[size_t(i)] = {i};
    width = min_size + 1;
  };
  reset();
  std::vector<int> out, previous;
  // Stops when fewer bits remain than one code needs, so data without an end code still decodes.
  for (size_t bit = 0; bit + size_t(width) <= data.size() * 8;) {
    int code = 0;
    for (int i = 0; i < width; ++i, ++bit) code |= ((uint8_t(data[bit / 8]) >> (bit % 8)) & 1) << i;
    if (code == clear) {
      reset();
      previous.clear();
      continue;
    }
    if (code == end) break;
    std::vector<int> entry;
    if (code < int(table.size())) {
      entry = table[size_t(code)];
      // After a clear there is no previous string, so the first code adds nothing. Each later one
      // adds the previous string plus the first pixel of this one.
      if (!previous.empty() && table.size() < 4096) {
        table.push_back(previous);
        table.back().push_back(entry[0]);
      }
    } else {
      // The code may name the string being defined right now, which must be the previous one plus
      // its own first pixel. With min_size 2, codes 4, 1, 6 do this: 6 is not in the table yet and
      // becomes {1, 1}.
      if (previous.empty()) throw std::runtime_error("bad LZW code");
      entry = previous;
      entry.push_back(previous[0]);
      if (table.size() < 4096) table.push_back(entry);
    }
    if (table.size() == (size_t(1) << width) && width < 12) ++width;
    out.insert(out.end(), entry.begin(), entry.end());
    previous = entry;
  }
  return out;
}

}  // namespace

bool play_gif(const std::string& file, gif_shown* out, std::string* error) {
  *out = gif_shown{};
  try {
    reader r{file};
    // Skips the six signature bytes without checking them.
    r.at = 6;
    const uint32_t width = r.u16(), height = r.u16();
    const uint8_t flags = r.u8();
    r.u8();  // the background colour: not drawn
    r.u8();
    std::vector<uint32_t> global;
    if (flags & 0x80) global = r.table(2 << (flags & 7));
    out->width = width;
    out->height = height;
    std::vector<uint16_t> canvas(size_t(width) * height * 4, 0);
    int transparent = -1, disposal = 0;
    uint16_t delay = 0;
    for (;;) {
      const uint8_t introducer = r.u8();
      if (introducer == ';') break;
      if (introducer == '!') {
        const uint8_t label = r.u8();
        const std::string data = r.blocks();
        if (label == 0xF9 && data.size() >= 4) {
          transparent = (data[0] & 1) ? uint8_t(data[3]) : -1;
          disposal = (uint8_t(data[0]) >> 2) & 7;
          delay = uint16_t(uint8_t(data[1]) | (uint8_t(data[2]) << 8));
        }
        // Needs 14 bytes: the 11 of the identifier, the sub-block's leading 1 and a two-byte
        // count. A count of 3 means 4 plays.
        if (label == 0xFF && data.size() >= 14 && data.compare(0, 11, "NETSCAPE2.0") == 0 && data[11] == 1) {
          const uint32_t loops = uint8_t(data[12]) | (uint32_t(uint8_t(data[13])) << 8);
          out->plays = loops == 0 ? 0 : loops + 1;
        }
        continue;
      }
      if (introducer != ',') continue;
      const uint32_t left = r.u16(), top = r.u16(), w = r.u16(), h = r.u16();
      const uint8_t image_flags = r.u8();
      std::vector<uint32_t> colors = global;
      if (image_flags & 0x80) colors = r.table(2 << (image_flags & 7));
      const int min_size = r.u8();
      const std::vector<int> pixels = lzw(r.blocks(), min_size);
      if (pixels.size() < size_t(w) * h) throw std::runtime_error("image data too short");
      std::vector<uint32_t> order;
      if (image_flags & 0x40) {
        // Maps stored rows to screen rows in four passes: a height of 8 gives 0, 4, 2, 6, 1, 3, 5,
        // 7.
        for (const auto& [start, step] : {std::pair<uint32_t, uint32_t>{0, 8}, {4, 8}, {2, 4}, {1, 2}})
          for (uint32_t y = start; y < h; y += step) order.push_back(y);
      } else {
        for (uint32_t y = 0; y < h; ++y) order.push_back(y);
      }
      // Copied before drawing, as disposal 3 and 4 must bring back this state.
      const std::vector<uint16_t> before = canvas;
      for (size_t i = 0; i < size_t(w) * h; ++i) {
        const uint32_t x = left + uint32_t(i % w), y = top + order[i / w];
        const int value = pixels[i];
        // Transparency is tested before the range check below, so a transparent index may lie
        // outside the colour table.
        if (x >= width || y >= height || value == transparent) continue;
        if (size_t(value) >= colors.size()) throw std::runtime_error("pixel value out of range");
        const uint32_t rgb = colors[size_t(value)];
        uint16_t* p = &canvas[(size_t(y) * width + x) * 4];
        // Multiplying by 257 repeats the byte in both halves: 0x80 becomes 0x8080 and 0xFF the
        // full 65535.
        p[0] = uint16_t(((rgb >> 16) & 0xFF) * 257);
        p[1] = uint16_t(((rgb >> 8) & 0xFF) * 257);
        p[2] = uint16_t((rgb & 0xFF) * 257);
        p[3] = 65535;
      }
      rgba_image shown;
      shown.width = width;
      shown.height = height;
      shown.samples = canvas;
      out->canvases.push_back(shown);
      out->delays.push_back(delay);
      // Disposal comes after the copy above is stored, so it affects only what later images are
      // drawn on. The cleared rectangle is clipped to the canvas as the drawing was.
      if (disposal == 2) {
        for (uint32_t y = top; y < top + h && y < height; ++y)
          for (uint32_t x = left; x < left + w && x < width; ++x)
            for (int k = 0; k < 4; ++k) canvas[(size_t(y) * width + x) * 4 + size_t(k)] = 0;
      } else if (disposal == 3 || disposal == 4) {
        canvas = before;
      }
      transparent = -1;
      disposal = 0;
      delay = 0;
    }
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}
