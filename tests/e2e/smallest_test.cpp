// -smallest as a user sees it: the representation that wins for each kind
// of image, the report lines, the switches that still forbid reductions,
// outputs that decode to the input's pixels and are never larger than
// without -smallest.
#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <zlib.h>

#include "support/pixels.h"
#include "support/same_pixels.h"
#include "support/png_builder.h"
#include "support/same_pixels.h"
#include "support/run.h"
#include "support/scratch.h"

namespace {

std::string rgb(int r, int g, int b) { return {char(r), char(g), char(b)}; }

// A 24x24 black symbol with a soft edge: many alpha levels (fewer as more
// low bits of alpha are masked off), stored as RGBA or indexed.
std::string grey_icon(bool indexed, int alpha_mask = 3, const std::string& metadata = "") {
  std::vector<std::string> rows;
  std::string palette, alphas;
  std::vector<int> index_of(256, -1);
  for (int y = 0; y < 24; ++y) {
    std::string row;
    for (int x = 0; x < 24; ++x) {
      const double d = std::hypot(x - 11.5, y - 11.5);
      int alpha = d < 11 ? std::min(255, int((11 - d) * 40)) : 0;
      if (alpha < 255) alpha &= ~alpha_mask;
      const size_t slot = static_cast<size_t>(alpha);
      if (!indexed) {
        row += rgb(0, 0, 0) + char(alpha);
        continue;
      }
      if (index_of[slot] < 0) {
        index_of[slot] = int(palette.size() / 3);
        palette += rgb(0, 0, 0);
        alphas += char(alpha);
      }
      row += char(index_of[slot]);
    }
    rows.push_back(row);
  }
  if (indexed) return make_png(24, 24, 8, 3, rows, metadata + png_chunk("PLTE", palette) + png_chunk("tRNS", alphas));
  return make_png(24, 24, 8, 6, rows, metadata);
}

// Smooth colours with a little texture: thousands of colours, opaque RGBA.
std::string photo() {
  std::vector<std::string> rows;
  for (int y = 0; y < 48; ++y) {
    std::string row;
    for (int x = 0; x < 48; ++x) row += rgb(x * 5 + (x * y) % 7, y * 5, (x + y) * 2) + char(255);
    rows.push_back(row);
  }
  return make_png(48, 48, 8, 6, rows);
}

// 200 colours scattered over the picture, RGB.
std::string drawing() {
  std::vector<std::string> rows;
  for (int y = 0; y < 100; ++y) {
    std::string row;
    for (int x = 0; x < 100; ++x) {
      const int c = (x * 7 + y * 13 + (x * y) % 11) % 200;
      row += rgb(c, 255 - c, (c * 7) % 256);
    }
    rows.push_back(row);
  }
  return make_png(100, 100, 8, 2, rows);
}

// 16 grey levels in diagonal bands.
std::string sixteen_greys() {
  std::vector<std::string> rows;
  for (int y = 0; y < 64; ++y) {
    std::string row;
    for (int x = 0; x < 64; ++x) row += char(((x + y) / 8 % 16) * 17);
    rows.push_back(row);
  }
  return make_png(64, 64, 8, 0, rows);
}

// 64 colours whose luminance grows with their number while their red
// jumps about: sorted by red, green and blue, neighbouring pixels get
// distant indices; sorted by luminance they get neighbouring ones.
std::string rings() {
  std::vector<std::string> rows;
  for (int y = 0; y < 64; ++y) {
    std::string row;
    for (int x = 0; x < 64; ++x) {
      const int i = ((x * x + y * y) / 64) % 64;
      row += rgb((i * 5) % 8, 4 * i, 0);
    }
    rows.push_back(row);
  }
  return make_png(64, 64, 8, 2, rows);
}

struct outcome {
  run_result run;
  std::string file;  // the output, or the input when none was written
};

outcome optimize(const std::string& input, std::vector<std::string> options) {
  scratch_dir dir;
  write_file(dir.file("in.png"), input);
  options.insert(options.end(), {"-out", "out.png", "in.png"});
  outcome result{run_tersify(options, dir.path), read_file(dir.file("out.png"))};
  if (result.file.empty()) result.file = input;
  return result;
}

// A -smallest transcript without its filtering trials (which only
// -smallest runs), ending where the next report begins.
std::string without_filterings(const std::string& report) {
  const size_t at = report.find("\nTrying filterings:\n");
  if (at == std::string::npos) return report;
  return report.substr(0, at) + report.substr(report.find("\n\n", at + 1) + 1);
}

// The palette entries of a file, in order.
std::vector<std::string> palette_of(const std::string& file) {
  std::vector<std::string> entries;
  for (const auto& chunk : png_chunks(file))
    if (chunk.type == "PLTE")
      for (size_t i = 0; i + 3 <= chunk.data.size(); i += 3) entries.push_back(chunk.data.substr(i, 3));
  return entries;
}

bool by_luminance(const std::vector<std::string>& palette) {
  auto luminance = [](const std::string& c) { return 299 * uint8_t(c[0]) + 587 * uint8_t(c[1]) + 114 * uint8_t(c[2]); };
  for (size_t i = 1; i < palette.size(); ++i)
    if (luminance(palette[i - 1]) > luminance(palette[i])) return false;
  return true;
}

TEST(Smallest, EachKindOfImageGetsTheRepresentationThatMeasuresSmallest) {
  const struct {
    const char* what;
    std::string file;
    std::vector<std::string> options;  // besides -smallest
    int bit_depth, color_type;         // of the output
    // Rival runs without -smallest: the output is no larger than any of them.
    std::vector<std::vector<std::string>> rivals;
  } cases[] = {
      // The rules index it (few tuples), but 2 bytes a pixel beat a palette
      // of many translucent entries.
      {"grey icon with many alpha levels", grey_icon(false), {}, 8, 4, {{}}},
      {"indexed input whose colours fit grey with alpha", grey_icon(true), {}, 8, 4, {{}}},
      // -nc forbids every colour type change, so RGBA stays.
      {"grey icon under -nc", grey_icon(false), {"-nc"}, 8, 6, {{"-nc"}}},
      {"photo-like image", photo(), {}, 8, 2, {{}}},
      // 600 bytes of palette are far less than the two bytes a pixel saved.
      {"200-colour drawing", drawing(), {}, 8, 3, {{}}},
      // Packed indices (the rules' choice) or 8-bit grey (-nc): the
      // filters make these bands smaller as grey.
      {"16 grey levels", sixteen_greys(), {}, 8, 0, {{}, {"-nc"}}},
      {"palette whose luminance order wins", rings(), {}, 8, 3, {{}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> options = c.options;
    options.push_back("-smallest");
    const outcome smallest = optimize(c.file, options);
    ASSERT_EQ(smallest.run.exit_code, 0) << smallest.run.err;
    const auto chunks = png_chunks(smallest.file);
    ASSERT_FALSE(chunks.empty());
    EXPECT_EQ(int(uint8_t(chunks[0].data[8])), c.bit_depth) << smallest.run.err;
    EXPECT_EQ(int(uint8_t(chunks[0].data[9])), c.color_type) << smallest.run.err;

    rgba_image before, after;
    ASSERT_TRUE(decode_png(c.file, &before));
    ASSERT_TRUE(decode_png(smallest.file, &after));
    EXPECT_TRUE(before == after) << "pixels differ";
    for (const auto& rival_options : c.rivals) {
      const outcome rival = optimize(c.file, rival_options);
      ASSERT_EQ(rival.run.exit_code, 0) << rival.run.err;
      EXPECT_LE(smallest.file.size(), rival.file.size()) << smallest.run.err << rival.run.err;
    }
  }
}

TEST(Smallest, ReportNamesEveryCandidateAndTheChoice) {
  // Few alpha levels: the palette ranks close behind, so the full search
  // decides between the two.
  const outcome result = optimize(grey_icon(false, 15), {"-smallest"});
  ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
  const std::string report = console_view(result.run.err);
  const char* const palette = "8 bits/pixel, 17 colors (16 transparent) in palette";
  const size_t list = report.find(std::string("\nTrying representations:\n  ") + palette + "\t\tsize = ");
  ASSERT_NE(list, std::string::npos) << report;
  const size_t grey = report.find("\n  2x8 bits/pixel, grayscale+alpha\t\tsize = ", list);
  ASSERT_NE(grey, std::string::npos) << report;
  const size_t reducing = report.find("\nReducing image to 2x8 bits/pixel, grayscale+alpha\n\nTrying:\n", grey);
  ASSERT_NE(reducing, std::string::npos) << report;
  const size_t comparing = report.find(std::string("\nComparing with ") + palette + "\n\nTrying:\n", reducing);
  ASSERT_NE(comparing, std::string::npos) << report;
  EXPECT_NE(report.find("\nChoosing 2x8 bits/pixel, grayscale+alpha\n\nSelecting parameters:\n", comparing),
            std::string::npos)
      << report;

  // Under -zopfli the ranking is the strong compressor's measure, which
  // zopfli's stream follows, so the zlib search does not judge again; the
  // sizes are not zlib's quick trials' any more.
  const outcome strong = optimize(grey_icon(false, 15), {"-smallest", "-zopfli", "-zi", "1"});
  ASSERT_EQ(strong.run.exit_code, 0) << strong.run.err;
  EXPECT_NE(strong.run.err.find("\nTrying representations:\n"), std::string::npos) << strong.run.err;
  EXPECT_EQ(strong.run.err.find("Comparing with"), std::string::npos) << strong.run.err;
  EXPECT_NE(strong.run.err.find("\nRecompressing with zopfli:\n"), std::string::npos) << strong.run.err;
  EXPECT_NE(report.substr(list, 200),
            console_view(strong.run.err).substr(console_view(strong.run.err).find("\nTrying representations:\n"), 200));
  expect_same_pixels(grey_icon(false, 15), strong.file);

  // A clear lead needs no second search.
  const outcome clear = optimize(grey_icon(false), {"-smallest"});
  EXPECT_NE(clear.run.err.find("\nReducing image to 2x8 bits/pixel, grayscale+alpha\n"), std::string::npos);
  EXPECT_EQ(clear.run.err.find("Comparing with"), std::string::npos) << clear.run.err;

  const outcome rings_result = optimize(rings(), {"-smallest"});
  EXPECT_NE(rings_result.run.err.find("\nReducing image to 8 bits/pixel, 64 colors in palette, ordered by luminance\n"),
            std::string::npos)
      << rings_result.run.err;
  EXPECT_TRUE(by_luminance(palette_of(rings_result.file)));
  // The order by neighbours is ranked after it.
  EXPECT_TRUE(std::regex_search(
      rings_result.run.err,
      std::regex("\n  8 bits/pixel, 64 colors in palette, ordered by luminance\t\tsize = [0-9]+\n"
                 "  8 bits/pixel, 64 colors in palette, ordered by neighbours\t\tsize [>=] [0-9]+\n")))
      << rings_result.run.err;
  expect_same_pixels(rings(), rings_result.file);
}

// The palette orders are ranked only when the indexed candidate they are
// made from measured within a fifth of the best candidate: the grey icon's
// palette (17 colours) comes within it, the one with more alpha levels (33)
// does not, and its orders print no line.
TEST(Smallest, PaletteOrdersFarBehindAreNotRanked) {
  const std::regex line("\n  ([^\t\n]+)\t\tsize ([=>]) (\\d+)");
  for (const int alpha_mask : {15, 3}) {
    const outcome result = optimize(grey_icon(false, alpha_mask), {"-smallest"});
    ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
    const std::string report = console_view(result.run.err);
    const size_t list = report.find("\nTrying representations:\n");
    ASSERT_NE(list, std::string::npos) << report;
    const std::string ranked = report.substr(list, report.find("\n\n", list + 1) - list);
    uint64_t best = UINT64_MAX, indexed = UINT64_MAX;
    bool orders = false;
    for (auto it = std::sregex_iterator(ranked.begin(), ranked.end(), line); it != std::sregex_iterator(); ++it) {
      const std::string name = (*it)[1];
      if (name.find(", ordered by ") != std::string::npos) {
        orders = true;
        continue;
      }
      if ((*it)[2] != "=") continue;
      const uint64_t size = std::stoull((*it)[3]);
      best = std::min(best, size);
      if (name.find("in palette") != std::string::npos) indexed = std::min(indexed, size);
    }
    ASSERT_NE(indexed, UINT64_MAX) << ranked;
    const bool within = double(indexed) <= 1.2 * double(best);
    EXPECT_EQ(within, alpha_mask == 15) << "the fixture no longer shows the case\n" << ranked;
    EXPECT_EQ(orders, within) << ranked;
    expect_same_pixels(grey_icon(false, alpha_mask), result.file);
  }
}

// The palette ordered by luminance is made from the smaller of the indexed
// candidates: here 16 colours, smaller indexed at 8 bits than packed.
TEST(Smallest, LuminanceOrderStartsFromTheSmallerPalette) {
  std::vector<std::string> rows;
  for (int y = 0; y < 64; ++y) {
    std::string row;
    for (int x = 0; x < 64; ++x) {
      const int i = ((x * x + y * y) / 64) % 16;
      row += rgb((i * 5) % 8, 16 * i, 0);
    }
    rows.push_back(row);
  }
  const std::string input = make_png(64, 64, 8, 2, rows);
  const outcome result = optimize(input, {"-smallest"});
  ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
  const std::string report = console_view(result.run.err);
  const std::regex line("\n  (\\d+ bits/pixel, 16 colors in palette)(, ordered by luminance)?\t\tsize = (\\d+)");
  std::string smallest, reordered;
  uint64_t smallest_size = UINT64_MAX;
  std::set<uint64_t> sizes;
  for (auto it = std::sregex_iterator(report.begin(), report.end(), line); it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    if (m[2].matched) {
      reordered = m[1];
      continue;
    }
    const uint64_t size = std::stoull(m[3]);
    sizes.insert(size);
    if (size < smallest_size) smallest_size = size, smallest = m[1];
  }
  ASSERT_EQ(sizes.size(), 2u) << "the fixture no longer shows two indexed candidates of different sizes\n" << report;
  EXPECT_EQ(reordered, smallest) << report;
  EXPECT_TRUE(by_luminance(palette_of(result.file)));
  expect_same_pixels(input, result.file);
}

// When the full searches of the ranking's winner and of the rules' choice
// end with equal totals, the rules' choice is kept. On this image the
// ranking prefers 8 bits per index by a little, and both searches end at
// the same image data size with the same chunks.
TEST(Smallest, EqualTotalsKeepTheRulesChoice) {
  const std::string colours[6] = {rgb(0x09, 0x5a, 0xb5), rgb(0x6d, 0x1b, 0x02), rgb(0x66, 0x67, 0x20),
                                  rgb(0x88, 0xda, 0x03), rgb(0xc3, 0x35, 0xb3), rgb(0xdd, 0x93, 0xda)};
  std::vector<std::string> rows;
  for (int y = 0; y < 6; ++y) {
    std::string row;
    for (int x = 0; x < 10; ++x) row += colours[(x * y) % 6];
    rows.push_back(row);
  }
  std::string raw;
  for (const std::string& row : rows) raw += '\0' + row;
  const std::string input =
      png_signature() + png_ihdr(10, 6, 8, 2) + png_chunk("IDAT", zlib_compress(raw, 0)) + png_chunk("IEND", "");
  const outcome result = optimize(input, {"-j1", "-smallest"});
  ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
  const std::string report = console_view(result.run.err);
  const size_t winner = report.find("\nReducing image to 8 bits/pixel, 6 colors in palette\n\nTrying:\n");
  const size_t rules = report.find("\nComparing with 4 bits/pixel, 6 colors in palette\n\nTrying:\n");
  const size_t choice = report.find("\nChoosing ");
  ASSERT_TRUE(winner != std::string::npos && rules != std::string::npos && choice != std::string::npos) << report;
  const auto best = [&report](size_t from, size_t to) {
    const std::regex size("IDAT size = (\\d+)");
    uint64_t smallest = UINT64_MAX;
    const std::string part = report.substr(from, to - from);
    for (auto it = std::sregex_iterator(part.begin(), part.end(), size); it != std::sregex_iterator(); ++it)
      smallest = std::min<uint64_t>(smallest, std::stoull((*it)[1]));
    return smallest;
  };
  ASSERT_EQ(best(winner, rules), best(rules, choice)) << "the fixture no longer shows equal totals\n" << report;
  const std::string chosen = "\nChoosing 4 bits/pixel, 6 colors in palette\n";
  EXPECT_EQ(report.substr(choice, chosen.size()), chosen) << report;
  EXPECT_EQ(png_chunks(result.file)[0].data[8], 4);  // IHDR's bit depth
  expect_same_pixels(input, result.file);
}

TEST(Smallest, SwitchesStillForbidWhatTheyForbid) {
  // -np: the palette keeps the reductions' order.
  const outcome kept_order = optimize(rings(), {"-smallest", "-np"});
  ASSERT_EQ(kept_order.run.exit_code, 0) << kept_order.run.err;
  EXPECT_EQ(kept_order.run.err.find("ordered by luminance"), std::string::npos) << kept_order.run.err;
  const auto palette = palette_of(kept_order.file);
  ASSERT_EQ(palette.size(), 64u);
  EXPECT_FALSE(by_luminance(palette));

  // -nx: nothing to choose from; the run is the default one, metadata and
  // all.
  const std::string metadata = png_chunk("sBIT", std::string(4, '\x08')) + png_chunk("bKGD", std::string(6, '\0'));
  const outcome none = optimize(grey_icon(false, 3, metadata), {"-smallest", "-nx"});
  const outcome plain = optimize(grey_icon(false, 3, metadata), {"-nx"});
  EXPECT_EQ(none.run.err.find("Trying representations:"), std::string::npos) << none.run.err;
  EXPECT_TRUE(none.file == plain.file) << "the files differ";
  EXPECT_EQ(without_filterings(none.run.err), plain.run.err);
  EXPECT_NE(none.run.err.find("Output file size"), std::string::npos) << none.run.err;
}

// The same file with its image data deflated again with `strategy` and an
// empty stored block before the end: a few bytes longer than it was.
std::string with_longer_idat(const std::string& file, size_t raw_size, int strategy) {
  std::string rebuilt = png_signature();
  for (const auto& chunk : png_chunks(file)) {
    if (chunk.type != "IDAT") {
      rebuilt += png_chunk(chunk.type, chunk.data);
      continue;
    }
    std::string raw(raw_size, '\0');
    uLongf length = uLongf(raw_size);
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&raw[0]), &length, reinterpret_cast<const Bytef*>(chunk.data.data()),
                         uLong(chunk.data.size())),
              Z_OK);
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 9, Z_DEFLATED, 15, 8, strategy), Z_OK);
    std::string out(raw_size + 1024, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(&raw[0]);
    stream.avail_in = uInt(length);
    stream.next_out = reinterpret_cast<Bytef*>(&out[0]);
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FULL_FLUSH);
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    rebuilt += png_chunk("IDAT", out);
  }
  return rebuilt;
}

