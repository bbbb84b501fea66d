/*
 * Writes animated PNG files from a description and plays such files back into full canvases that
 * tests can compare. Writing filters and compresses the rows of each image, then puts them in IDAT
 * or fdAT chunks, with one sequence counter running through fcTL and fdAT. Playback first gathers
 * the compressed data of each frame, then wraps it as a still PNG with the header's format and
 * palette, so libpng does the decoding. Frames are blended in order onto one 16-bit RGBA canvas,
 * which carries over from frame to frame. A wrong sequence number only clears a flag, while other
 * faults detected end playback with an error.
 */
#include "support/apng.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "support/png_builder.h"

namespace {

// Bytes go through uint8_t first because char may be signed, and a byte such as FF would otherwise
// spread ones over the higher bits.
uint32_t get32(const std::string& s, size_t at) {
  return (uint32_t(uint8_t(s[at])) << 24) | (uint32_t(uint8_t(s[at + 1])) << 16) | (uint32_t(uint8_t(s[at + 2])) << 8) |
         uint8_t(s[at + 3]);
}
uint16_t get16(const std::string& s, size_t at) { return uint16_t((uint8_t(s[at]) << 8) | uint8_t(s[at + 1])); }

// Each row filtered with the filter whose bytes, read as signed values,
// sum smallest, as libpng's default heuristic picks them.
std::string adaptive_rows(const std::vector<std::string>& rows, size_t pixel_bytes) {
  std::string out, previous;
  for (const std::string& row : rows) {
    // PNG filters treat the row above the first one as all zeros.
    if (previous.empty()) previous.assign(row.size(), '\0');
    std::string best;
    long best_sum = -1;
    for (int filter = 0; filter < 5; ++filter) {
      std::string line(1, char(filter));
      long sum = 0;
      for (size_t i = 0; i < row.size(); ++i) {
        // Left, above and upper left, taken one whole pixel back and not one byte back. Within the
        // first pixel the left neighbours count as 0.
        const int a = i >= pixel_bytes ? uint8_t(row[i - pixel_bytes]) : 0, b = uint8_t(previous[i]),
                  c = i >= pixel_bytes ? uint8_t(previous[i - pixel_bytes]) : 0;
        int predicted = 0;
        if (filter == 1) predicted = a;
        if (filter == 2) predicted = b;
        if (filter == 3) predicted = (a + b) / 2;
        if (filter == 4) {
          // Paeth picks the neighbour nearest to a + b - c, with ties going to a, then b. For a =
          // 10, b = 20, c = 10 the estimate is 20 and b wins.
          const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
        }
        // The difference wraps modulo 256: 5 predicted as 10 is stored as 251, which adds 5 to the
        // sum.
        const uint8_t value = uint8_t(uint8_t(row[i]) - predicted);
        line += char(value);
        sum += value < 128 ? value : 256 - value;
      }
      // The strict comparison leaves ties with the lower filter number; -1 marks that no filter
      // has been tried yet.
      if (best_sum < 0 || sum < best_sum) {
        best_sum = sum;
        best = line;
      }
    }
    out += best;
    // Prediction works on unfiltered bytes, so the row itself is kept and not its filtered form.
    previous = row;
  }
  return out;
}

// A frame's rows as one zlib stream: filtered as libpng would filter them
// when `adaptive` is set, else filter byte 0 on each; Adam7 passes one after
// the other when `interlace` is 1 (samples of 8 bits or more).
std::string frame_data(const apng_spec& spec, const std::vector<std::string>& rows, uint32_t width) {
  std::string raw;
  // Samples per pixel by PNG colour type; 1 and 5 are not colour types.
  static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
  if (spec.interlace != 0) {
    // Adam7 start and step of each pass. A 5-pixel-wide image gives the second pass column 4
    // alone, and a 4-pixel-wide one gives it nothing.
    static const uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, y0[7] = {0, 0, 4, 0, 2, 0, 1};
    static const uint32_t dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    // Whole bytes per pixel, which is why interlacing needs samples of at least 8 bits.
    const size_t pixel = rows.empty() ? 0 : rows[0].size() / width;
    for (int pass = 0; pass < 7; ++pass) {
      if (x0[pass] >= width) continue;  // an empty pass has no rows
      for (size_t y = y0[pass]; y < rows.size(); y += dy[pass]) {
        raw += '\0';
        for (size_t x = x0[pass]; x < width; x += dx[pass]) raw += rows[y].substr(x * pixel, pixel);
      }
    }
  } else if (spec.adaptive && spec.color_type != 3 && spec.bit_depth >= 8) {
    raw = adaptive_rows(rows, size_t(channels[spec.color_type] * spec.bit_depth / 8));
  } else {
    // A char plus a string makes a new string, so each row gets its filter byte 0 in front.
    for (const std::string& row : rows) raw += '\0' + row;
  }
  return zlib_compress(raw, spec.level);
}

std::string fctl(uint32_t sequence, const apng_frame& f) {
  return png_chunk("fcTL", be32(sequence) + be32(f.width) + be32(f.height) + be32(f.x) + be32(f.y) + be16(f.delay_num) +
                               be16(f.delay_den) + char(f.dispose) + char(f.blend));
}

}  // namespace

