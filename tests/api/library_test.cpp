// The public C API: the library writes what the program writes, engines and
// calls on several threads give what calls one by one give, bad input and
// bad options come back as statuses with messages, the budget is each
// engine's own, and an internal error ends the call, not the process.
#include "tersify.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <zlib.h>

#include "support/png_builder.h"
#include "support/run.h"
#include "support/same_pixels.h"
#include "support/scratch.h"

// The engine's check after reading fails while this is set (the library
// calls it for every input; unset, it asks nothing).
static std::atomic<bool> fail_after_reading{false};
extern "C" int tersify_fault_point(const char* step, const char*) {
  return fail_after_reading.load() && std::strcmp(step, "prepare") == 0;
}

namespace {

struct engine_handle {
  tersify_engine* engine = nullptr;
  explicit engine_handle(const tersify_options& options, const tersify_callbacks* callbacks = nullptr) {
    EXPECT_EQ(tersify_engine_new(&options, callbacks, &engine), TERSIFY_OK);
  }
  ~engine_handle() { tersify_engine_free(engine); }
  engine_handle(const engine_handle&) = delete;
  engine_handle& operator=(const engine_handle&) = delete;
};

struct outcome {
  int status;
  std::string output;
  std::string error;
  bool kept;
  std::vector<std::string> warnings;
};

outcome optimize(tersify_engine* engine, const std::string& input) {
  tersify_result* result = nullptr;
  const int status = tersify_optimize(engine, input.data(), input.size(), &result);
  EXPECT_NE(result, nullptr);
  outcome o{status, "", "", false, {}};
  if (result == nullptr) return o;
  EXPECT_EQ(result->status, status);
  if (result->output != nullptr) o.output.assign(reinterpret_cast<const char*>(result->output), result->output_size);
  if (result->error != nullptr) o.error = result->error;
  o.kept = result->input_kept != 0;
  for (size_t i = 0; i < result->warning_count; ++i) o.warnings.emplace_back(result->warnings[i]);
  tersify_result_free(result);
  return o;
}

tersify_options options_for(const std::vector<std::string>& args) {
  tersify_options o;
  tersify_options_init(&o);
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-o7") o.level = 7;
    if (args[i] == "-smallest") o.smallest = 1;
    if (args[i] == "-zopfli") o.zopfli = 1;
    if (args[i] == "-zi") o.zopfli_iterations = std::atoi(args[++i].c_str());
  }
  return o;
}

std::string corpus_dir(const std::string& set) { return std::string(TERSIFY_CORPUS) + "/" + set; }

std::string converted_name(const std::string& name) {
  const size_t dot = name.rfind('.');
  return (dot == std::string::npos ? name : name.substr(0, dot)) + ".png";
}

const char* const OPTION_SETS[][4] = {
    {"", "", "", ""}, {"-o7", "", "", ""}, {"-smallest", "", "", ""}, {"-zopfli", "-zi", "1", ""}};

class LibraryMatchesProgram : public ::testing::TestWithParam<int> {};

