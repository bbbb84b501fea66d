// An animated GIF as an animated PNG, shown exactly as a browser shows the
// GIF: the canvas starts fully transparent (the screen's background colour
// is not drawn, as browsers do), each frame is the image's rectangle on the
// screen, blended over the canvas when the image has a transparent index
// (its transparent pixels show what is below) and replacing it otherwise,
// then disposed of as the GIF says: left (methods 0, 1 and 5-7), its
// rectangle cleared to transparent (2), or the canvas restored to what it
// was before the frame (3, and 4, which some encoders write for it). The
// first frame is the default image: the whole first canvas. A frame wholly
// outside the screen draws one transparent pixel. Delays keep their
// hundredths of a second (0 stays 0); no loop extension means one play, a
// loop count of 0 forever and n means n + 1 plays, as browsers play it.
//
// Every frame is written in one format: a palette when the colours of all
// frames, with a transparent entry where one is needed, make 256 or fewer,
// else RGB or RGBA. Frames are compressed quickly (filter 0, zlib level 1):
// the engine searches every frame's encoding as it does an APNG's.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/read/reader_hooks.h"
#include "import/fill_limit.h"
#include "import/gif_frames.h"
#include "import/imgport.h"

namespace {

// Where an APNG holds at most this much in one chunk; longer frame data
// goes on in further fdAT chunks.
constexpr size_t MAX_FDAT_DATA = 0x7FFFFFFF - 4;

uint32_t rgb_of(const png_color& c) { return (uint32_t{c.red} << 16) | (uint32_t{c.green} << 8) | c.blue; }

// The samples of the PNG: one format for every frame.
struct frame_format {
  int color_type = PNG_COLOR_TYPE_PALETTE;
  size_t bytes = 1;  // per pixel
  std::vector<png_color> palette;
  std::unordered_map<uint32_t, png_byte> index_of;  // a colour's palette entry
  bool transparent = false;                         // entry 0 of the palette, or alpha 0
};

bool covers_screen(const gif_animation& animation, const gif_frame& frame) {
  return frame.width == animation.width && frame.height == animation.height;
}

frame_format choose_format(const gif_animation& animation) {
  frame_format format;
  std::vector<uint32_t> colors;  // in order of first use
  std::unordered_map<uint32_t, bool> seen;
  format.transparent = !covers_screen(animation, animation.frames[0]);
  for (const gif_frame& frame : animation.frames) {
    if (frame.width == 0 || frame.height == 0) format.transparent = true;
    bool used[256] = {};
    for (png_byte value : frame.pixels) used[value] = true;
    for (int v = 0; v < 256; ++v) {
      if (!used[v]) continue;
      if (v == frame.transparent) {
        format.transparent = true;
        continue;
      }
      const uint32_t rgb = rgb_of(frame.colors[static_cast<size_t>(v)]);
      if (seen.emplace(rgb, true).second) colors.push_back(rgb);
    }
  }
  const size_t entries = colors.size() + (format.transparent ? 1 : 0);
  if (entries > 256) {
    format.color_type = format.transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    format.bytes = format.transparent ? 4 : 3;
    return format;
  }
  if (format.transparent) format.palette.push_back({0, 0, 0});
  for (uint32_t rgb : colors) {
    format.index_of[rgb] = static_cast<png_byte>(format.palette.size());
    format.palette.push_back(
        {static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb)});
  }
  return format;
}

// Each of a frame's colour indices as the format's samples (a transparent
// index as transparent black).
std::vector<png_byte> samples_of(const frame_format& format, const gif_frame& frame) {
  std::vector<png_byte> table(256 * format.bytes, 0);
  for (size_t v = 0; v < frame.colors.size(); ++v) {
    if (static_cast<int>(v) == frame.transparent) continue;
    png_byte* out = &table[v * format.bytes];
    const png_color& c = frame.colors[v];
    if (format.color_type == PNG_COLOR_TYPE_PALETTE) {
      // Only the colours that pixels use have an entry.
      const auto entry = format.index_of.find(rgb_of(c));
      if (entry != format.index_of.end()) out[0] = entry->second;
      continue;
    }
    out[0] = c.red;
    out[1] = c.green;
    out[2] = c.blue;
    if (format.bytes == 4) out[3] = 255;
  }
  return table;
}

// zlib data of the frame's rows, each after a filter byte of 0.
std::vector<png_byte> compress_frame(png_structp png_ptr, const frame_format& format, const gif_frame& frame) {
  const std::vector<png_byte> table = samples_of(format, frame);
  const size_t row_bytes = frame.width * format.bytes;
  std::vector<png_byte> row(1 + row_bytes, 0);
  z_stream z{};
  if (deflateInit(&z, 1) != Z_OK) png_error(png_ptr, "Out of memory");
  struct ender {
    z_stream* z;
    ~ender() { deflateEnd(z); }
  } end_stream{&z};
  std::vector<png_byte> out;
  png_byte buffer[65536];
  const auto drain = [&](int flush) {
    do {
      z.next_out = buffer;
      z.avail_out = sizeof buffer;
      const int result = deflate(&z, flush);
      if (result == Z_STREAM_ERROR) png_error(png_ptr, "Out of memory");
      out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
    } while (z.avail_out == 0);
  };
  for (uint32_t y = 0; y < frame.height; ++y) {
    const png_byte* pixels = &frame.pixels[size_t{y} * frame.width];
    for (uint32_t x = 0; x < frame.width; ++x)
      std::memcpy(&row[1 + x * format.bytes], &table[size_t{pixels[x]} * format.bytes], format.bytes);
    z.next_in = row.data();
    z.avail_in = static_cast<uInt>(row.size());
    drain(Z_NO_FLUSH);
  }
  drain(Z_FINISH);
  return out;
}