std::string make_apng(const apng_spec& spec) {
  std::string file =
      png_signature() + png_ihdr(spec.width, spec.height, spec.bit_depth, spec.color_type, spec.interlace);
  file += png_chunk("acTL", be32(uint32_t(spec.frames.size())) + be32(spec.num_plays)) + spec.before_idat;
  // Numbers are shared by both chunk types: a default frame followed by one frame split in two
  // gives fcTL 0, fcTL 1, fdAT 2 and fdAT 3.
  uint32_t sequence = 0;
  size_t first = 0;
  // The IDAT image counts as frame 0 when its fcTL comes before it. Its pixels then come from
  // default_rows at canvas width, and the loop below starts at frame 1.
  if (spec.default_is_frame) {
    file += fctl(sequence++, spec.frames[0]);
    first = 1;
  }
  file += png_chunk("IDAT", frame_data(spec, spec.default_rows, spec.width));
  for (size_t i = first; i < spec.frames.size(); ++i) {
    file += fctl(sequence++, spec.frames[i]);
    const apng_frame& frame = spec.frames[i];
    const std::string data = frame_data(spec, frame.rows, frame.width);
    // A split of 0 means one fdAT per frame. With a split of 100, 250 bytes become chunks of 100,
    // 100 and 50, each with its own number.
    const size_t split = spec.fdat_split > 0 ? spec.fdat_split : data.size();
    for (size_t at = 0; at < data.size(); at += split)
      file += png_chunk("fdAT", be32(sequence++) + data.substr(at, split));
  }
  return file + png_chunk("IEND", "");
}