// Every corpus file, through the program in place (one batch a folder) and
// through the library: the same bytes where both succeed, and a failure in
// the library exactly where the program left the file as it was.
TEST_P(LibraryMatchesProgram, CorpusFilesGetTheProgramsBytes) {
  std::vector<std::string> args;
  for (const char* arg : OPTION_SETS[GetParam()])
    if (arg[0] != '\0') args.emplace_back(arg);
  std::vector<std::string> sets = {"pngsuite", "bmp", "gif", "pnm", "tiff"};
  // The benchmark images at the slow levels take minutes: the long tier's;
  // under the sanitizers the slow levels keep to the PngSuite.
  const bool slow_level = GetParam() == 1 || GetParam() == 3;
  const bool long_tier = std::getenv("TERSIFY_LONG_TESTS") != nullptr;
  if (slow_level && program_is_sanitized() && !long_tier) sets = {"pngsuite"};
  if ((!slow_level && !program_is_sanitized()) || long_tier) sets.emplace_back("bench");
  tersify_options options = options_for(args);
  options.threads = 4;
  engine_handle engine(options);
  size_t compared = 0;
  for (const std::string& set : sets) {
    const std::vector<std::string> names = list_dir(corpus_dir(set));
    if (names.empty()) GTEST_SKIP() << "no corpus at " << corpus_dir(set);
    scratch_dir dir;
    std::vector<std::string> run_args = args;
    run_args.emplace_back("-quiet");
    std::vector<std::string> inputs;
    for (const std::string& name : names) {
      const std::string bytes = read_file(corpus_dir(set) + "/" + name);
      if (bytes.empty() || name.find('.') == std::string::npos) continue;
      write_file(dir.file(name), bytes);
      inputs.push_back(name);
      run_args.push_back(name);
    }
    run_tersify(run_args, dir.path);
    for (const std::string& name : inputs) {
      SCOPED_TRACE(set + "/" + name + " " + ::testing::PrintToString(args));
      const std::string input = read_file(corpus_dir(set) + "/" + name);
      const outcome lib = optimize(engine.engine, input);
      const bool png_in_place = file_exists(dir.file(name)) && converted_name(name) == name;
      const std::string program_output =
          png_in_place ? read_file(dir.file(name)) : read_file(dir.file(converted_name(name)));
      if (lib.status != TERSIFY_OK) {
        EXPECT_FALSE(lib.error.empty());
        if (png_in_place) {
          EXPECT_EQ(program_output, input);
        } else if (converted_name(name) != name) {
          EXPECT_FALSE(file_exists(dir.file(converted_name(name))));
        }
        continue;
      }
      EXPECT_EQ(lib.output, program_output);
      EXPECT_EQ(lib.kept, lib.output == input);
      ++compared;
    }
  }
  EXPECT_GT(compared, 100u);
}

INSTANTIATE_TEST_SUITE_P(OptionSets, LibraryMatchesProgram, ::testing::Range(0, 4));

std::string grey_png(uint32_t size, int seed) {
  std::vector<std::string> rows;
  for (uint32_t y = 0; y < size; ++y) {
    std::string row;
    for (uint32_t x = 0; x < size; ++x) {
      const char v = static_cast<char>((x * 7 + y * 3 + static_cast<uint32_t>(seed) * 11) & 0xff);
      row += std::string(3, v);  // RGB that is really grey
      row += '\xff';             // and opaque
    }
    rows.push_back(row);
  }
  return make_png(size, size, 8, 6, rows);
}

// The library's output is a smaller PNG with the input's pixels, and the
// report says what was chosen.
TEST(Library, OptimizesLosslesslyAndReports) {
  tersify_options options;
  tersify_options_init(&options);
  options.threads = 2;
  engine_handle engine(options);
  const std::string input = grey_png(16, 1);
  tersify_result* r = nullptr;
  ASSERT_EQ(tersify_optimize(engine.engine, input.data(), input.size(), &r), TERSIFY_OK);
  const std::string output(reinterpret_cast<const char*>(r->output), r->output_size);
  EXPECT_LT(r->output_size, input.size());
  EXPECT_EQ(r->input_size, input.size());
  EXPECT_EQ(r->input_kept, 0);
  EXPECT_STREQ(r->format, "PNG");
  EXPECT_EQ(r->width, 16u);
  EXPECT_EQ(r->color_type, 0);  // grey, without alpha
  EXPECT_EQ(r->bit_depth, 8);
  EXPECT_GE(r->compression_level, 1);
  EXPECT_GE(r->filter, 0);
  EXPECT_EQ(r->error, nullptr);
  tersify_result_free(r);
  expect_same_pixels(input, output);

  // Its own output is already optimized: kept as it is.
  const outcome again = optimize(engine.engine, output);
  ASSERT_EQ(again.status, TERSIFY_OK);
  EXPECT_TRUE(again.kept);
  EXPECT_EQ(again.output, output);
}

