// Which filtering should zopfli compress? For each PNG file: the engine's
// read step (with its reductions) and default trial search give the zlib
// winner; then every candidate filtering is measured with the libdeflate
// level-12 predictor and compressed with the segmented zopfli. The summary
// says how often each candidate wins under zopfli, how often the predictor's
// first (or first two) picks contain zopfli's best, and the total bytes of
// each way of choosing.
//
//   zopfli_bench [-i ITERATIONS] [-j THREADS] [-s SEGMENT_BYTES] [-c CANDIDATES] FILE.png...
//
// -c 1 compresses only the zlib winner's filtering (to compare segment
// sizes, thread counts or iteration counts quickly). Each file's line gives
// its input and zlib IDAT sizes, the filtered bytes, the seconds zopfli took
// on the first candidate (wall, and the process's processor time, which is
// zopfli's alone with -c 1), then every candidate's predicted/zopfli sizes.
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <memory>
#include <vector>

#include "bench/quiet_ui.h"
#include "engine/strong/deflate_size.h"
#include "engine/strong/filter_rank.h"
#include "engine/read/read.h"
#include "engine/strong/row_filter.h"
#include "engine/file.h"
#include "engine/run/engine.h"
#include "files/optimize.h"
#include "engine/stream.h"
#include "engine/trap.h"
#include "engine/search/trials.h"
#include "engine/trsf.h"
#include "engine/run/pool.h"
#include "engine/strong/zopfli_stream.h"

// The file record the measured steps work on, started from the run.
static trsf_file& the_file() {
  static trsf_file file;
  return file;
}

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The process's processor time: with one candidate (-c 1), zopfli's.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

unsigned processors() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return 1;
}

struct candidate_result {
  int method;
  size_t predicted;  // libdeflate level 12, raw deflate bytes
  size_t zopfli;     // zopfli zlib stream bytes
};

}  // namespace

