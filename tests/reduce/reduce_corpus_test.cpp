// Every valid PngSuite image goes through all reductions without a single
// decoded pixel changing, and the reductions happen where the files allow.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <map>

#include "engine/trap.h"
#include "reduce/trsfreduc.h"
#include "support/reduce_fixture.h"
#include "support/scratch.h"

namespace {

std::vector<std::string> valid_pngsuite_files(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name.size() > 4 && name[0] != 'x' && name.compare(name.size() - 4, 4, ".png") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

struct reduced_file {
  unsigned result = 0;
  int bit_depth = 0, color_type = 0, num_palette = 0;
};

// Reads, reduces with `allowed`, writes and compares every pixel.
reduced_file reduce_file(const std::string& input, unsigned allowed) {
  reduced_file out;
  test_png_reader reader;
  try {
    reduce_read_png(reader, input);
    out.result = trsf_apply_reductions(reader.png_ptr, reader.info_ptr, allowed);
    EXPECT_EQ("", reduce_pixel_difference(input, reduce_write_png(reader.png_ptr, reader.info_ptr)));
  } catch (const trsf_error& error) {
    ADD_FAILURE() << error.message;
    return out;
  }
  out.bit_depth = png_get_bit_depth(reader.png_ptr, reader.info_ptr);
  out.color_type = png_get_color_type(reader.png_ptr, reader.info_ptr);
  png_colorp palette = nullptr;
  if (!png_get_PLTE(reader.png_ptr, reader.info_ptr, &palette, &out.num_palette)) out.num_palette = 0;
  return out;
}

TEST(ReduceCorpus, PngSuiteIsReducedLosslessly) {
  const std::string dir = std::string(TERSIFY_CORPUS) + "/pngsuite";
  const std::vector<std::string> names = valid_pngsuite_files(dir);
  if (names.empty()) GTEST_SKIP() << "no PngSuite files in " << dir;

  const unsigned allowed_sets[] = {TRSF_REDUCE_ALL, TRSF_REDUCE_ALL & ~TRSF_REDUCE_GROUP_BIT_DEPTH,
                                   TRSF_REDUCE_ALL & ~TRSF_REDUCE_GROUP_COLOR_TYPE,
                                   TRSF_REDUCE_ALL & ~TRSF_REDUCE_GROUP_PALETTE};
  std::map<std::string, reduced_file> reduced;
  for (const std::string& name : names) {
    const std::string input = read_file(dir + "/" + name);
    for (unsigned allowed : allowed_sets) {
      SCOPED_TRACE(name + " allowed " + std::to_string(allowed));
      const reduced_file out = reduce_file(input, allowed);
      if (allowed == TRSF_REDUCE_ALL) reduced[name] = out;
    }
  }

  // What the files allow, checked so that the pixel comparison above is
  // not comparing untouched images only.
  struct expectation {
    const char* name;
    unsigned result;
    int bit_depth, color_type, num_palette;
  };
  const expectation expected[] = {
      {"g03n0g16.png", TRSF_REDUCE_SAMPLE_DEPTH, 8, 0, 0},       // 16-bit grey, equal bytes
      {"basn0g16.png", 0, 16, 0, 0},                             // 16-bit grey, unequal bytes
      {"cdfn2c08.png", TRSF_REDUCE_COLOR_TO_INDEXED, 8, 3, -1},  // RGB with few colours
      {"tbbn3p08.png", 0, 8, 3, 246},                            // bKGD index 245 keeps its entry
      {"basn3p04.png", 0, 4, 3, 15},                             // every entry used
  };
  for (const expectation& e : expected) {
    SCOPED_TRACE(e.name);
    ASSERT_EQ(1u, reduced.count(e.name));
    const reduced_file& out = reduced[e.name];
    EXPECT_EQ(e.result, out.result);
    EXPECT_EQ(e.bit_depth, out.bit_depth);
    EXPECT_EQ(e.color_type, out.color_type);
    if (e.num_palette >= 0) {
      EXPECT_EQ(e.num_palette, out.num_palette);
    }
  }
}

}  // namespace
