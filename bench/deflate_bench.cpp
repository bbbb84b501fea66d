// The bundled (patched) zlib against the unpatched source, side by side in
// one process: the deflate work of the program's trials on the given PNG
// files, each run with one library and then the other, timed in processor
// time. Prints each round and the median, lowest and highest ratio; checks
// on the way that both produce the same bytes.
//
//   deflate_bench [-o7] [-n ROUNDS] FILE.png ...
//
// The default level's trials: filters 0 and 5, memory level 8, strategies
// 0 and 1 at level 9. With -o7: filters 0-5, memory levels 8-9, levels 1-9.
// Huffman-only runs at level 1 and run-length coding at level 9, both with
// 9 window bits, as in the program.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "zlib/deflate_inputs.h"

namespace {

struct job {
  const zbytes* data;  // one filtering, shared by its jobs
  size_t chunk;
  deflate_params params;
};

double cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Runs every job with both libraries, the one right after the other, so
// that both see the same machine load; adds their processor times. False
// when some output differs.
bool run(const std::vector<job>& jobs, double* reference, double* patched) {
  *reference = *patched = 0;
  for (const job& j : jobs) {
    double start = cpu_seconds();
    const zbytes theirs = compress(REFERENCE_ZLIB, *j.data, j.chunk, j.params);
    *reference += cpu_seconds() - start;
    start = cpu_seconds();
    const zbytes ours = compress(PATCHED_ZLIB, *j.data, j.chunk, j.params);
    *patched += cpu_seconds() - start;
    if (ours != theirs) return false;
  }
  return true;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  bool all_levels = false;
  int rounds = 3;
  int i = 1;
  for (; i < argc && argv[i][0] == '-'; ++i) {
    if (std::strcmp(argv[i], "-o7") == 0) {
      all_levels = true;
    } else if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: deflate_bench [-o7] [-n ROUNDS] FILE.png ...\n");
      return 2;
    }
  }
  if (i == argc) {
    std::fprintf(stderr, "usage: deflate_bench [-o7] [-n ROUNDS] FILE.png ...\n");
    return 2;
  }

  std::vector<std::unique_ptr<zbytes>> inputs;
  std::vector<job> jobs;
  size_t files = 0, input_bytes = 0;
  for (; i < argc; ++i) {
    image_rows image;
    try {
      image = decode_png(argv[i]);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "deflate_bench: skipping %s: %s\n", argv[i], e.what());
      continue;
    }
    if (image.rows.empty() || image.rows[0].empty()) continue;
    ++files;
    const size_t chunk = image.rows[0].size() + 1;
    for (int filter = 0; filter <= 5; ++filter) {
      if (!all_levels && filter != 0 && filter != 5) continue;
      inputs.push_back(std::make_unique<zbytes>(filtered(image, filter)));
      const zbytes* data = inputs.back().get();
      const int bits = libpng_window_bits(data->size());
      for (int mem = all_levels ? 9 : 8; mem >= 8; --mem)
        for (int strategy = 0; strategy <= 3; ++strategy)
          for (int level = 9; level >= 1; --level) {
            const bool visited = strategy == Z_HUFFMAN_ONLY ? level == 1
                                 : strategy == Z_RLE        ? level == 9
                                                            : all_levels || level == 9;
            if (!visited) continue;
            jobs.push_back({data, chunk, {level, mem, strategy, strategy >= Z_HUFFMAN_ONLY ? 9 : bits}});
            input_bytes += data->size();
          }
    }
  }
  std::printf("%zu files, %zu deflate runs, %.1f MB of filtered rows a round\n", files, jobs.size(),
              double(input_bytes) / 1e6);

  std::vector<double> ratios, patched_times, reference_times;
  for (int round = 1; round <= rounds; ++round) {
    double reference, patched;
    if (!run(jobs, &reference, &patched)) {
      std::fprintf(stderr, "deflate_bench: the two libraries produced different bytes\n");
      return 1;
    }
    ratios.push_back(patched / reference);
    patched_times.push_back(patched);
    reference_times.push_back(reference);
    std::printf("round %d: unpatched %.2f s, patched %.2f s, ratio %.3f\n", round, reference, patched,
                patched / reference);
  }
  std::printf("median: unpatched %.2f s, patched %.2f s; ratio patched/unpatched %.3f (lowest %.3f, highest %.3f)\n",
              median(reference_times), median(patched_times), median(ratios),
              *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}