void put_raw_chunk(png_structp png_ptr, png_infop info_ptr, const char* name, const png_byte* data, size_t size,
                   png_byte location) {
  png_unknown_chunk chunk{};
  std::memcpy(chunk.name, name, 5);
  chunk.data = const_cast<png_byte*>(data);
  chunk.size = size;
  chunk.location = location;
  png_set_unknown_chunks(png_ptr, info_ptr, &chunk, 1);
}

// An fcTL chunk: the frame's rectangle, its delay in hundredths of a
// second and its operations.
void put_control(png_structp png_ptr, png_infop info_ptr, uint32_t* sequence, const uint32_t rect[4], uint16_t delay,
                 png_byte dispose, png_byte blend, png_byte location) {
  png_byte data[26];
  png_save_uint_32(data, (*sequence)++);
  for (int i = 0; i < 4; ++i) png_save_uint_32(data + 4 + 4 * i, rect[i]);
  png_save_uint_16(data + 20, delay);
  png_save_uint_16(data + 22, 100);
  data[24] = dispose;
  data[25] = blend;
  put_raw_chunk(png_ptr, info_ptr, "fcTL", data, sizeof data, location);
}

// The GIF disposal method as an APNG dispose operation (none, background,
// previous).
png_byte dispose_op(int disposal) {
  if (disposal == 2) return 1;
  if (disposal == 3 || disposal == 4) return 2;
  return 0;
}

}  // namespace

int gif_put_animation(png_structp png_ptr, png_infop info_ptr, const gif_animation& animation) {
  const frame_format format = choose_format(animation);
  png_set_IHDR(png_ptr, info_ptr, animation.width, animation.height, 8, format.color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (format.color_type == PNG_COLOR_TYPE_PALETTE) {
    png_set_PLTE(png_ptr, info_ptr, format.palette.data(), static_cast<int>(format.palette.size()));
    const png_byte clear = 0;
    if (format.transparent) png_set_tRNS(png_ptr, info_ptr, &clear, 1, nullptr);
  }

  // The default image: the first frame drawn on the transparent canvas,
  // which it may fill no more than a single image fills its screen.
  const gif_frame& first = animation.frames[0];
  imgport_check_fill(png_ptr, uint64_t{animation.width} * animation.height, uint64_t{first.width} * first.height,
                     "GIF screen too large for its first image");
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr);
  const std::vector<png_byte> first_samples = samples_of(format, first);
  for (uint32_t y = 0; y < first.height; ++y)
    for (uint32_t x = 0; x < first.width; ++x) {
      const png_byte value = first.pixels[size_t{y} * first.width + x];
      if (value == first.transparent) continue;
      std::memcpy(rows[first.top + y] + size_t{first.left + x} * format.bytes, &first_samples[value * format.bytes],
                  format.bytes);
    }
  const uint32_t frames = static_cast<uint32_t>(animation.frames.size());
  if (frames < 2) return 1;

  png_byte actl[8];
  png_save_uint_32(actl, frames);
  png_save_uint_32(actl + 4, !animation.has_loop_count   ? 1u
                             : animation.loop_count == 0 ? 0u
                                                         : uint32_t{animation.loop_count} + 1);
  put_raw_chunk(png_ptr, info_ptr, "acTL", actl, sizeof actl, PNG_HAVE_PLTE);
  uint32_t sequence = 0;
  const uint32_t screen[4] = {animation.width, animation.height, 0, 0};
  // A first frame restored to what was before it leaves the empty canvas,
  // as one cleared does; APNG names that background.
  const png_byte first_dispose = dispose_op(first.disposal) == 2 ? 1 : dispose_op(first.disposal);
  put_control(png_ptr, info_ptr, &sequence, screen, first.delay, first_dispose, 0, PNG_HAVE_PLTE);

  for (uint32_t i = 1; i < frames; ++i) {
    const gif_frame* frame = &animation.frames[i];
    png_byte blend = frame->transparent >= 0 ? 1 : 0;
    png_byte dispose = dispose_op(frame->disposal);
    gif_frame dot;
    if (frame->width == 0 || frame->height == 0) {
      // Nothing of it is on the screen: one transparent pixel drawn over.
      dot.width = dot.height = 1;
      dot.transparent = 0;
      dot.pixels.assign(1, 0);
      dot.delay = frame->delay;
      frame = &dot;
      blend = 1;
      dispose = 0;
    }
    const uint32_t rect[4] = {frame->width, frame->height, frame->left, frame->top};
    put_control(png_ptr, info_ptr, &sequence, rect, frame->delay, dispose, blend, PNG_AFTER_IDAT);
    const std::vector<png_byte> data = compress_frame(png_ptr, format, *frame);
    if (!trsf_budget_reserve_image(png_ptr, data.size())) png_error(png_ptr, "Out of memory");
    for (size_t at = 0; at < data.size(); at += MAX_FDAT_DATA) {
      const size_t piece = std::min(data.size() - at, MAX_FDAT_DATA);
      std::vector<png_byte> fdat(4 + piece);
      png_save_uint_32(fdat.data(), sequence++);
      std::memcpy(fdat.data() + 4, data.data() + at, piece);
      put_raw_chunk(png_ptr, info_ptr, "fdAT", fdat.data(), fdat.size(), PNG_AFTER_IDAT);
    }
  }
  return static_cast<int>(frames);
}
