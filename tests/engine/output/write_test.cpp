#include "engine/output/write.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/file.h"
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
    trsf_write_output(engine_capture::file(), stream, zc, zm, zs, f);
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
      engine_capture::file().stats.best_idat_size = size_known ? idat_size : 0;
      scratch_dir dir;
      const std::string file = write_held_image(dir, c.zc, c.zm, c.zs, c.f);
      expect_sound_output(file, c.image);
      const trsf_file_stats& stats = engine_capture::file().stats;
      EXPECT_EQ(stats.out_idat_size, idat_size);
      EXPECT_EQ(stats.out_file_size, file.size());
      // Joining drops 12 bytes per extra IDAT chunk of libpng's own output.
      const size_t extra_chunks = [&] {
        size_t n = 0;
        for (const std::string& type : chunk_types(reference)) n += type == "IDAT";
        return n - 1;
      }();
      if (c.zs == 1) {
        ASSERT_GT(extra_chunks, 2u) << "the fixture should need several IDAT chunks";
      }
      EXPECT_EQ(file.size() + 12 * extra_chunks, reference.size());
      for (const png_chunk_view& chunk : png_chunks(file))
        if (chunk.type == "IDAT") {
          EXPECT_EQ(chunk.data.size(), idat_size);
        }
      const size_t palette_bytes = (c.image.palette.empty() ? 0 : 3 * c.image.palette.size() + 12) +
                                   (c.image.trans_alpha.empty() ? 0 : c.image.trans_alpha.size() + 12);
      EXPECT_EQ(stats.out_palette_bytes, palette_bytes);
    }
  }
}

namespace {

// Adds a raw chunk to the held image, as the read step records it.
void add_raw_chunk(const char* name, const std::string& data, png_byte location) {
  trsf_image_record& image = engine_capture::file().image;
  image.unknowns = static_cast<png_unknown_chunkp>(
      std::realloc(image.unknowns, sizeof(png_unknown_chunk) * static_cast<size_t>(image.num_unknowns + 1)));
  png_unknown_chunk& chunk = image.unknowns[image.num_unknowns++];
  chunk = png_unknown_chunk{};
  std::memcpy(chunk.name, name, 5);
  chunk.data = static_cast<png_bytep>(std::malloc(data.size() + 1));
  std::memcpy(chunk.data, data.data(), data.size());
  chunk.size = data.size();
  chunk.location = location;
}

void add_palette_metadata() {
  trsf_image_record& image = engine_capture::file().image;
  image.background.index = 2;
  image.has_background = true;
  image.sig_bit.red = image.sig_bit.green = image.sig_bit.blue = 5;
  image.has_sig_bit = true;
  image.hist = static_cast<png_uint_16p>(std::calloc(static_cast<size_t>(image.num_palette), sizeof(png_uint_16)));
  image.hist[1] = 7;
}

}  // namespace

