// Times the trial search on one PNG file: the default plan and -o7, each
// as for a PNG input whose image data may stay (trials abandoned past the
// input's IDAT size, then past the best so far) and under -full.
//
//   trials_bench FILE.png [REPEATS]
#include <png.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/quiet_ui.h"
#include "engine/file.h"
#include "engine/run/engine.h"
#include "engine/trap.h"
#include "engine/search/trials.h"
#include "engine/trsf.h"

// The file record the measured steps work on, started from the run.
static trsf_file& the_file() {
  // Built on the first call and then shared: the image that hold_image stores here stays in place
  // for each later time_search run.
  static trsf_file file;
  return file;
}

namespace {

// libpng requires that its error callback not return. The throw leaves png_read_png for the catch
// block in hold_image, which frees the libpng structures before main reports the message.
[[noreturn]] void bench_error(png_structp, png_const_charp message) { throw trsf_error{message}; }
void bench_warning(png_structp, png_const_charp) {}

struct file_closer {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// The copy comes from malloc and belongs to the caller, so it outlives the libpng structures it
// was taken from.
template <typename T>
T* malloc_copy(const T* data, size_t count) {
  T* out = static_cast<T*>(std::malloc(sizeof(T) * count));
  if (out == nullptr) throw std::bad_alloc();
  std::memcpy(out, data, sizeof(T) * count);
  return out;
}

// The facts the read step would record for the search.
struct input_facts {
  uint64_t idat_size = 0;
  uint32_t palette_bytes = 0;
};

// Sums the IDAT, PLTE and tRNS chunk sizes of the file.
input_facts scan_chunks(std::FILE* file) {
  input_facts facts;
  // Skips the eight-byte PNG signature. From there each chunk is a length, a type, its data and a
  // CRC, and the loop ends at the first header that can't be read whole.
  std::fseek(file, 8, SEEK_SET);
  unsigned char header[8];
  while (std::fread(header, 1, 8, file) == 8) {
    // Chunk lengths are big-endian: the bytes 00 00 20 00 give 8192.
    const uint32_t length =
        (uint32_t{header[0]} << 24) | (uint32_t{header[1]} << 16) | (uint32_t{header[2]} << 8) | uint32_t{header[3]};
    if (std::memcmp(header + 4, "IDAT", 4) == 0) facts.idat_size += length;
    // Unlike IDAT, these chunks count with their framing: 12 bytes for length, type and CRC, so a
    // 256-colour PLTE of 768 data bytes adds 780.
    if (std::memcmp(header + 4, "PLTE", 4) == 0 || std::memcmp(header + 4, "tRNS", 4) == 0)
      facts.palette_bytes += length + 12;
    // The extra four bytes step over the CRC to the next chunk's header.
    if (std::fseek(file, static_cast<long>(length) + 4, SEEK_CUR) != 0) break;
  }
  // hold_image reads the same stream with libpng, which expects to start at the signature.
  std::rewind(file);
  return facts;
}

// Decodes the file with libpng into the engine's held image (rows, PLTE and
// tRNS: all that the trials encode).
void hold_image(std::FILE* file) {
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, bench_error, bench_warning);
  png_infop info_ptr = png_create_info_struct(png_ptr);
  if (info_ptr == nullptr) throw trsf_error{"Out of memory"};
  try {
    png_init_io(png_ptr, file);
    // The identity transform keeps the samples at the file's own bit depth and packing, so
    // row_size below is the packed row length.
    png_read_png(png_ptr, info_ptr, PNG_TRANSFORM_IDENTITY, nullptr);
    trsf_image_record& image = the_file().image;
    png_get_IHDR(png_ptr, info_ptr, &image.width, &image.height, &image.bit_depth, &image.color_type,
                 &image.interlace_type, &image.compression_type, &image.filter_type);
    const size_t row_size = png_get_rowbytes(png_ptr, info_ptr);
    png_bytepp rows = png_get_rows(png_ptr, info_ptr);
    // Zeroed, so that rows not yet copied are null if a copy throws part-way.
    image.row_pointers = static_cast<png_bytepp>(std::calloc(image.height, sizeof(png_bytep)));
    // The rows belong to libpng and go with the read structure at the end, hence a copy of each.
    for (png_uint_32 y = 0; y < image.height; ++y) image.row_pointers[y] = malloc_copy(rows[y], row_size);
    png_colorp palette;
    if (png_get_PLTE(png_ptr, info_ptr, &palette, &image.num_palette) != 0)
      image.palette = malloc_copy(palette, static_cast<size_t>(image.num_palette));
    png_bytep trans_alpha;
    png_color_16p trans_color;
    if (png_get_tRNS(png_ptr, info_ptr, &trans_alpha, &image.num_trans, &trans_color) != 0) {
      if (trans_alpha != nullptr && image.num_trans > 0)
        image.trans_alpha = malloc_copy(trans_alpha, static_cast<size_t>(image.num_trans));
      if (trans_color != nullptr) image.trans_color = *trans_color;
      image.has_trans_color = true;
    }
  } catch (...) {
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
    throw;
  }
  png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
}

struct run_result {
  double seconds;
  trsf_file_stats stats;
};

// Measures one complete search with a fresh engine. The held image is reused from run to run,
// while the settings, statistics and engine are set up anew, so no repeat starts from the previous
// result.
run_result time_search(int level, bool full, const input_facts& facts) {
  trsf_settings settings{};
  settings.interlace = -1;
  settings.optimization_level = level;
  settings.full = full;
  const trsf_ui ui = bench_quiet_ui();
  bench_engine() = trsf_make_engine(settings, ui);
  trsf_start_file(*bench_engine(), &the_file());
  trsf_file_stats& stats = the_file().stats;
  stats = trsf_file_stats{};
  // No read step runs here, so the status flags and input sizes it would leave for the planner are
  // filled in by hand.
  stats.status = TRSF_STATUS_PNG_FILE | TRSF_STATUS_PNG_STREAM | TRSF_STATUS_PNG_SIGNATURE;
  stats.in_idat_size = facts.idat_size;
  stats.in_palette_bytes = facts.palette_bytes;
  // The clock covers planning and trials only; making the engine and releasing the data stay
  // outside it.
  const auto start = std::chrono::steady_clock::now();
  trsf_plan_trials(the_file());
  trsf_run_trials(the_file());
  const auto stop = std::chrono::steady_clock::now();
  // Copies the statistics out, since the record they live in is reset by the next run.
  run_result result{std::chrono::duration<double>(stop - start).count(), stats};
  // The file's data and the image memory's binding are let go while the engine still exists; the
  // engine is destroyed last.
  trsf_release_file_data(the_file());
  the_file().image_memory.bind(nullptr);
  bench_engine().reset();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: %s FILE.png [REPEATS]\n", argv[0]);
    return 2;
  }
  // Zero, a negative number or text that is no number becomes 1, so at least one run fills `last`
  // below.
  const int repeats = argc == 3 ? std::max(1, std::atoi(argv[2])) : 3;
  std::unique_ptr<std::FILE, file_closer> file(std::fopen(argv[1], "rb"));
  if (!file) {
    std::fprintf(stderr, "cannot open %s\n", argv[1]);
    return 1;
  }
  try {
    const input_facts facts = scan_chunks(file.get());
    hold_image(file.get());
    const trsf_image_record& image = the_file().image;
    std::printf("%s: %ux%u, bit depth %d, colour type %d; input IDAT %" PRIu64 " bytes\n", argv[1], image.width,
                image.height, image.bit_depth, image.color_type, facts.idat_size);
    struct plan {
      const char* name;
      int level;
      bool full;
    };
    for (const plan& p : {plan{"default", -1, false}, plan{"default -full", -1, true}, plan{"-o7", 7, false},
                          plan{"-o7 -full", 7, true}}) {
      // Starts above any real time, so the first run replaces it. The fastest repeat is reported
      // because other load on the machine can only add time; the statistics come from the last
      // repeat.
      double best_time = 1e30;
      run_result last{};
      for (int i = 0; i < repeats; ++i) {
        last = time_search(p.level, p.full, facts);
        best_time = std::min(best_time, last.seconds);
      }
      const trsf_file_stats& s = last.stats;
      std::printf("%-14s %4d trials  %9.3f ms  best zc=%d zm=%d zs=%d f=%d", p.name, s.trial_count, best_time * 1e3,
                  s.best_zc, s.best_zm, s.best_zs, s.best_f);
      // A best size above 2147483647 means that no trial gave a result to report.
      if (s.best_idat_size <= 2147483647u) std::printf("  IDAT %" PRIu64 "\n", s.best_idat_size);
      else std::printf("  (no trial beat the input)\n");
    }
  } catch (const trsf_error& error) {
    std::fprintf(stderr, "error: %s\n", error.message.c_str());
    trsf_release_image(&the_file().image);
    return 1;
  }
  trsf_release_image(&the_file().image);
  return 0;
}
