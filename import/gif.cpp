// GIF87a and GIF89a files: the first image, placed on a canvas the size of
// the logical screen, becomes an 8-bit indexed image. The rest of the file
// is walked to its trailer so that the images can be counted. When the
// engine keeps an animation's frames, a file of two images or more becomes
// an animated PNG instead (import/gif_frames.h).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/read/reader_hooks.h"
#include "import/fill_limit.h"
#include "import/gif_frames.h"
#include "import/gif_lzw.h"
#include "import/imgport.h"

namespace {

void finish_first_image(png_structp png_ptr, png_infop info_ptr, const gif_image& image, int transparent) {
  if (image.interlaced) {
    png_uint_32 width, height;
    int bit_depth, color_type, interlace, compression, filter;
    png_get_IHDR(png_ptr, info_ptr, &width, &height, &bit_depth, &color_type, &interlace, &compression, &filter);
    if (interlace != PNG_INTERLACE_ADAM7)
      png_set_IHDR(png_ptr, info_ptr, width, height, bit_depth, color_type, PNG_INTERLACE_ADAM7, compression, filter);
  }
  uint32_t count;
  const png_color* colors = gif_image_colors(image, &count);
  png_set_PLTE(png_ptr, info_ptr, colors, static_cast<int>(count));
  if (transparent >= 0) {
    png_byte alpha[256];
    std::memset(alpha, 255, sizeof alpha);
    alpha[transparent] = 0;
    png_set_tRNS(png_ptr, info_ptr, alpha, transparent + 1, nullptr);
  }
}

// An LZW code of w bits stands for at most 2^w pixels (the table holds
// fewer strings than that, each one longer than its prefix), so a bit of
// data yields at most 4096 / 12 pixels and a byte at most 2731.
constexpr uint64_t GIF_PIXELS_PER_BYTE = 2731;

// Judges the canvas before it is allocated, from the first image's
// descriptor (peeked, not consumed) and the bytes left in the file: the
// image can fill no more than its rectangle, nor more than its data can
// code; the rest of the screen is background.
void check_canvas(png_structp png_ptr, const gif_screen& screen, std::FILE* stream) {
  const uint64_t left = imgport_bytes_left(stream);
  if (left == UINT64_MAX) return;
  const off_t here = ftello(stream);
  png_byte descriptor[9];
  uint64_t rect = 0;
  if (here >= 0 && std::fread(descriptor, 1, sizeof descriptor, stream) == sizeof descriptor) {
    const uint32_t x = descriptor[0] | (uint32_t(descriptor[1]) << 8);
    const uint32_t y = descriptor[2] | (uint32_t(descriptor[3]) << 8);
    const uint32_t w = descriptor[4] | (uint32_t(descriptor[5]) << 8);
    const uint32_t h = descriptor[6] | (uint32_t(descriptor[7]) << 8);
    // A rectangle beyond the screen is refused once it is read; here only
    // what lies on the screen counts.
    const uint64_t across = x < screen.width ? std::min(w, screen.width - x) : 0;
    const uint64_t down = y < screen.height ? std::min(h, screen.height - y) : 0;
    rect = across * down;
  }
  if (here >= 0) fseeko(stream, here, SEEK_SET);
  const uint64_t covered = std::min(rect, imgport_mul_sat(left, GIF_PIXELS_PER_BYTE));
  imgport_check_fill(png_ptr, rect, covered);
  imgport_check_fill(png_ptr, uint64_t{screen.width} * screen.height, covered,
                     "GIF screen too large for its first image");
}

// The canvas the size of the logical screen, filled with the background.
png_bytepp alloc_canvas(png_structp png_ptr, png_infop info_ptr, const gif_screen& screen) {
  png_bytepp rows = imgport_alloc_rows(png_ptr, info_ptr);
  const size_t row_bytes = png_get_rowbytes(png_ptr, info_ptr);
  for (uint32_t y = 0; y < screen.height; ++y) std::memset(rows[y], static_cast<int>(screen.background), row_bytes);
  return rows;
}

}  // namespace

int imgport_read_gif(png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
  // Several images, read as an animation when the engine keeps one.
  if (trsf_reader_wants_frames(png_ptr)) {
    const std::vector<uint64_t> data_lengths = gif_image_data_lengths(stream);
    if (data_lengths.size() >= 2) {
      gif_animation animation;
      gif_read_frames(png_ptr, stream, data_lengths, &animation);
      const int frames = gif_put_animation(png_ptr, info_ptr, animation);
      if (frames > 1) trsf_reader_made_animation(png_ptr);
      return frames;
    }
  }
  const gif_opened opened = gif_open(png_ptr, stream);
  gif_decoder& decoder = *opened.decoder;
  const std::unique_ptr<gif_screen>& screen = opened.screen;

  png_set_IHDR(png_ptr, info_ptr, screen->width, screen->height, 8, PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);

  auto image = std::make_unique<gif_image>();
  image->screen = screen.get();

  gif_extension extension;
  gif_begin_extensions(decoder, screen.get(), &extension);

  int image_count = 0;
  bool transparent_flag = false;
  int transparent_index = 0;
  int chosen_transparent = -1;
  bool in_bogus_run = false;
  for (;;) {
    const int introducer = gif_read_byte(decoder);
    const bool bogus = introducer != ',' && introducer != '!' && introducer != ';';
    if (bogus && !in_bogus_run) gif_warn(decoder, "Bogus data in GIF");
    in_bogus_run = bogus;
    if (introducer == ',') {
      // The canvas exists only once there is an image to place on it.
      const bool first = image_count == 0;
      if (first) {
        check_canvas(png_ptr, *screen, stream);
        image->rows = alloc_canvas(png_ptr, info_ptr, *screen);
      }
      gif_read_image(decoder, image.get());
      if (first) {
        finish_first_image(png_ptr, info_ptr, *image, chosen_transparent);
        image->rows = nullptr;
      }
      ++image_count;
    } else if (introducer == '!') {
      extension.label = gif_read_byte(decoder);
      const size_t length = gif_read_extension_data(decoder, &extension);
      if (extension.label == 0xF9) {
        if (length < 4) {
          gif_warn(decoder, "Broken graphic control extension");
        } else {
          transparent_flag = (extension.buffer[0] & 1) != 0;
          transparent_index = extension.buffer[3];
          if (image_count == 0 && transparent_flag && chosen_transparent < 0) chosen_transparent = transparent_index;
        }
      }
    } else if (introducer == ';') {
      if (image_count == 0) {
        gif_release_extension(&extension);
        png_error(png_ptr, "No image in GIF file");
      }
      return image_count;
    }
  }
}
