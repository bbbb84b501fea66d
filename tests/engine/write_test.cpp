#include "engine/write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/state.h"
#include "engine/trap.h"
#include "support/engine_capture.h"
#include "support/pixels.h"
#include "support/png_builder.h"
#include "support/scratch.h"
#include "support/write_fixtures.h"

namespace {

constexpr uint64_t ABANDONED = 2147483648;

std::vector<std::string> chunk_types(const std::string& file) {
  std::vector<std::string> types;
  for (const png_chunk_view& chunk : png_chunks(file)) types.push_back(chunk.type);
  return types;
}

// Writes the held image to a file in `dir` with these parameters and returns
// the file's bytes.
std::string write_held_image(const scratch_dir& dir, int zc, int zm, int zs, int f) {
  const std::string path = dir.file("out.png");
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) throw std::runtime_error("cannot open " + path);
  try {
    trsf_write_output(stream, zc, zm, zs, f);
  } catch (...) {
    std::fclose(stream);
    throw;
  }
  std::fclose(stream);
  return read_file(path);
}

// The file has the signature, exactly one IDAT chunk, every CRC right, and
// decodes to the pixels of `image`.
void expect_sound_output(const std::string& file, const test_image& image) {
  ASSERT_GE(file.size(), 8u);
  EXPECT_EQ(file.substr(0, 8), png_signature());
  int idat_chunks = 0;
  size_t total = 8;
  for (const png_chunk_view& chunk : png_chunks(file)) {
    EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    if (chunk.type == "IDAT") ++idat_chunks;
    total += chunk.data.size() + 12;
  }
  EXPECT_EQ(idat_chunks, 1);
  EXPECT_EQ(total, file.size()) << "bytes beyond the last whole chunk";
  rgba_image written, expected;
  std::string error;
  ASSERT_TRUE(decode_png(file, &written, &error)) << error;
  ASSERT_TRUE(decode_png(plain_png(image), &expected, &error)) << error;
  EXPECT_TRUE(written == expected) << "pixels differ";
}

struct encode_case {
  const char* name;
  test_image image;
  int zc, zm, zs, f;
};

std::vector<encode_case> encode_cases() {
  test_image interlaced_palette = palette_image(97, 61, 4, 3);
  interlaced_palette.interlace = PNG_INTERLACE_ADAM7;
  interlaced_palette.trans_alpha = {0, 128, 255};
  return {
      // Large enough for libpng to write many 8192-byte IDAT chunks.
      {"noisy truecolour, adaptive filters", noise_image(160, 120, 8, PNG_COLOR_TYPE_RGB, 1), 9, 8, 1, 5},
      {"interlaced 4-bit palette with tRNS", interlaced_palette, 9, 9, 0, 0},
      {"16-bit grey+alpha, Huffman only, Paeth", noise_image(40, 30, 16, PNG_COLOR_TYPE_GRAY_ALPHA, 2), 1, 1, 2, 4},
      {"RGBA, run-length, Sub", noise_image(33, 7, 8, PNG_COLOR_TYPE_RGB_ALPHA, 5), 9, 8, 3, 1},
  };
}

}  // namespace

// The final encoding: with the expected size known (one forward pass) and
// without it (placeholder length, rewritten after the data), the file has
// one IDAT whose length and CRC are right, the counters describe the file,
// and the pixels are those put in.
TEST(WriteOutput, JoinsIdatWithExpectedOrRewrittenLength) {
  for (const encode_case& c : encode_cases()) {
    const std::string reference = reference_encoding(c.image, c.zc, c.zm, c.zs, c.f);
    const uint64_t idat_size = idat_size_of(reference);
    for (const bool size_known : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (size_known ? ", size known" : ", placeholder"));
      engine_capture engine;
      held_image held(c.image);
      trsf_state().stats.best_idat_size = size_known ? idat_size : 0;
      scratch_dir dir;
      const std::string file = write_held_image(dir, c.zc, c.zm, c.zs, c.f);
      expect_sound_output(file, c.image);
      const trsf_file_stats& stats = trsf_state().stats;
      EXPECT_EQ(stats.out_idat_size, idat_size);
      EXPECT_EQ(stats.out_file_size, file.size());
      // Joining drops 12 bytes per extra IDAT chunk of libpng's own output.
      const size_t extra_chunks = [&] {
        size_t n = 0;
        for (const std::string& type : chunk_types(reference)) n += type == "IDAT";
        return n - 1;
      }();
      if (c.zs == 1) ASSERT_GT(extra_chunks, 2u) << "the fixture should need several IDAT chunks";
      EXPECT_EQ(file.size() + 12 * extra_chunks, reference.size());
      for (const png_chunk_view& chunk : png_chunks(file))
        if (chunk.type == "IDAT") EXPECT_EQ(chunk.data.size(), idat_size);
      const uint32_t palette_bytes =
          (c.image.palette.empty() ? 0 : 3 * c.image.palette.size() + 12) +
          (c.image.trans_alpha.empty() ? 0 : c.image.trans_alpha.size() + 12);
      EXPECT_EQ(stats.out_palette_bytes, palette_bytes);
    }
  }
}