// Raw chunks return before PLTE, between PLTE and IDAT and after IDAT in
// their input order, whatever their safe-to-copy bit; the decoded metadata
// takes libpng's places; dSIG never survives, animation chunks not under
// -snip, ancillary chunks not under -strip all. A refused chunk right after
// IDAT leaves the joined IDAT to be finished at the next allowed header
// (afTr, or IEND when everything after IDAT is refused), with a placeholder
// length so that the rewrite happens there too.
TEST(WriteOutput, PutsEveryChunkInItsPlaceUnlessRefused) {
  struct settings_case {
    const char* name;
    bool snip, strip_all;
    std::vector<std::string> expected;
  };
  const std::vector<settings_case> cases = {
      {"default",
       false,
       false,
       {"IHDR", "sBIT", "prEa", "acTL", "PLTE", "tRNS", "bKGD", "hIST", "miDD", "IDAT", "afTr", "tEXt", "IEND"}},
      {"snip",
       true,
       false,
       {"IHDR", "sBIT", "prEa", "PLTE", "tRNS", "bKGD", "hIST", "miDD", "IDAT", "afTr", "tEXt", "IEND"}},
      // An animation's chunks are image data: -strip all keeps them.
      {"strip all", false, true, {"IHDR", "acTL", "PLTE", "tRNS", "IDAT", "IEND"}},
  };
  test_image image = palette_image(50, 40, 8, 11);
  image.trans_alpha = {10, 20};
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.name);
    trsf_settings settings = default_settings();
    settings.snip = c.snip;
    settings.strip_all = c.strip_all;
    engine_capture engine(settings);
    held_image held(image);
    add_palette_metadata();
    add_raw_chunk("prEa", "before palette", PNG_HAVE_IHDR);
    add_raw_chunk("acTL", std::string("\0\0\0\1\0\0\0\0", 8), PNG_HAVE_IHDR);
    add_raw_chunk("miDD", "unsafe to copy", PNG_HAVE_PLTE);
    add_raw_chunk("dSIG", "signature", PNG_AFTER_IDAT);
    add_raw_chunk("afTr", "after image data", PNG_AFTER_IDAT);
    add_raw_chunk("tEXt", std::string("Comment\0late", 12), PNG_AFTER_IDAT);
    scratch_dir dir;
    const std::string file = write_held_image(dir, 9, 8, 0, 0);
    std::vector<std::string> types = chunk_types(file);
    EXPECT_EQ(types, c.expected);
    expect_sound_output(file, image);
    for (const png_chunk_view& chunk : png_chunks(file)) {
      if (chunk.type == "prEa") {
        EXPECT_EQ(chunk.data, "before palette");
      }
      if (chunk.type == "miDD") {
        EXPECT_EQ(chunk.data, "unsafe to copy");
      }
      if (chunk.type == "afTr") {
        EXPECT_EQ(chunk.data, "after image data");
      }
      if (chunk.type == "hIST") {
        EXPECT_EQ(chunk.data.substr(0, 4), std::string("\0\0\0\7", 4));
      }
    }
  }
}

namespace {

void write_chunk(png_structp png_ptr, const png_chunk_view& chunk) {
  png_write_chunk(png_ptr, reinterpret_cast<png_const_bytep>(chunk.type.data()),
                  reinterpret_cast<png_const_bytep>(chunk.data.data()), chunk.data.size());
}

}  // namespace

// The chunk copy feeds the callback one chunk at a time: IDAT chunks are
// joined into one of the announced length with a CRC over all the data, the
// other chunks pass with fresh CRCs, and the refused ones vanish. The result
// is byte for byte the single-IDAT file.
TEST(WriteOutput, ChunkByChunkCopyJoinsIdat) {
  const test_image image = noise_image(30, 20, 8, PNG_COLOR_TYPE_RGB, 9);
  const std::string text = png_chunk("tEXt", std::string("Title\0x", 7));
  const std::string signature = png_chunk("dSIG", "sig");
  const std::string split =
      make_png(image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.rows, text, signature, 500);
  const std::string joined = make_png(image.width, image.height, 8, PNG_COLOR_TYPE_RGB, image.rows, text);
  const uint64_t idat_size = idat_size_of(split);
  ASSERT_GT(chunk_types(split).size(), chunk_types(joined).size() + 2);

  engine_capture engine;
  engine_capture::file().stats = trsf_file_stats{};
  engine_capture::file().stats.best_idat_size = idat_size;
  scratch_dir dir;
  const std::string path = dir.file("copy.png");
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  {
    trsf_stream_sink sink(stream);
    trsf_png_writer writer(engine_capture::file(), &sink);
    png_write_sig(writer.png());
    for (const png_chunk_view& chunk : png_chunks(split)) write_chunk(writer.png(), chunk);
  }
  std::fclose(stream);
  EXPECT_EQ(read_file(path), joined);
  EXPECT_EQ(engine_capture::file().stats.out_file_size, joined.size());
  EXPECT_EQ(engine_capture::file().stats.out_idat_size, idat_size);
}

