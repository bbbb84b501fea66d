// Feeds arbitrary bytes to the GIF reader, first as it reads a single
// image, then as it reads an animation's frames when the engine keeps them.
#include <vector>

#include "fuzz/harness.h"
#include "import/gif_frames.h"

namespace {

int read_gif_animation(png_structp png_ptr, png_infop info_ptr, std::FILE* stream) {
  gif_animation animation;
  const std::vector<uint64_t> data_lengths = gif_image_data_lengths(stream);
  gif_read_frames(png_ptr, stream, data_lengths, &animation);
  return gif_put_animation(png_ptr, info_ptr, animation);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::run_reader(imgport_read_gif, data, size);
  return fuzz::run_reader(read_gif_animation, data, size);
}