TEST(Smallest, MetadataTheRepresentationKeepsCostsNothingExtra) {
  // With nothing to choose from (-nx) a file whose image data is a few
  // bytes above the best encoding is rewritten as without -smallest:
  // its sBIT and bKGD are the same in input and output.
  const std::string metadata = png_chunk("sBIT", std::string(4, '\x08')) + png_chunk("bKGD", std::string(6, '\0'));
  // The fixture's image data is what the unfiltered default-strategy trial
  // writes; one trial of the default search beats this by a few bytes.
  const std::string input = with_longer_idat(grey_icon(false, 3, metadata), 24 * (1 + 24 * 4), Z_DEFAULT_STRATEGY);
  ASSERT_GT(input.size(), grey_icon(false, 3, metadata).size());

  const outcome plain = optimize(input, {"-nx"});
  const outcome smallest = optimize(input, {"-smallest", "-nx"});
  EXPECT_LT(plain.file.size(), input.size()) << plain.run.err;
  EXPECT_TRUE(smallest.file == plain.file) << "the files differ";
  EXPECT_EQ(without_filterings(smallest.run.err), plain.run.err);
}

TEST(Smallest, AFileTheRepresentationCannotShrinkIsLeftAlone) {
  // Already the grey-with-alpha encoding that wins: nothing is gained.
  const outcome first = optimize(grey_icon(false), {"-smallest"});
  const outcome second = optimize(first.file, {"-smallest"});
  ASSERT_EQ(second.run.exit_code, 0) << second.run.err;
  EXPECT_NE(second.run.err.find("in.png is already optimized."), std::string::npos) << second.run.err;
  EXPECT_TRUE(second.file == first.file) << "the file changed";
}