// A trial counts IDAT lengths at each chunk header and stops at the first
// header that takes the total past the threshold; reaching it exactly is a
// tie, which goes on. Nothing is written, and the counters of the stopped
// write stay in the file record.
TEST(WriteOutput, TrialStopsAtFirstIdatHeaderPastThreshold) {
  struct threshold_case {
    uint64_t max_idat_size;
    int stopping_chunk;  // index of the IDAT chunk whose header stops it, -1 for none
    uint64_t counted;
  };
  const std::vector<uint32_t> lengths = {8192, 8192, 100};
  for (const threshold_case& c : std::vector<threshold_case>{
           {8191, 0, 8192}, {8192, 1, 16384}, {16384, 2, 16484}, {16483, 2, 16484}, {16484, -1, 16484}}) {
    SCOPED_TRACE(c.max_idat_size);
    engine_capture engine;
    engine_capture::file().stats = trsf_file_stats{};
    engine_capture::file().stats.max_idat_size = c.max_idat_size;
    int stopped_at = -1;
    {
      trsf_png_writer writer(engine_capture::file(), nullptr);
      png_write_sig(writer.png());
      png_write_chunk(writer.png(), reinterpret_cast<png_const_bytep>("PLTE"),
                      reinterpret_cast<png_const_bytep>("abcdef"), 6);
      const std::string data(8192, 'x');
      for (int i = 0; i < 3 && stopped_at < 0; ++i) {
        try {
          png_write_chunk(writer.png(), reinterpret_cast<png_const_bytep>("IDAT"),
                          reinterpret_cast<png_const_bytep>(data.data()), lengths[static_cast<size_t>(i)]);
        } catch (const trsf_trial_stop&) {
          stopped_at = i;
        }
      }
      EXPECT_EQ(writer.context().out_file_size, 0u);
    }
    EXPECT_EQ(stopped_at, c.stopping_chunk);
    EXPECT_EQ(engine_capture::file().stats.out_idat_size, c.counted);
    EXPECT_EQ(engine_capture::file().stats.out_palette_bytes, 18u);
    EXPECT_EQ(engine_capture::file().stats.out_file_size, 0u);
  }
}

// Through the whole encoder: a trial equal to the threshold completes with
// the independently measured size, one byte less abandons it (2^31), and the
// abandonment unwinds through png_write_png without an error.
TEST(WriteOutput, TrialOfHeldImageAbandonsOnlyWhenLarger) {
  const test_image image = noise_image(120, 90, 8, PNG_COLOR_TYPE_RGB, 4);
  const uint64_t size = idat_size_of(reference_encoding(image, 9, 8, 1, 5));
  for (const uint64_t threshold : {size, size - 1}) {
    engine_capture engine;
    held_image held(image);
    engine_capture::file().stats.max_idat_size = threshold;
    EXPECT_NO_THROW(trsf_write_output(engine_capture::file(), static_cast<trsf_sink*>(nullptr), 9, 8, 1, 5));
    EXPECT_EQ(engine_capture::file().stats.out_idat_size, threshold == size ? size : ABANDONED);
    EXPECT_EQ(engine_capture::file().stats.out_file_size, 0u);
  }
}

