// The bundled zlib carries speed patches (third_party/zlib-patches) that must
// not change one output byte. This test links it beside the unpatched source,
// built with Z_PREFIX (every symbol z_...), and compares their deflate
// streams byte for byte over synthetic data and the filtered rows of real
// images, for every compression level, memory level and strategy, with the
// window sizes the program gives zlib. Input is fed a row at a time and
// output taken in libpng's 8 KiB pieces, as in the program's trials.
//
// The whole corpus (the PngSuite and the benchmark files, filters 0-5, the
// trials of -o7) runs with TERSIFY_LONG_TESTS=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "zlib/deflate_inputs.h"

namespace {

using bytes = zbytes;

// Every combination: levels 1-9, memory levels 1-9, strategies 0-3.
// Filtered and default matching run with the full window, the one libpng
// picks for this size and the smallest (which slides every 512 bytes);
// Huffman-only and run-length coding with the program's 9 bits.
std::vector<deflate_params> all_params(size_t data_size) {
  std::vector<int> windows = {15, libpng_window_bits(data_size), 9};
  std::sort(windows.begin(), windows.end());
  windows.erase(std::unique(windows.begin(), windows.end()), windows.end());
  std::vector<deflate_params> list;
  for (int level = 1; level <= 9; ++level)
    for (int mem = 1; mem <= 9; ++mem)
      for (int strategy = 0; strategy <= 3; ++strategy) {
        if (strategy >= Z_HUFFMAN_ONLY) list.push_back({level, mem, strategy, 9});
        else
          for (int bits : windows) list.push_back({level, mem, strategy, bits});
      }
  return list;
}

// The trials of -o7: levels 1-9 at memory levels 8 and 9, Huffman-only at
// level 1 and run-length coding at level 9 (with 9 window bits). Filtered
// and default matching with the window libpng picks for the size, and with
// the full one too.
std::vector<deflate_params> trial_params(size_t data_size) {
  std::vector<deflate_params> list;
  std::vector<int> windows = {15};
  if (libpng_window_bits(data_size) != 15) windows.push_back(libpng_window_bits(data_size));
  for (int mem = 8; mem <= 9; ++mem) {
    for (int strategy = 0; strategy <= 1; ++strategy)
      for (int level = 1; level <= 9; ++level)
        for (int bits : windows) list.push_back({level, mem, strategy, bits});
    list.push_back({1, mem, Z_HUFFMAN_ONLY, 9});
    list.push_back({9, mem, Z_RLE, 9});
  }
  return list;
}

// The first combination whose streams differ, or "" when all are equal.
std::string first_difference(const bytes& in, size_t chunk, const std::vector<deflate_params>& params) {
  for (const deflate_params& p : params) {
    const bytes ours = compress(PATCHED_ZLIB, in, chunk, p);
    const bytes theirs = compress(REFERENCE_ZLIB, in, chunk, p);
    if (ours != theirs) {
      const auto diff = std::mismatch(ours.begin(), ours.end(), theirs.begin(), theirs.end());
      std::ostringstream s;
      s << describe(p) << ": " << ours.size() << " bytes against " << theirs.size() << ", first difference at byte "
        << (diff.first - ours.begin());
      return s.str();
    }
  }
  return "";
}

// --- inputs -------------------------------------------------------------

struct lcg {
  uint32_t state;
  uint32_t next() { return state = state * 1664525u + 1013904223u; }
};

const std::string CORPUS = TERSIFY_CORPUS;

// --- tests ----------------------------------------------------------------

TEST(DeflateIdentity, BothLibrariesAreTheSameVersion) {
  EXPECT_STREQ(zlibVersion(), z_zlibVersion());
  EXPECT_STREQ(zlibVersion(), ZLIB_VERSION);
}

// Data chosen for the paths the patches touch: long runs (matches of 258,
// nice_match cut-offs), random bytes (no matches), a small alphabet (long
// chains, many equally long candidates), blocks repeated with one byte
// changed at offsets around 258 (lengths just below, at and above the
// maximum), and a match cut short by the end of the input. Sizes above
// 64 KiB make even the 32 KiB window slide.
struct synthetic_case {
  const char* name;
  bytes data;
};

std::vector<synthetic_case> synthetic_inputs() {
  std::vector<synthetic_case> cases;
  lcg rng{12345};
  cases.push_back({"zeros", bytes(70000, 0)});
  bytes random(70000);
  for (auto& b : random) b = uint8_t(rng.next() >> 24);
  cases.push_back({"random", random});
  bytes alphabet(70000);
  for (auto& b : alphabet) b = uint8_t("abcd"[rng.next() >> 30]);
  cases.push_back({"four letters", alphabet});
  bytes blocks;
  for (int copy = 0; copy < 240; ++copy) {
    bytes block(300);
    lcg local{7};
    for (auto& b : block) b = uint8_t(local.next() >> 24);
    block[static_cast<size_t>(250 + copy % 16)] ^= 0x55;  // the match to the previous copy ends near 258
    blocks.insert(blocks.end(), block.begin(), block.end());
  }
  cases.push_back({"near-maximal matches", blocks});
  bytes tail(9000);
  for (auto& b : tail) b = uint8_t(rng.next() >> 24);
  tail.insert(tail.end(), tail.begin() + 100, tail.begin() + 400);  // ends inside a match
  cases.push_back({"match at the end", tail});
  return cases;
}

// One test per input, so that ctest runs them side by side.
class DeflateIdentitySynthetic : public testing::TestWithParam<int> {};

TEST_P(DeflateIdentitySynthetic, EveryParameter) {
  const synthetic_case c = synthetic_inputs()[size_t(GetParam())];
  SCOPED_TRACE(c.name);
  EXPECT_EQ(first_difference(c.data, 1000, all_params(c.data.size())), "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, DeflateIdentitySynthetic, testing::Range(0, 5));

TEST(DeflateIdentity, WholeInputAtOnceAndByteByByte) {
  const auto cases = synthetic_inputs();
  const bytes& data = cases[3].data;
  const std::vector<deflate_params> some = {{9, 8, 0, 15}, {6, 9, 1, 12}, {1, 1, 0, 9}, {3, 5, 3, 9}};
  EXPECT_EQ(first_difference(data, data.size(), some), "");
  EXPECT_EQ(first_difference(data, 1, some), "");
}

TEST(DeflateIdentity, EveryWindowSize) {
  const auto cases = synthetic_inputs();
  std::vector<deflate_params> list;
  for (int bits = 9; bits <= 15; ++bits)
    for (int level : {1, 4, 9}) list.push_back({level, 8, Z_DEFAULT_STRATEGY, bits});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(first_difference(c.data, 777, list), "");
  }
}

// A few PngSuite images (grey, palette, 16-bit, alpha, interlaced), each
// filter, every parameter.
TEST(DeflateIdentity, PngSuiteSampleEveryFilterEveryParameter) {
  const std::string suite = CORPUS + "/pngsuite/";
  if (!std::filesystem::is_directory(suite)) GTEST_SKIP() << "no PngSuite at " << suite;
  for (const char* name : {"basn0g01.png", "basn3p08.png", "basn2c16.png", "basi6a08.png", "f02n2c08.png"}) {
    SCOPED_TRACE(name);
    const image_rows image = decode_png(suite + name);
    for (int filter = 0; filter <= 5; ++filter) {
      SCOPED_TRACE("filter " + std::to_string(filter));
      const bytes data = filtered(image, filter);
      EXPECT_EQ(first_difference(data, image.rows[0].size() + 1, all_params(data.size())), "");
    }
  }
}

// Every decodable file of the PngSuite and the benchmark corpus, every
// filter, the trials of -o7. Minutes of work, spread over up to 8 threads.
TEST(DeflateIdentity, WholeCorpusTrials) {
  if (std::getenv("TERSIFY_LONG_TESTS") == nullptr) GTEST_SKIP() << "set TERSIFY_LONG_TESTS=1 (make test-long) to run";
  std::vector<std::string> files = png_files(CORPUS + "/pngsuite");
  const std::vector<std::string> bench = png_files(CORPUS + "/bench");
  files.insert(files.end(), bench.begin(), bench.end());
  if (files.empty()) GTEST_SKIP() << "no corpus at " << CORPUS;

  std::atomic<size_t> next{0};
  std::atomic<size_t> compared{0};
  std::mutex mutex;
  std::vector<std::string> failures;
  auto work = [&] {
    for (size_t i; (i = next++) < files.size();) {
      image_rows image;
      try {
        image = decode_png(files[i]);
      } catch (const std::exception&) {
        continue;  // the PngSuite's corrupt files
      }
      if (image.rows.empty() || image.rows[0].empty()) continue;
      for (int filter = 0; filter <= 5; ++filter) {
        const bytes data = filtered(image, filter);
        const std::string diff = first_difference(data, image.rows[0].size() + 1, trial_params(data.size()));
        if (!diff.empty()) {
          std::lock_guard<std::mutex> lock(mutex);
          failures.push_back(files[i] + " filter " + std::to_string(filter) + ": " + diff);
        }
      }
      ++compared;
    }
  };
  const unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
  for (auto& t : pool) t.join();
  for (const std::string& f : failures) ADD_FAILURE() << f;
  EXPECT_GT(compared.load(), bench.size());  // the decodable PngSuite files and every bench file
  std::printf("compared %zu files\n", compared.load());
}

}  // namespace
