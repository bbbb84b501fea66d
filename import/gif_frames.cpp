/*
 * Reads a GIF in two passes: a scan that measures each image's data without decoding, then a
 * decoding pass that judges memory by those lengths before it allocates. The scan has to run first
 * and from the same position, because entry i of its result is taken to belong to frame i. The
 * second pass walks the blocks in file order, keeps the latest graphic control until an image uses
 * it up, clips that image to the screen and decodes it into a frame. A decoding failure ends the
 * walk at a single catch, which settles how many frames survive.
 */
#include "import/gif_frames.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "engine/read/reader_hooks.h"
#include "import/fill_limit.h"
#include "import/gif_lzw.h"

namespace {

// An LZW code of w bits stands for at most 2^w pixels, so a byte of data
// yields at most 2731 of them (as the first image's check in gif.cpp).
constexpr uint64_t GIF_PIXELS_PER_BYTE = 2731;

// Reads `length` bytes, or skips them when `out` is null; false at the end.
bool scan_bytes(std::FILE* stream, png_byte* out, size_t length) {
  png_byte scratch[256];
  while (length > 0) {
    const size_t piece = std::min(length, sizeof scratch);
    // Skipped bytes are read, not sought over, so a length that runs past the end of the file is
    // noticed here; a seek would succeed.
    if (std::fread(out != nullptr ? out : scratch, 1, piece, stream) != piece) return false;
    if (out != nullptr) out += piece;
    length -= piece;
  }
  return true;
}

// Skips sub-blocks up to the empty one, adding their bytes to `length`.
bool scan_sub_blocks(std::FILE* stream, uint64_t* length) {
  for (;;) {
    const int count = std::getc(stream);
    if (count == EOF) return false;
    if (count == 0) return true;
    // Only whole sub-blocks are counted, and without their length bytes. A count is at most 255.
    if (!scan_bytes(stream, nullptr, static_cast<size_t>(count))) return false;
    *length += static_cast<uint64_t>(count);
  }
}

void scan_images(std::FILE* stream, std::vector<uint64_t>* lengths) {
  png_byte screen[6 + 7];
  if (!scan_bytes(stream, screen, sizeof screen)) return;
  // The low three bits n give 2 << n colours of 3 bytes: n = 7 skips 768 bytes.
  if ((screen[10] & 0x80) && !scan_bytes(stream, nullptr, 3 * (2u << (screen[10] & 7)))) return;
  for (;;) {
    // Unknown introducers are passed over one byte at a time, as in gif_read_frames, so that both
    // walks number the images alike.
    const int introducer = std::getc(stream);
    if (introducer == EOF || introducer == ';') return;
    uint64_t length = 0;
    if (introducer == ',') {
      png_byte descriptor[9 + 1];
      if (!scan_bytes(stream, descriptor, 9)) return;
      if ((descriptor[8] & 0x80) && !scan_bytes(stream, nullptr, 3 * (2u << (descriptor[8] & 7)))) return;
      // The byte before the sub-blocks is the LZW code size. An image cut short returns here
      // without an entry, but the lengths already found stay.
      if (std::getc(stream) == EOF || !scan_sub_blocks(stream, &length)) return;
      lengths->push_back(length);
    } else if (introducer == '!') {
      if (std::getc(stream) == EOF || !scan_sub_blocks(stream, &length)) return;
    }
  }
}

// The graphic control extension in force for the next image.
struct graphic_control {
  int transparent = -1;
  int disposal = 0;
  uint16_t delay = 0;
};

// Decodes the image's data into `frame`, whose rectangle is the image's
// clipped to the screen; pixels outside it are decoded and dropped.
void decode_frame(gif_decoder& decoder, const gif_image& image, gif_frame* frame) {
  const int min_code_size = gif_read_byte(decoder);
  if (min_code_size >= LZW_MAX_BITS) gif_fail(decoder, "GIF/LZW error: invalid LZW code size");
  LZWReadByte(decoder, true, min_code_size);
  uint32_t color_count;
  gif_image_colors(image, &color_count);

  // First row and step of each pass: an interlaced image 10 rows high stores rows 0, 8, then 4,
  // then 2, 6, then 1, 3, 5, 7, 9.
  static const uint32_t interlaced_passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  static const uint32_t sequential_pass[1][2] = {{0, 1}};
  const uint32_t(*passes)[2] = image.interlaced ? interlaced_passes : sequential_pass;
  const int pass_count = image.interlaced ? 4 : 1;
  for (int pass = 0; pass < pass_count; ++pass) {
    for (uint32_t y = passes[pass][0]; y < image.height; y += passes[pass][1]) {
      const uint32_t screen_y = image.top + y;
      // False for every row of an empty frame, so its empty pixel vector is never indexed.
      const bool row_shown = screen_y >= frame->top && screen_y < frame->top + frame->height;
      png_byte* out = row_shown ? &frame->pixels[size_t{screen_y - frame->top} * frame->width] : nullptr;
      for (uint32_t x = 0; x < image.width; ++x) {
        const int value = LZWReadByte(decoder, false, min_code_size);
        if (value < 0) gif_fail(decoder, "Not enough image data");
        // Holds for clipped pixels and the transparent index too. gif_apng.cpp looks up
        // frame.colors by these values without a check of its own.
        if (static_cast<uint32_t>(value) >= color_count) gif_fail(decoder, "Pixel value out of range");
        const uint32_t screen_x = image.left + x;
        if (out != nullptr && screen_x >= frame->left && screen_x < frame->left + frame->width)
          out[screen_x - frame->left] = static_cast<png_byte>(value);
      }
    }
  }
  // Reads off whatever the data hold beyond the rectangle, so that the caller does not go on in
  // the middle of them.
  while (LZWReadByte(decoder, false, min_code_size) >= 0) {
  }
}

}  // namespace