TEST(WriteOutput, ChunkAllowed) {
  struct allowed_case {
    const char* type;
    bool by_default, with_snip, with_strip_all;
  };
  for (const allowed_case& c : std::vector<allowed_case>{
           {"IHDR", true, true, true},
           {"IDAT", true, true, true},
           {"tRNS", true, true, true},
           {"PLTE", true, true, true},
           {"ZzZz", true, true, true},  // unknown critical chunk
           {"tEXt", true, true, false},
           {"bKGD", true, true, false},
           {"dSIG", false, false, false},
           {"acTL", true, false, true},
           {"fcTL", true, false, true},
           {"fdAT", true, false, true},
           {"fdAt", true, true, false},
       }) {
    SCOPED_TRACE(c.type);
    const png_byte* type = reinterpret_cast<const png_byte*>(c.type);
    trsf_settings settings = default_settings();
    {
      engine_capture engine(settings);
      EXPECT_EQ(trsf_chunk_allowed(type, engine_capture::file().settings), c.by_default);
    }
    settings.snip = 1;
    {
      engine_capture engine(settings);
      EXPECT_EQ(trsf_chunk_allowed(type, engine_capture::file().settings), c.with_snip);
    }
    settings.snip = 0;
    settings.strip_all = 1;
    {
      engine_capture engine(settings);
      EXPECT_EQ(trsf_chunk_allowed(type, engine_capture::file().settings), c.with_strip_all);
    }
  }
}

// Impossible requests are internal errors (the test panic throws), except
// an expected IDAT size that no chunk can hold, which ends the file.
TEST(WriteOutput, RefusesImpossibleRequests) {
  const test_image image = noise_image(20, 10, 8, PNG_COLOR_TYPE_RGB, 6);
  const uint64_t size = idat_size_of(reference_encoding(image, 9, 8, 0, 0));
  struct parameters {
    int zc, zm, zs, f;
  };
  for (const parameters& p : std::vector<parameters>{{0, 8, 0, 0},
                                                     {10, 8, 0, 0},
                                                     {9, 0, 0, 0},
                                                     {9, 10, 0, 0},
                                                     {9, 8, -1, 0},
                                                     {9, 8, 4, 0},
                                                     {9, 8, 0, -1},
                                                     {9, 8, 0, 6}}) {
    engine_capture engine;
    held_image held(image);
    try {
      trsf_write_output(engine_capture::file(), static_cast<trsf_sink*>(nullptr), p.zc, p.zm, p.zs, p.f);
      ADD_FAILURE() << "accepted " << p.zc << " " << p.zm << " " << p.zs << " " << p.f;
    } catch (const trsf_internal_error& panic) {
      EXPECT_EQ(panic.message, "Invalid encoding parameters");
    }
  }

  scratch_dir dir;
  {
    engine_capture engine;
    engine_capture::file().stats = trsf_file_stats{};
    try {
      trsf_write_output(engine_capture::file(), static_cast<trsf_sink*>(nullptr), 9, 8, 0, 0);
      ADD_FAILURE() << "wrote an image without rows";
    } catch (const trsf_internal_error& panic) {
      EXPECT_EQ(panic.message, "No info in image");
    }
  }
  {
    engine_capture engine;
    held_image held(image);
    engine_capture::file().stats.best_idat_size = size + 1;
    try {
      write_held_image(dir, 9, 8, 0, 0);
      ADD_FAILURE() << "wrong expected size went unnoticed";
    } catch (const trsf_internal_error& panic) {
      EXPECT_EQ(panic.message, "Wrong guess of the output IDAT size");
    }
    EXPECT_EQ(engine_capture::file().stats.out_idat_size, ABANDONED);
  }
  {
    engine_capture engine;
    held_image held(image);
    engine_capture::file().stats.best_idat_size = 2147483648u;
    try {
      write_held_image(dir, 9, 8, 0, 0);
      ADD_FAILURE() << "announced an IDAT longer than a chunk can be";
    } catch (const trsf_error& error) {
      EXPECT_EQ(error.message, "IDAT sizes larger than the maximum chunk size are currently unsupported");
    }
  }
}