int main(int argc, char** argv) {
  int iterations = 15;
  unsigned threads = processors();
  size_t segment = TRSF_ZOPFLI_SEGMENT_BYTES;
  size_t candidate_limit = TRSF_ROW_FILTER_METHODS;
  int first = 1;
  for (; first + 1 < argc && argv[first][0] == '-'; first += 2) {
    if (std::strcmp(argv[first], "-i") == 0) iterations = std::atoi(argv[first + 1]);
    else if (std::strcmp(argv[first], "-j") == 0) threads = static_cast<unsigned>(std::atoi(argv[first + 1]));
    else if (std::strcmp(argv[first], "-s") == 0) segment = std::strtoull(argv[first + 1], nullptr, 10);
    else if (std::strcmp(argv[first], "-c") == 0) candidate_limit = std::max(1, std::atoi(argv[first + 1]));
    else break;
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: %s [-i ITERATIONS] [-j THREADS] [-s SEGMENT_BYTES] [-c CANDIDATES] FILE.png...\n",
                 argv[0]);
    return 2;
  }

  trsf_settings settings{};
  settings.interlace = -1;
  settings.optimization_level = -1;
  settings.full = 1;  // every trial to the end: the zlib winner even when the input is smaller
  const trsf_ui ui = bench_quiet_ui();
  bench_engine() = trsf_make_engine(settings, ui);
  trsf_start_file(*bench_engine(), &the_file());

  const auto run_start = std::chrono::steady_clock::now();
  std::printf("zopfli %d iterations, %u threads (%u processors), segments of %zu bytes\n", iterations, threads,
              processors(), segment);
  const int methods = TRSF_ROW_FILTER_METHODS;
  std::vector<int> wins(methods, 0);
  std::vector<double> method_seconds(methods, 0);
  int files = 0, top1_hits = 0, top2_hits = 0, winner_hits = 0;
  uint64_t total_input = 0, total_zlib = 0, total_zopfli_winner = 0, total_top1 = 0, total_top2 = 0, total_best = 0;
  uint64_t total_raw = 0;
  double zopfli_seconds = 0, predict_seconds = 0;

  for (int a = first; a < argc; ++a) {
    std::vector<unsigned char> bytes;
    try {
      trsf_load_input(argv[a], &bytes);
    } catch (const trsf_error&) {
      std::fprintf(stderr, "cannot open %s\n", argv[a]);
      continue;
    }
    trsf_input input;
    input.data = bytes.data();
    input.size = bytes.size();
    input.name = argv[a];
    trsf_file_stats& stats = the_file().stats;
    stats = trsf_file_stats{};
    try {
      trsf_read_file(the_file(), input);
      trsf_plan_trials(the_file());
      trsf_run_trials(the_file());
    } catch (const trsf_error& error) {
      std::fprintf(stderr, "%s: %s\n", argv[a], error.message.c_str());
      trsf_release_image(&the_file().image);
      continue;
    }
    const int zlib_filter = stats.best_f;
    const trsf_scanlines lines = trsf_collect_scanlines(the_file().image);

    // The candidates side by side, each compressed on its share of the threads.
    // Every fixed filter, also those the trials did not try.
    std::vector<int> candidates = trsf_candidate_methods(zlib_filter, 0x1F);
    if (candidates.size() > candidate_limit) candidates.resize(candidate_limit);
    std::vector<candidate_result> results(candidates.size());
    std::vector<double> predict_time(candidates.size()), zopfli_time(candidates.size()), zopfli_cpu(candidates.size());
    std::vector<size_t> raw_size(candidates.size());
    std::atomic<bool> failed{false};
    const unsigned share = std::max<unsigned>(1, threads / static_cast<unsigned>(candidates.size()));
    std::vector<std::thread> workers;
    for (size_t c = 0; c < candidates.size(); ++c) {
      workers.emplace_back([&, c]() {
        auto start = std::chrono::steady_clock::now();
        const std::vector<uint8_t> filtered = trsf_filter_scanlines(lines, candidates[c]);
        trsf_deflate_size predictor(TRSF_PREDICTOR_LEVEL);
        const size_t predicted = predictor.deflate_size(filtered.data(), filtered.size());
        predict_time[c] = seconds_since(start);
        start = std::chrono::steady_clock::now();
        const double cpu_start = process_cpu_seconds();
        std::vector<uint8_t> stream;
        // This candidate's share of the threads: the calling one and a pool of the rest.
        std::unique_ptr<trsf_pool> pool = share > 1 ? std::make_unique<trsf_pool>(share - 1) : nullptr;
        if (!trsf_zopfli_zlib(filtered.data(), filtered.size(), iterations, pool.get(), &lines, &stream, segment))
          failed = true;
        zopfli_time[c] = seconds_since(start);
        zopfli_cpu[c] = process_cpu_seconds() - cpu_start;
        results[c] = {candidates[c], predicted, stream.size()};
        raw_size[c] = filtered.size();
      });
    }
    for (std::thread& t : workers) t.join();
    if (failed) {
      std::fprintf(stderr, "%s: zopfli failed\n", argv[a]);
      return 1;
    }
    for (size_t c = 0; c < candidates.size(); ++c) {
      predict_seconds += predict_time[c];
      method_seconds[candidates[c]] += predict_time[c];
      zopfli_seconds += zopfli_time[c];
    }
    total_raw += raw_size[0];

    // zopfli's best; the predictor's order (stable: the zlib winner first
    // among equals, as the ranking does).
    const candidate_result& best =
        *std::min_element(results.begin(), results.end(),
                          [](const candidate_result& x, const candidate_result& y) { return x.zopfli < y.zopfli; });
    std::vector<candidate_result> by_prediction = results;
    std::stable_sort(by_prediction.begin(), by_prediction.end(),
                     [](const candidate_result& x, const candidate_result& y) { return x.predicted < y.predicted; });
    const size_t top1 = by_prediction[0].zopfli;
    const size_t top2 = std::min(by_prediction[0].zopfli, by_prediction.size() > 1 ? by_prediction[1].zopfli : top1);

    ++files;
    ++wins[best.method];
    top1_hits += top1 == best.zopfli;
    top2_hits += top2 == best.zopfli;
    winner_hits += results[0].zopfli == best.zopfli;
    total_input += stats.in_idat_size;
    total_zlib += stats.best_idat_size;
    total_zopfli_winner += results[0].zopfli;
    total_top1 += top1;
    total_top2 += top2;
    total_best += best.zopfli;

    const char* name = std::strrchr(argv[a], '/');
    std::printf("%-44s in %8" PRIu64 " zlib %8" PRIu64 " raw %8zu zs %7.3f cpu %7.3f f%d |", name ? name + 1 : argv[a],
                stats.in_idat_size, stats.best_idat_size, raw_size[0], zopfli_time[0], zopfli_cpu[0], zlib_filter);
    for (const candidate_result& r : results)
      std::printf(" %s %zu/%zu%s", trsf_row_filter_name(r.method), r.predicted, r.zopfli, &r == &best ? "*" : "");
    std::printf("\n");
    std::fflush(stdout);
    trsf_release_image(&the_file().image);
  }
  trsf_release_file_data(the_file());
  the_file().image_memory.bind(nullptr);
  bench_engine().reset();

  std::printf("\n%d files; zopfli's best candidate:", files);
  for (int m = 0; m < methods; ++m)
    if (wins[m] > 0) std::printf(" %s %d", trsf_row_filter_name(m), wins[m]);
  std::printf("\nzopfli's best is the zlib winner in %d files, the predictor's first in %d, in its first two in %d\n",
              winner_hits, top1_hits, top2_hits);
  std::printf("IDAT totals: input %" PRIu64 ", zlib -o2 %" PRIu64 ", zopfli on the zlib winner %" PRIu64
              ", on the predictor's first %" PRIu64 ", best of its first two %" PRIu64 ", best of all %" PRIu64 "\n",
              total_input, total_zlib, total_zopfli_winner, total_top1, total_top2, total_best);
  auto ratio = [&](uint64_t v) { return total_input ? static_cast<double>(v) / static_cast<double>(total_input) : 0; };
  std::printf("ratios to input: zlib %.4f, zopfli winner %.4f, first %.4f, first two %.4f, all %.4f\n",
              ratio(total_zlib), ratio(total_zopfli_winner), ratio(total_top1), ratio(total_top2), ratio(total_best));
  std::printf("filtering + libdeflate 12 by method:");
  for (int m = 0; m < methods; ++m) std::printf(" %s %.1f s", trsf_row_filter_name(m), method_seconds[m]);
  std::printf("\n");
  std::printf(
      "wall time %.1f s; time, summed over candidates: filtering + libdeflate 12 (one thread each) %.1f s, zopfli %.1f "
      "s; "
      "filtered bytes of the "
      "zlib winners %" PRIu64 "\n",
      seconds_since(run_start), predict_seconds, zopfli_seconds, total_raw);
  return 0;
}