bool decode_apng(const std::string& file, apng_decoded* out, std::string* error) {
  *out = apng_decoded{};
  const std::vector<png_chunk_view> chunks = png_chunks(file);
  if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].data.size() != 13) {
    *error = "no IHDR";
    return false;
  }
  const std::string& ihdr = chunks[0].data;
  const uint32_t width = get32(ihdr, 0), height = get32(ihdr, 4);
  std::string palette_chunks;  // PLTE and tRNS, for every frame
  std::string idat;
  struct frame {
    apng_control control;
    std::string data;
  };
  std::vector<frame> frames;
  bool seen_idat = false, default_is_frame = false, have_actl = false;
  uint32_t expected = 0;
  out->sequence_ok = true;
  for (const png_chunk_view& c : chunks) {
    if (!c.crc_ok) {
      *error = "CRC error in " + c.type;
      return false;
    }
    if (c.type == "PLTE" || c.type == "tRNS") palette_chunks += png_chunk(c.type, c.data);
    if (c.type == "IDAT") {
      idat += c.data;
      seen_idat = true;
    }
    if (c.type == "acTL") {
      have_actl = true;
      out->num_frames = get32(c.data, 0);
      out->num_plays = get32(c.data, 4);
    }
    if (c.type == "fcTL" || c.type == "fdAT") {
      if (get32(c.data, 0) != expected) out->sequence_ok = false;
      // Counting resumes from the number found, so the flag alone records a gap and later chunks
      // are still read.
      expected = get32(c.data, 0) + 1;
    }
    if (c.type == "fcTL") {
      const std::string& d = c.data;
      apng_control control{get32(d, 0),  get32(d, 4),  get32(d, 8),    get32(d, 12),  get32(d, 16),
                           get16(d, 20), get16(d, 22), uint8_t(d[24]), uint8_t(d[25])};
      // An fcTL ahead of the first IDAT makes the default image part of the animation.
      if (!seen_idat) default_is_frame = true;
      frames.push_back({control, ""});
    }
    if (c.type == "fdAT") {
      if (frames.empty() || !seen_idat) {
        *error = "fdAT out of place";
        return false;
      }
      // The first four bytes are the sequence number and not part of the zlib stream.
      frames.back().data += c.data.substr(4);
    }
  }
  if (!have_actl || out->num_frames != frames.size()) {
    *error = "acTL does not count the frames";
    return false;
  }
  // Done after the walk because the IDAT data follows its fcTL and may span several chunks.
  if (default_is_frame) frames[0].data = idat;

  // Every frame as a PNG of its own in the header's format, decoded by libpng.
  std::vector<uint16_t> canvas(size_t(width) * height * 4, 0);
  for (size_t i = 0; i < frames.size(); ++i) {
    const apng_control& c = frames[i].control;
    // Sums are taken in 64 bits, so an offset of 4294967295 plus a width of 1 can't wrap to 0 and
    // pass.
    if (c.width == 0 || c.height == 0 || uint64_t(c.x) + c.width > width || uint64_t(c.y) + c.height > height) {
      *error = "frame outside the canvas";
      return false;
    }
    // Only the size changes; the last five header bytes carry depth, colour type, compression,
    // filter and interlace over to the frame.
    std::string ihdr_frame = be32(c.width) + be32(c.height) + ihdr.substr(8);
    const std::string png = png_signature() + png_chunk("IHDR", ihdr_frame) + palette_chunks +
                            png_chunk("IDAT", frames[i].data) + png_chunk("IEND", "");
    rgba_image pixels;
    std::string why;
    if (!decode_png(png, &pixels, &why)) {
      *error = "frame " + std::to_string(i) + ": " + why;
      return false;
    }
    // Saved ahead of blending, for a frame that asks for the previous canvas back.
    const std::vector<uint16_t> before = canvas;
    for (uint32_t y = 0; y < c.height; ++y)
      for (uint32_t x = 0; x < c.width; ++x) {
        const uint16_t* s = &pixels.samples[(size_t(y) * c.width + x) * 4];
        uint16_t* d = &canvas[((size_t(y) + c.y) * width + x + c.x) * 4];
        // Blend 0 replaces the pixel, alpha included; 8 bytes are four 16-bit samples.
        if (c.blend == 0) {
          std::memcpy(d, s, 8);
          continue;
        }
        // Alpha compositing of straight (non-premultiplied) colours.
        const double as = s[3] / 65535.0, ad = d[3] / 65535.0;
        const double ao = as + ad * (1 - as);
        // This happens only when both alphas are 0. The canvas pixel stays as it is, and the
        // division by ao below is avoided.
        if (ao == 0) {
          for (int k = 0; k < 4; ++k) d[k] = s[3] == 0 ? d[k] : s[k];
          continue;
        }
        // A fully transparent source leaves the pixel exactly as it was, with no rounding.
        if (s[3] == 0) continue;
        // White with alpha 32768 over opaque black gives ao = 1 and 65535 * 32768 / 65535 = 32768.
        for (int k = 0; k < 3; ++k) d[k] = uint16_t(std::lround((s[k] * as + d[k] * ad * (1 - as)) / ao));
        d[3] = uint16_t(std::lround(ao * 65535));
      }
    // The canvas is copied before disposal, because disposal affects only what the next frame is
    // drawn on.
    rgba_image shown;
    shown.width = width;
    shown.height = height;
    shown.samples = canvas;
    out->canvases.push_back(shown);
    out->controls.push_back(c);
    uint8_t dispose = c.dispose;
    // Nothing precedes frame 0, so restoring means clearing its area. Only the local copy changes;
    // the stored control keeps the value from the file.
    if (dispose == 2 && i == 0) dispose = 1;
    if (dispose == 1) {
      for (uint32_t y = 0; y < c.height; ++y)
        std::memset(&canvas[((size_t(y) + c.y) * width + c.x) * 4], 0, size_t(c.width) * 8);
    } else if (dispose == 2) {
      canvas = before;
    }
  }
  return true;
}