// An interlaced input is measured non-interlaced (the same pixels, smaller)
// unless -i asks for a method; with -zopfli the ranking is the strong one,
// and the losslessness holds either way.
TEST(Smallest, InterlacedInputIsMeasuredWithoutInterlacingUnlessAsked) {
  const outcome interlaced = optimize(photo(), {"-i1"});
  ASSERT_EQ(interlaced.run.exit_code, 0) << interlaced.run.err;
  const auto interlace_of = [](const std::string& file) { return file.size() > 28 ? int(file[28]) : -1; };
  ASSERT_EQ(interlace_of(interlaced.file), 1);
  struct option_case {
    std::vector<std::string> options;
    int interlace;
    bool measured_flat;  // the report says it measured without interlacing
  };
  const option_case cases[] = {
      {{"-smallest"}, 0, true},
      {{"-smallest", "-zopfli", "-zi", "1"}, 0, true},
      {{"-smallest", "-i1"}, 1, false},
      {{"-smallest", "-i0"}, 0, false},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.options.size() > 1 ? c.options[1] : c.options[0]);
    const outcome o = optimize(interlaced.file, c.options);
    ASSERT_EQ(o.run.exit_code, 0) << o.run.err;
    EXPECT_EQ(interlace_of(o.file), c.interlace);
    if (c.interlace == 0) EXPECT_LT(o.file.size(), interlaced.file.size());
    else EXPECT_LE(o.file.size(), interlaced.file.size());
    expect_same_pixels(interlaced.file, o.file);
    expect_same_pixels(photo(), o.file);
    EXPECT_EQ(o.run.err.find("Measuring the image without interlacing") != std::string::npos, c.measured_flat);
  }
}

}  // namespace