// The filter reported is the one of the image data written, also when a
// stream made after the search replaced the winning trial's: -smallest's
// least-entropy filtering (6) on a drawing where it wins at a 512-byte
// window, and zopfli's stream, whose rows must agree with a fixed filter.
TEST(Library, TheFilterIsTheOneOfTheDataWritten) {
  std::vector<std::string> rows;
  for (int y = 0; y < 100; ++y) {
    std::string row;
    for (int x = 0; x < 100; ++x) {
      const int c = (x * 7 + y * 13 + (x * y) % 11) % 200;
      row += {char(c), char(255 - c), char((c * 7) % 256)};
    }
    rows.push_back(row);
  }
  const std::string drawing = make_png(100, 100, 8, 2, rows);
  // Every row's filter type byte in the output's image data.
  const auto filter_bytes = [](const std::string& png, size_t row_bytes) {
    std::string idat;
    for (const png_chunk_view& chunk : png_chunks(png))
      if (chunk.type == "IDAT") idat += chunk.data;
    std::string raw(100 * (row_bytes + 1), '\0');
    uLongf length = static_cast<uLongf>(raw.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&raw[0]), &length, reinterpret_cast<const Bytef*>(idat.data()),
                         static_cast<uLong>(idat.size())),
              Z_OK);
    std::vector<int> types;
    for (size_t at = 0; at + row_bytes < length; at += row_bytes + 1) types.push_back(raw[at]);
    return types;
  };
  struct filter_case {
    const char* what;
    int smallest, zopfli;
    int expected;  // -1: any, as long as the rows agree with it
  } cases[] = {{"-smallest -zw 9", 1, 0, 6}, {"-zopfli -zi 1", 0, 1, -1}};
  for (const filter_case& c : cases) {
    SCOPED_TRACE(c.what);
    tersify_options options;
    tersify_options_init(&options);
    options.threads = 2;
    options.smallest = c.smallest;
    options.zopfli = c.zopfli;
    if (c.smallest) options.window_bits = 9;
    if (c.zopfli) options.zopfli_iterations = 1;
    engine_handle engine(options);
    tersify_result* r = nullptr;
    ASSERT_EQ(tersify_optimize(engine.engine, drawing.data(), drawing.size(), &r), TERSIFY_OK);
    const std::string output(reinterpret_cast<const char*>(r->output), r->output_size);
    const int filter = r->filter;
    const bool zopfli_used = r->zopfli_used != 0;
    const size_t row_bytes = r->width * (r->color_type == 3 ? 1u : 3u);
    ASSERT_EQ(r->bit_depth, 8);
    tersify_result_free(r);
    expect_same_pixels(drawing, output);
    EXPECT_EQ(zopfli_used, c.zopfli != 0);
    if (c.expected >= 0) {
      EXPECT_EQ(filter, c.expected);
    }
    EXPECT_GE(filter, 0);
    EXPECT_LE(filter, 7);
    const std::vector<int> types = filter_bytes(output, row_bytes);
    ASSERT_EQ(types.size(), 100u);
    // A fixed filter type names every row (a choice per row may make any).
    if (filter <= 4) {
      EXPECT_TRUE(std::all_of(types.begin(), types.end(), [&](int t) { return t == filter; }));
    }
  }
}