// A device that takes nothing: unbuffered, the first write fails inside
// png_write_png; buffered, everything up to the end of the image data sits
// in the buffer and the flush before the length rewrite fails. A pipe takes
// the data but cannot seek back to the placeholder length. The errors unwind
// through libpng, and nothing leaks (checked by the sanitizer build).
TEST(WriteOutput, DeviceErrors) {
  const test_image image = noise_image(20, 10, 8, PNG_COLOR_TYPE_RGB, 8);
  struct device_case {
    const char* name;
    const char* message;
  };
  for (const device_case& c : std::vector<device_case>{{"/dev/full unbuffered", "Can't write the output file"},
                                                       {"/dev/full buffered", "Can't finalize IDAT"},
                                                       {"pipe", "Can't finalize IDAT"}}) {
    SCOPED_TRACE(c.name);
    engine_capture engine;
    held_image held(image);
    std::FILE* stream = nullptr;
    int pipe_ends[2] = {-1, -1};
    static char buffer[1 << 16];
    if (std::strcmp(c.name, "pipe") == 0) {
      ASSERT_EQ(pipe(pipe_ends), 0);
      stream = fdopen(pipe_ends[1], "wb");
    } else {
      stream = std::fopen("/dev/full", "wb");
      if (stream == nullptr) GTEST_SKIP() << "no /dev/full";
      const bool buffered = std::strstr(c.name, " buffered") != nullptr;
      setvbuf(stream, buffered ? buffer : nullptr, buffered ? _IOFBF : _IONBF, sizeof buffer);
    }
    ASSERT_NE(stream, nullptr);
    try {
      trsf_write_output(engine_capture::file(), stream, 9, 8, 0, 0);
      ADD_FAILURE() << "no error";
    } catch (const trsf_error& error) {
      EXPECT_EQ(error.message, c.message);
    }
    EXPECT_EQ(engine_capture::file().stats.out_idat_size, ABANDONED);
    std::fclose(stream);
    if (pipe_ends[0] >= 0) close(pipe_ends[0]);
  }
}

// The child of the file size limit test: prints the writer's message in
// brackets and exits with 0, or exits with another code.
[[noreturn]] void write_under_limit(const test_image& image, uint64_t idat_size, const std::string& path,
                                    uint64_t limit) {
  engine_capture engine;
  held_image held(image);
  engine_capture::file().stats.best_idat_size = idat_size;
  std::signal(SIGXFSZ, SIG_IGN);
  const rlimit size_limit = {limit, limit};
  if (setrlimit(RLIMIT_FSIZE, &size_limit) != 0) std::_Exit(2);
  std::FILE* stream = std::fopen(path.c_str(), "wb");
  if (stream == nullptr) std::_Exit(3);
  setvbuf(stream, nullptr, _IONBF, 0);
  try {
    trsf_write_output(engine_capture::file(), stream, 9, 8, 0, 0);
  } catch (const trsf_error& error) {
    std::fprintf(stderr, "[%s]\n", error.message.c_str());
    std::_Exit(0);
  }
  std::_Exit(1);
}

// A file size limit (SIGXFSZ ignored, so writes fail with EFBIG), set in a
// child process so that it stays there: a limit inside the image data fails
// the write; a limit just before the IDAT CRC fails the finishing of IDAT.
TEST(WriteOutputDeathTest, FileSizeLimitErrors) {
  const test_image image = noise_image(64, 64, 8, PNG_COLOR_TYPE_RGB, 10);
  const uint64_t size = idat_size_of(reference_encoding(image, 9, 8, 0, 0));
  const uint64_t crc_offset = 8 + 25 + 8 + size;  // signature, IHDR, IDAT header, data
  struct limit_case {
    uint64_t limit;
    const char* message;
  };
  for (const limit_case& c :
       std::vector<limit_case>{{100, "Can't write the output file"}, {crc_offset, "Can't finalize IDAT"}}) {
    SCOPED_TRACE(c.message);
    scratch_dir dir;
    const std::string path = dir.file("limited.png");
    EXPECT_EXIT(write_under_limit(image, size, path, c.limit), ::testing::ExitedWithCode(0),
                std::string("\\[") + c.message + "\\]");
  }
}