// The least-entropy filtering is one more trial, at the winning trial's zlib
// parameters, listed after the search; where its stream is smaller it is
// selected and written, and the output keeps every pixel. Its rows are
// first set beside the winning trial's by a quick measure: rows that come
// out far behind are not tried, and print no line.
TEST(Smallest, TheEntropyFilteringIsTriedAfterTheSearch) {
  const std::regex tried(
      "\nSelecting parameters:\n  zc = [1-9]  zm = [1-9]  zs = [0-3]  f = [0-5]\t\tIDAT size = [0-9]+\n"
      "\nTrying filterings:\n  (zc = [1-9]  zm = [1-9]  zs = [0-3]  f = entropy\t\tIDAT size = ([0-9]+))\n"
      "\nSelecting parameters:\n  \\1\n");
  // A drawing on which the entropy filtering comes close, is tried and wins.
  const outcome drawn = optimize(drawing(), {"-smallest"});
  ASSERT_EQ(drawn.run.exit_code, 0) << drawn.run.err;
  const std::string drawn_report = console_view(drawn.run.err);
  std::smatch drawn_line;
  ASSERT_TRUE(std::regex_search(drawn_report, drawn_line, tried)) << drawn_report;
  EXPECT_NE(drawn_report.find("\nOutput IDAT size = " + drawn_line[2].str() + " bytes"), std::string::npos)
      << drawn_report;
  expect_same_pixels(drawing(), drawn.file);
  // An icon on which its rows measure far behind the winner's: the search's
  // choice stands, with no filtering line.
  const outcome icon = optimize(grey_icon(false, 15), {"-smallest"});
  ASSERT_EQ(icon.run.exit_code, 0) << icon.run.err;
  const std::string icon_report = console_view(icon.run.err);
  EXPECT_NE(icon_report.find("\nSelecting parameters:\n"), std::string::npos) << icon_report;
  EXPECT_EQ(icon_report.find("Trying filterings"), std::string::npos) << icon_report;
  expect_same_pixels(grey_icon(false, 15), icon.file);
  // -full reports every trial, this one too.
  const outcome full = optimize(grey_icon(false, 15), {"-smallest", "-full"});
  ASSERT_EQ(full.run.exit_code, 0) << full.run.err;
  EXPECT_NE(full.run.err.find("\nTrying filterings:\n  zc = "), std::string::npos) << full.run.err;
  EXPECT_EQ(full.file, icon.file);
  // Neither without -smallest nor under -zopfli, which ranks it itself.
  EXPECT_EQ(optimize(grey_icon(false, 15), {}).run.err.find("Trying filterings"), std::string::npos);
  EXPECT_EQ(optimize(grey_icon(false, 15), {"-smallest", "-zopfli", "-zi", "1"}).run.err.find("Trying filterings"),
            std::string::npos);

  // A real image (RGBA game art) on which it wins.
  const std::string input = read_file(std::string(TERSIFY_CORPUS) + "/bench/pingus-woodthing_mov.png");
  if (input.empty()) GTEST_SKIP() << "no benchmark images in " << TERSIFY_CORPUS;
  const outcome wins = optimize(input, {"-smallest"});
  ASSERT_EQ(wins.run.exit_code, 0) << wins.run.err;
  std::smatch chosen;
  const std::string report = console_view(wins.run.err);
  ASSERT_TRUE(
      std::regex_search(report, chosen,
                        std::regex("\nTrying filterings:\n  (zc = 9  zm = 8  zs = 1  f = entropy\t\tIDAT size = "
                                   "([0-9]+))\n\nSelecting parameters:\n  \\1\n")))
      << report;
  EXPECT_NE(report.find("\nOutput IDAT size = " + chosen[2].str() + " bytes"), std::string::npos) << report;
  EXPECT_LT(wins.file.size(), input.size());
  expect_same_pixels(input, wins.file);
}