// Damaged, truncated and hostile inputs give a status and a message, never
// a crash; the seeds of the fuzz targets and the kept crashers included.
TEST(Library, BadInputFailsWithAMessage) {
  tersify_options options;
  tersify_options_init(&options);
  options.threads = 2;
  options.memory_budget = uint64_t{64} << 20;
  engine_handle engine(options);
  const std::string good = grey_png(8, 2);
  const outcome empty = optimize(engine.engine, "");
  EXPECT_EQ(empty.status, TERSIFY_ERROR_UNRECOGNIZED);
  EXPECT_EQ(empty.error, "Unrecognized image file format");
  EXPECT_EQ(optimize(engine.engine, "not an image at all").status, TERSIFY_ERROR_UNRECOGNIZED);
  const outcome cut = optimize(engine.engine, good.substr(0, good.size() - 20));
  EXPECT_EQ(cut.status, TERSIFY_ERROR_DAMAGED);
  EXPECT_EQ(cut.error, "Previous error(s) not fixed");
  std::string bad_crc = good;
  bad_crc[bad_crc.size() - 1] ^= 1;  // IEND's CRC
  EXPECT_EQ(optimize(engine.engine, bad_crc).status, TERSIFY_ERROR_DAMAGED);
  EXPECT_EQ(optimize(engine.engine, std::string("\xff\xd8\xff\xe0", 4) + std::string(64, '\0')).status,
            TERSIFY_ERROR_UNSUPPORTED);

  tersify_options fix = options;
  fix.fix = 1;
  engine_handle fixing(fix);
  const outcome fixed = optimize(fixing.engine, bad_crc);
  EXPECT_EQ(fixed.status, TERSIFY_OK);
  EXPECT_FALSE(fixed.warnings.empty());

  size_t tried = 0;
  for (const char* folder : {"fuzz/seeds/read", "fuzz/seeds/gif", "fuzz/seeds/bmp", "fuzz/seeds/tiff", "fuzz/seeds/pnm",
                             "tests/crashers/read", "tests/crashers/gif"}) {
    const std::string path = std::string(TERSIFY_SOURCE_DIR) + "/" + folder;
    for (const std::string& name : list_dir(path)) {
      const std::string bytes = read_file(path + "/" + name);
      for (const std::string& input : {bytes, bytes.substr(0, bytes.size() / 2)}) {
        const outcome o = optimize(engine.engine, input);
        if (o.status != TERSIFY_OK) {
          EXPECT_FALSE(o.error.empty()) << name;
        }
        EXPECT_NE(o.status, TERSIFY_ERROR_INTERNAL) << name << ": " << o.error;
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 20u);
}

// Options out of range are refused when the engine is made; every status
// has a text.
TEST(Library, RefusesBadOptionsAndNamesEveryStatus) {
  tersify_options base;
  tersify_options_init(&base);
  const auto refused = [](tersify_options o) {
    tersify_engine* engine = reinterpret_cast<tersify_engine*>(1);
    const int status = tersify_engine_new(&o, nullptr, &engine);
    EXPECT_EQ(engine, nullptr);
    tersify_engine_free(engine);
    return status == TERSIFY_ERROR_ARGUMENT;
  };
  tersify_options o = base;
  o.level = -2;
  EXPECT_TRUE(refused(o));
  o = base;
  o.compression_levels = 1u;  // level 0 is no zlib level
  EXPECT_TRUE(refused(o));
  o = base;
  o.filters = 1u << 6;
  EXPECT_TRUE(refused(o));
  o = base;
  o.window_bits = 16;
  EXPECT_TRUE(refused(o));
  o = base;
  o.interlace = 2;
  EXPECT_TRUE(refused(o));
  o = base;
  o.zopfli = 2;
  EXPECT_TRUE(refused(o));
  o = base;
  o.strip = "text";
  EXPECT_TRUE(refused(o));
  o = base;
  o.threads = -1;
  EXPECT_TRUE(refused(o));
  EXPECT_EQ(tersify_engine_new(nullptr, nullptr, nullptr), TERSIFY_ERROR_ARGUMENT);

  tersify_result* r = nullptr;
  EXPECT_EQ(tersify_optimize(nullptr, "x", 1, &r), TERSIFY_ERROR_ARGUMENT);
  ASSERT_NE(r, nullptr);
  EXPECT_NE(r->error, nullptr);
  tersify_result_free(r);
  tersify_result_free(nullptr);

  for (int status = TERSIFY_OK; status <= TERSIFY_ERROR_INTERNAL; ++status)
    EXPECT_STRNE(tersify_strerror(status), "unknown status") << status;
  EXPECT_STREQ(tersify_strerror(99), "unknown status");
  EXPECT_STREQ(tersify_version(), TERSIFY_VERSION_STRING);
  EXPECT_STREQ(TERSIFY_VERSION_STRING, TERSIFY_VERSION);
}

// A budget too small for an image refuses it on that engine only.
TEST(Library, EachEngineHonoursItsOwnBudget) {
  tersify_options small;
  tersify_options_init(&small);
  small.threads = 1;
  small.memory_budget = 4096;
  tersify_options large = small;
  large.memory_budget = 0;
  engine_handle tight(small), roomy(large);
  const std::string input = grey_png(64, 3);  // 16 KiB of RGBA rows
  const outcome refused = optimize(tight.engine, input);
  EXPECT_EQ(refused.status, TERSIFY_ERROR_MEMORY);
  EXPECT_EQ(refused.error, "Out of memory");
  EXPECT_EQ(optimize(roomy.engine, input).status, TERSIFY_OK);
  EXPECT_EQ(optimize(tight.engine, grey_png(8, 3)).status, TERSIFY_OK);
}

// An internal error is the call's status; the engine and the process go on.
TEST(Library, AnInternalErrorIsReportedAndTheEngineGoesOn) {
  tersify_options options;
  tersify_options_init(&options);
  options.threads = 2;
  engine_handle engine(options);
  fail_after_reading = true;
  const outcome failed = optimize(engine.engine, grey_png(8, 4));
  fail_after_reading = false;
  EXPECT_EQ(failed.status, TERSIFY_ERROR_INTERNAL);
  EXPECT_EQ(failed.error, "Inconsistent file record after reading");
  EXPECT_EQ(optimize(engine.engine, grey_png(8, 4)).status, TERSIFY_OK);
}

// The transcript reaches the message callback in the program's words.
TEST(Library, TheTranscriptReachesTheCallback) {
  std::string transcript;
  tersify_callbacks callbacks{};
  callbacks.user = &transcript;
  callbacks.message = [](void* user, const char* text) { *static_cast<std::string*>(user) += text; };
  tersify_options options;
  tersify_options_init(&options);
  options.threads = 1;
  engine_handle engine(options, &callbacks);
  ASSERT_EQ(optimize(engine.engine, grey_png(8, 5)).status, TERSIFY_OK);
  EXPECT_EQ(transcript.rfind("** Processing: (memory)\n", 0), 0u) << transcript;
  EXPECT_NE(transcript.find("Input file size = "), std::string::npos);
  EXPECT_NE(transcript.find("Output file size = "), std::string::npos);
}

}  // namespace

// Calls from 8 threads at once, each thread with an engine of its own and
// all sharing one, give the bytes that calls one by one give.
// The threads of this process now.
size_t thread_count() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// The strong pass ranks its filterings and runs zopfli on the engine's own
// workers: while a file is optimized with -smallest -zopfli, a watcher sees
// no thread beyond those that were there when the engine had been made.
TEST(LibraryThreads, TheStrongPassStartsNoThreadOfItsOwn) {
  std::vector<std::string> rows;
  uint32_t noise = 1;
  for (uint32_t y = 0; y < 256; ++y) {
    std::string row;
    for (uint32_t x = 0; x < 256 * 4; ++x) {
      noise = noise * 1664525u + 1013904223u;
      row += static_cast<char>((x * y / 64 + (noise >> 29)) & 0xff);
    }
    rows.push_back(row);
  }
  const std::string input = make_png(256, 256, 8, 6, rows);
  tersify_options options = options_for({"-smallest", "-zopfli", "-zi", "1"});
  options.threads = 3;
  engine_handle engine(options);
  std::atomic<bool> done{false};
  std::atomic<size_t> most{0};
  std::thread watcher([&] {
    while (!done.load()) {
      const size_t now = thread_count();
      if (now > most.load()) most.store(now);
    }
  });
  const size_t before = thread_count();  // the engine's workers, this thread and the watcher
  ASSERT_GE(before, 5u);
  const outcome result = optimize(engine.engine, input);
  done.store(true);
  watcher.join();
  ASSERT_EQ(result.status, TERSIFY_OK);
  expect_same_pixels(input, result.output);
  EXPECT_EQ(most.load(), before);
}

TEST(LibraryThreads, EightThreadsGiveTheBytesOfOneByOne) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 8; ++i) inputs.push_back(grey_png(24 + static_cast<uint32_t>(i), i));
  tersify_options options;
  tersify_options_init(&options);
  options.threads = 3;
  std::vector<std::string> expected;
  {
    engine_handle one(options);
    for (const std::string& input : inputs) expected.push_back(optimize(one.engine, input).output);
  }
  std::vector<std::string> own(8), shared(8);
  {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        engine_handle mine(options);
        own[static_cast<size_t>(i)] = optimize(mine.engine, inputs[static_cast<size_t>(i)]).output;
      });
    for (std::thread& t : threads) t.join();
  }
  {
    engine_handle common(options);
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&, i] {
        for (int round = 0; round < 2; ++round)
          shared[static_cast<size_t>(i)] = optimize(common.engine, inputs[static_cast<size_t>(i)]).output;
      });
    for (std::thread& t : threads) t.join();
  }
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_FALSE(expected[i].empty());
    EXPECT_EQ(own[i], expected[i]) << i;
    EXPECT_EQ(shared[i], expected[i]) << i;
  }
}