std::vector<uint64_t> gif_image_data_lengths(std::FILE* stream) {
  std::vector<uint64_t> lengths;
  const off_t start = ftello(stream);
  // Nothing has been read yet, so a stream that cannot tell its position is left untouched.
  if (start < 0) return lengths;
  scan_images(stream, &lengths);
  if (fseeko(stream, start, SEEK_SET) != 0) lengths.clear();
  return lengths;
}

void gif_read_frames(png_structp png_ptr, std::FILE* stream, const std::vector<uint64_t>& data_lengths,
                     gif_animation* animation) {
  const gif_opened opened = gif_open(png_ptr, stream);
  gif_decoder& decoder = *opened.decoder;
  const std::unique_ptr<gif_screen>& screen = opened.screen;
  animation->width = screen->width;
  animation->height = screen->height;
  std::vector<gif_frame>& frames = animation->frames;

  auto image = std::make_unique<gif_image>();
  image->screen = screen.get();
  gif_extension extension;
  gif_begin_extensions(decoder, screen.get(), &extension);

  // What the frames claim of memory and what their data can fill of it,
  // summed over every frame read so far.
  uint64_t claimed = 0, fillable = 0;
  graphic_control control;
  bool in_image = false;      // the failure, if any, is the last image's
  bool image_pushed = false;  // and that image is the last frame
  bool in_bogus_run = false;
  // Set after the header is read: from here a decoder failure reaches the catch below, where
  // earlier frames can still be kept.
  decoder.throw_frame_failures = true;
  try {
    for (;;) {
      const int introducer = gif_read_byte(decoder);
      const bool bogus = introducer != ',' && introducer != '!' && introducer != ';';
      if (bogus && !in_bogus_run) gif_warn(decoder, "Bogus data in GIF");
      in_bogus_run = bogus;
      if (introducer == ';') break;
      if (introducer == ',') {
        in_image = true;
        // Still true from the previous image; left so, a bad descriptor would make the catch drop
        // a good frame.
        image_pushed = false;
        gif_read_descriptor(decoder, image.get());
        if (image->width == 0 || image->height == 0) gif_fail(decoder, "Invalid image dimensions");
        gif_frame frame;
        // On a screen 100 wide, an image at 90 of width 20 gives left 90 and width 10; one at 120
        // gives left 100 and width 0.
        frame.left = std::min(image->left, screen->width);
        frame.top = std::min(image->top, screen->height);
        frame.width = std::min(image->left + image->width, screen->width) - frame.left;
        frame.height = std::min(image->top + image->height, screen->height) - frame.top;
        if (frame.width == 0 || frame.height == 0) frame.width = frame.height = 0;  // wholly off the screen
        const uint64_t area = uint64_t{frame.width} * frame.height;
        const size_t index = frames.size();
        // An image whose data never end has no entry and counts as filling nothing.
        const uint64_t data = index < data_lengths.size() ? data_lengths[index] : 0;
        claimed += area;
        fillable += std::min(area, imgport_mul_sat(data, GIF_PIXELS_PER_BYTE));
        // The sums make sparse frames count together: with frames of 1000 x 1000 and 10 data bytes
        // each, 972690 pixels apiece are unfilled, and the 69th frame passes the 64 MiB allowance.
        if (!imgport_fill_acceptable(claimed, fillable)) gif_fail(decoder, "Not enough image data");
        // Raised with png_error, not gif_fail: a spent budget fails the whole read instead of
        // ending the animation early.
        if (!trsf_budget_reserve_image(png_ptr, area)) png_error(png_ptr, "Out of memory");
        frame.pixels.assign(static_cast<size_t>(area), 0);
        uint32_t count;
        const png_color* colors = gif_image_colors(*image, &count);
        frame.colors.assign(colors, colors + count);
        frame.transparent = control.transparent;
        frame.disposal = control.disposal;
        frame.delay = control.delay;
        // Pushed before decoding, so that the pixels decoded before a failure are still there for
        // the catch.
        frames.push_back(std::move(frame));
        image_pushed = true;
        decode_frame(decoder, *image, &frames.back());
        // A graphic control serves one image; the next starts from the defaults unless it has its
        // own.
        control = graphic_control{};
        in_image = false;
      } else if (introducer == '!') {
        extension.label = gif_read_byte(decoder);
        const size_t length = gif_read_extension_data(decoder, &extension);
        const png_byte* d = extension.buffer;
        if (extension.label == 0xF9) {
          if (length < 4) {
            gif_warn(decoder, "Broken graphic control extension");
          } else {
            // With d[0] = 9, bit 0 makes d[3] the transparent index and the disposal is 2. Delay
            // bytes 44 and 1 give 300, three seconds.
            control.transparent = (d[0] & 1) != 0 ? d[3] : -1;
            control.disposal = (d[0] >> 2) & 7;
            control.delay = static_cast<uint16_t>(d[1] | (d[2] << 8));
          }
        } else if (extension.label == 0xFF && length >= 14 && std::memcmp(d, "NETSCAPE2.0", 11) == 0 && d[11] == 1) {
          // The buffer holds the 11 name bytes, the sub-block's id and the count, low byte first,
          // hence the 14 bytes asked for.
          animation->has_loop_count = true;
          animation->loop_count = static_cast<uint16_t>(d[12] | (d[13] << 8));
        }
      }
    }
  } catch (const gif_frame_failure& failure) {
    std::string warning;
    if (in_image && image_pushed && frames.size() == 1) {
      warning = std::string("Damaged GIF frame 0 (") + failure.message + "): only what could be decoded of it is kept";
    } else if (in_image) {
      // A failure before the push left nothing to remove. Either way frames.size() is now the
      // damaged image's index.
      if (image_pushed) frames.pop_back();
      warning = "Damaged GIF frame " + std::to_string(frames.size()) + " (" + failure.message +
                "): only the frames before it are kept";
    } else if (!frames.empty()) {
      warning = "Damaged GIF data after frame " + std::to_string(frames.size() - 1) + " (" + failure.message +
                "): the frames up to it are kept";
    }
    // Reached when the first image failed before its push, or when the failure came before any
    // image; the warning is then dropped for the error.
    if (frames.empty()) png_error(png_ptr, failure.message);
    png_warning(png_ptr, warning.c_str());
  }
  if (frames.empty()) png_error(png_ptr, "No image in GIF file");
}