namespace {

// The joined image data of a PNG file.
std::string idat_of(const std::string& file) {
  std::string idat;
  for (const auto& chunk : png_chunks(file))
    if (chunk.type == "IDAT") idat += chunk.data;
  return idat;
}

// Whether `stream` inflates whole with a window of 2^`window_bits` bytes:
// zlib refuses a header that announces a larger window, and a distance
// that reaches further back.
bool inflates_within(const std::string& stream, int window_bits) {
  z_stream z{};
  if (inflateInit2(&z, window_bits) != Z_OK) return false;
  std::string out(1 << 20, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
  z.avail_in = uInt(stream.size());
  int ret;
  do {
    z.next_out = reinterpret_cast<Bytef*>(&out[0]);
    z.avail_out = uInt(out.size());
    ret = inflate(&z, Z_NO_FLUSH);
  } while (ret == Z_OK);
  inflateEnd(&z);
  return ret == Z_STREAM_END && z.avail_in == 0;
}

}  // namespace

// The entropy filtering is compressed as the search's trials are: with the
// window -zw sets and the zlib header libpng's writer makes, so its stream
// is the one a file written from those rows would hold.
TEST(Smallest, TheEntropyFilteringKeepsTheWindowOfTheSearch) {
  const std::regex chosen(
      "\nTrying filterings:\n  (zc = [1-9]  zm = [1-9]  zs = [0-3]  f = entropy\t\tIDAT size = ([0-9]+))\n"
      "\nSelecting parameters:\n  \\1\n");
  const struct {
    const char* what;
    std::string file;
  } cases[] = {{"200-colour drawing", drawing()}, {"64-colour rings", rings()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const outcome result = optimize(c.file, {"-smallest", "-zw", "512"});
    ASSERT_EQ(result.run.exit_code, 0) << result.run.err;
    const std::string report = console_view(result.run.err);
    std::smatch line;
    ASSERT_TRUE(std::regex_search(report, line, chosen)) << "the entropy filtering does not win here\n" << report;
    const std::string idat = idat_of(result.file);
    EXPECT_EQ(idat.size(), std::stoull(line[2].str()));
    EXPECT_TRUE(inflates_within(idat, 9)) << "header byte " << int(uint8_t(idat[0]));
    expect_same_pixels(c.file, result.file);
  }
}
