// The format's rules for raw chunks: valid chunks of every standard type
// pass, each kind of broken contents or place is named, and a type that may
// appear once is refused the second time. The read step applies them to
// what libpng read (read_test.cpp, e2e/pipeline_test.cpp).
#include "engine/read/chunk_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/png_builder.h"

namespace {

// One chunk as a case writes it. The strings hold raw bytes with their own length, so zero bytes
// inside the data survive. The type must have at least four characters, because the helper below
// copies exactly four.
struct raw {
  std::string type;
  std::string data;
  // Cases that leave the place out stand right after IHDR, before PLTE and IDAT. No place rule
  // applies there, so only their contents can break a rule.
  png_byte location = PNG_HAVE_IHDR;
};

// Places are bit flags, so a later place keeps the IHDR bit and adds its own.
constexpr png_byte after_plte = PNG_HAVE_IHDR | PNG_HAVE_PLTE;
// The PLTE bit stays clear here, so a chunk refused at this place is refused for following the
// image data and not for following a palette.
constexpr png_byte after_idat = PNG_HAVE_IHDR | PNG_AFTER_IDAT;

// The reasons for each chunk, "" where it keeps the rules.
std::vector<std::string> breaks(const std::vector<raw>& chunks, const std::vector<bool>& skip = {}) {
  // These entries only point into the strings of `chunks`, which stays the owner and must outlive
  // the call below.
  std::vector<png_unknown_chunk> list(chunks.size());
  for (size_t i = 0; i < chunks.size(); ++i) {
    std::memcpy(list[i].name, chunks[i].type.data(), 4);
    // The name field has five bytes, four for the type and one for the terminator that lets it be
    // read as a C string.
    list[i].name[4] = 0;
    // libpng declares this pointer as non-const, so the cast drops const from the caller's
    // strings. The rules must only read through it.
    list[i].data = reinterpret_cast<png_byte*>(const_cast<char*>(chunks[i].data.data()));
    // The size leaves out the terminator that std::string keeps after its contents. A chunk built
    // to end without a separator, such as the pCAL case ending in "1", really ends there.
    list[i].size = chunks[i].data.size();
    list[i].location = chunks[i].location;
  }
  std::vector<std::string> reasons;
  // The result has one entry per chunk in the same order, with null for a chunk that keeps the
  // rules. Null has to become "" first, since a std::string can't be built from a null pointer.
  for (const char* reason : trsf_chunk_rule_breaks(list.data(), static_cast<int>(list.size()), skip))
    reasons.push_back(reason != nullptr ? reason : "");
  return reasons;
}

// Taking int lets a list hold values above 127, such as 255, without a narrowing error. Each value
// is appended as a single char, so zeros are kept: bytes({0, 2}) is two bytes long.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

std::string z(const std::string& text) { return zlib_compress(text); }
// Built from a count and a character because a "\0" literal converted to std::string stops at its
// first zero and gives an empty string.
const std::string nul(1, '\0');

// D65 white and the sRGB primaries.
const std::string srgb_chrm =
    be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) + be32(60000) + be32(15000) + be32(6000);

TEST(ChunkRules, EveryStandardChunkInItsValidFormPasses) {
  // The whole list goes through one call, so the rules on repeats are exercised too: the two sPLT
  // names differ, and only text types otherwise recur. Some values sit on an edge: second 60 is a
  // leap second, and 0xFFFFFF00 is the signed offset -256. An sPLT entry takes 6 bytes at depth 8
  // and 10 at depth 16, so 12 and 20 bytes are two entries each.
  const std::vector<raw> valid = {
      {"gAMA", be32(45455)},
      {"cHRM", srgb_chrm},
      {"sRGB", bytes({3})},
      {"iCCP", "ICC profile" + nul + nul + z("profile bytes")},
      {"cICP", bytes({1, 13, 0, 1})},
      {"mDCv", std::string(24, '\1')},
      {"cLLi", std::string(8, '\1')},
      {"pHYs", be32(2835) + be32(2835) + bytes({1}), after_plte},
      {"sPLT", "colours" + nul + bytes({8}) + std::string(12, 'x'), after_plte},
      {"sPLT", "deep" + nul + bytes({16}) + std::string(20, 'x')},
      {"oFFs", be32(0xFFFFFF00u) + be32(7) + bytes({0})},
      {"pCAL", "temperature" + nul + be32(0) + be32(255) + bytes({0, 2}) + "K" + nul + "-1.5e2" + nul + ".25"},
      {"sCAL", bytes({1}) + "0.5" + nul + "2E+1"},
      {"sTER", bytes({1})},
      {"tIME", be16(2026) + bytes({12, 31, 23, 59, 60}), after_idat},
      {"tEXt", "Title" + nul + "any Latin-1 text \xE9\n", after_idat},
      {"tEXt", "Empty text" + nul},
      {"zTXt", "Comment" + nul + nul + z("compressed text"), after_idat},
      {"iTXt", "Title" + nul + bytes({0, 0}) + "en-GB" + nul + "Titel" + nul + "plain \xC3\xA9"},
      {"iTXt", "Note" + nul + bytes({1, 0}) + nul + nul + z("compressed"), after_idat},
      {"eXIf", "MM" + bytes({0, 42}) + be32(8), after_idat},
      {"gIFg", bytes({0, 0, 0, 0})},
      {"gIFx", "NETSCAPE2.0" + bytes({1, 0, 0})},
      {"prVT", "private chunks have no rules here", after_idat},
      {"dSIG", ""},
  };
  const std::vector<std::string> reasons = breaks(valid);
  // The index is printed as well because some types appear more than once in the list.
  for (size_t i = 0; i < valid.size(); ++i) EXPECT_EQ(reasons[i], "") << valid[i].type << " #" << i;
}

TEST(ChunkRules, BrokenContentsAreNamed) {
  struct broken_case {
    raw chunk;
    const char* reason;
  };
  // Several cases miss a limit by one step. White x and y of 70000 and 40000 add up to 1.1 where 1
  // is the most, 100001 is a coordinate of 1.00001, and 80 letters exceed the 79 a keyword may
  // have. At depth 8, 7 bytes are no multiple of 6; at depth 16, 12 bytes are no multiple of 10,
  // though they would be two entries at depth 8.
  const std::vector<broken_case> cases = {
      {{"gAMA", be32(0)}, "invalid gamma"},
      {{"gAMA", be32(0x80000000u)}, "invalid gamma"},
      {{"gAMA", bytes({0, 1})}, "invalid length"},
      {{"cHRM", be32(31270) + be32(0) + srgb_chrm.substr(8)}, "invalid white point"},
      {{"cHRM", be32(70000) + be32(40000) + srgb_chrm.substr(8)}, "invalid white point"},
      {{"cHRM", srgb_chrm.substr(0, 8) + be32(100001) + srgb_chrm.substr(12)}, "invalid chromaticities"},
      {{"cHRM", srgb_chrm.substr(0, 28)}, "invalid length"},
      {{"sRGB", bytes({4})}, "invalid rendering intent"},
      {{"iCCP", nul + nul + z("p")}, "invalid profile name"},
      {{"iCCP", "name"}, "invalid profile name"},
      {{"iCCP", "name" + nul + bytes({1}) + z("p")}, "invalid compression method"},
      {{"iCCP", "name" + nul + nul + z("profile").substr(0, 5)}, "invalid compressed profile"},
      {{"pHYs", be32(1) + be32(1) + bytes({2})}, "invalid unit"},
      {{"pHYs", be32(1) + be32(1)}, "invalid length"},
      {{"pHYs", be32(0x80000000u) + be32(1) + bytes({1})}, "invalid value"},
      {{"sPLT", "p" + nul + bytes({7}) + std::string(6, 'x')}, "invalid sample depth"},
      {{"sPLT", "p" + nul + bytes({8}) + std::string(7, 'x')}, "invalid entry count"},
      {{"sPLT", "p" + nul + bytes({16}) + std::string(12, 'x')}, "invalid entry count"},
      {{"sPLT", " p" + nul + bytes({8})}, "invalid palette name"},
      {{"tIME", be16(2026) + bytes({255, 1, 0, 0, 0})}, "invalid month"},
      {{"tIME", be16(2026) + bytes({0, 1, 0, 0, 0})}, "invalid month"},
      {{"tIME", be16(2026) + bytes({1, 32, 0, 0, 0})}, "invalid time"},
      {{"tIME", be16(2026) + bytes({1, 1, 24, 0, 0})}, "invalid time"},
      {{"tIME", be16(2026) + bytes({1, 1, 0, 0})}, "invalid length"},
      {{"tEXt", "no separator"}, "invalid keyword"},
      {{"tEXt", nul + "empty keyword"}, "invalid keyword"},
      {{"tEXt", std::string(80, 'k') + nul + "long keyword"}, "invalid keyword"},
      {{"tEXt", "two  spaces" + nul}, "invalid keyword"},
      {{"tEXt", "trailing " + nul}, "invalid keyword"},
      {{"tEXt", "tab\t" + nul}, "invalid keyword"},
      {{"tEXt", "Title" + nul + "null" + nul + "inside"}, "invalid text"},
      {{"zTXt", "Comment" + nul + bytes({1}) + z("x")}, "invalid compression method"},
      {{"zTXt", "Comment" + nul + nul + "not zlib"}, "invalid compressed text"},
      {{"zTXt", "Comment" + nul}, "invalid compression method"},
      {{"iTXt", "Title" + nul + bytes({2, 0}) + nul + nul}, "invalid compression method"},
      {{"iTXt", "Title" + nul + bytes({1, 0}) + nul + nul + "not zlib"}, "invalid compressed text"},
      {{"iTXt", "Title" + nul + bytes({0, 0}) + "en_GB" + nul + nul}, "invalid language tag"},
      {{"iTXt", "Title" + nul + bytes({0, 0}) + "en" + nul + "no end"}, "invalid length"},
      {{"oFFs", be32(0x80000000u) + be32(0) + bytes({0})}, "invalid value"},
      {{"oFFs", be32(0) + be32(0) + bytes({3})}, "invalid unit"},
      {{"pCAL", "p" + nul + be32(5) + be32(5) + bytes({0, 2}) + nul + "1" + nul + "2"}, "invalid range"},
      {{"pCAL", "p" + nul + be32(0) + be32(5) + bytes({4, 2}) + nul + "1" + nul + "2"}, "invalid equation type"},
      {{"pCAL", "p" + nul + be32(0) + be32(5) + bytes({0, 3}) + nul + "1" + nul + "2" + nul + "3"},
       "invalid parameter count"},
      {{"pCAL", "p" + nul + be32(0) + be32(5) + bytes({0, 2}) + nul + "1" + nul + "x"}, "invalid parameter"},
      {{"pCAL", "p" + nul + be32(0) + be32(5) + bytes({0, 2}) + nul + "1"}, "invalid parameter"},
      {{"sCAL", bytes({3}) + "1" + nul + "1"}, "invalid unit"},
      {{"sCAL", bytes({1}) + "0" + nul + "1"}, "invalid scale"},
      {{"sCAL", bytes({1}) + "-1" + nul + "1"}, "invalid scale"},
      {{"sCAL", bytes({1}) + "1.5" + nul + "1e"}, "invalid scale"},
      {{"sTER", bytes({2})}, "invalid mode"},
      {{"eXIf", "XX" + bytes({0, 42})}, "invalid byte order"},
      {{"cICP", bytes({1, 13, 1, 1})}, "invalid value"},
      {{"cICP", bytes({1, 13, 0, 2})}, "invalid value"},
      {{"mDCv", std::string(23, '\1')}, "invalid length"},
      {{"cLLi", std::string(9, '\1')}, "invalid length"},
      {{"gIFg", bytes({0, 0, 0})}, "invalid length"},
      {{"gIFx", "NETSCAPE2."}, "invalid length"},
  };
  // Each case gets its own call, so none is judged as a repeat of an earlier chunk of the same
  // type.
  for (const broken_case& c : cases) {
    SCOPED_TRACE(c.chunk.type + " " + c.reason);
    // Comparing whole vectors also checks that one chunk yields exactly one reason.
    EXPECT_EQ(breaks({c.chunk}), std::vector<std::string>{c.reason});
  }
}

// Every chunk here has valid contents and no type occurs twice, so the place alone decides each
// result.
TEST(ChunkRules, PlaceRelativeToPaletteAndImageData) {
  // Colour space chunks stand before PLTE; pHYs and the like before IDAT;
  // text and time anywhere.
  EXPECT_EQ(breaks({{"iCCP", "icc" + nul + nul + z("p"), after_plte},
                    {"gAMA", be32(45455), after_idat},
                    {"sRGB", bytes({0}), after_plte},
                    {"cHRM", srgb_chrm, after_plte},
                    {"cICP", bytes({1, 13, 0, 1}), after_plte},
                    {"pHYs", be32(1) + be32(1) + bytes({0}), after_idat},
                    {"sPLT", "p" + nul + bytes({8}), after_idat},
                    {"oFFs", be32(0) + be32(0) + bytes({0}), after_idat},
                    {"sCAL", bytes({1}) + "1" + nul + "1", after_idat},
                    {"sTER", bytes({0}), after_idat},
                    {"tIME", be16(2000) + bytes({1, 1, 0, 0, 0}), after_plte},
                    {"tEXt", "a" + nul, after_idat}}),
            (std::vector<std::string>{"out of place", "out of place", "out of place", "out of place", "out of place",
                                      "out of place", "out of place", "out of place", "out of place", "out of place",
                                      "", ""}));
}

// The repeated palette name is refused although its depth changes from 8 to 16, so the name alone
// is compared. These palettes have no entries after the depth byte, which is accepted.
TEST(ChunkRules, OnceOnlyTypesAndPaletteNames) {
  const std::string time = be16(2000) + bytes({1, 1, 0, 0, 0});
  // A second gAMA or tIME is a duplicate; a broken first one does not count,
  // so a valid one after it stays; text chunks repeat freely; sPLT names
  // must differ.
  EXPECT_EQ(breaks({{"gAMA", be32(45455)},
                    {"gAMA", be32(45455)},
                    {"tIME", be16(2000) + bytes({13, 1, 0, 0, 0})},
                    {"tIME", time},
                    {"tIME", time, after_idat},
                    {"tEXt", "a" + nul},
                    {"tEXt", "a" + nul},
                    {"sPLT", "p" + nul + bytes({8})},
                    {"sPLT", "q" + nul + bytes({8})},
                    {"sPLT", "p" + nul + bytes({16})}}),
            (std::vector<std::string>{"", "duplicate", "invalid month", "", "duplicate", "", "", "", "",
                                      "duplicate palette name"}));
}

TEST(ChunkRules, ChunksAlreadyDamagedAreNeitherCheckedNorCounted) {
  // The flags pair with the chunks by index. Unskipped, the zero gamma would give "invalid gamma";
  // skipped, it gives no reason, and the valid gAMA after it is not called a duplicate.
  EXPECT_EQ(breaks({{"gAMA", be32(0)}, {"gAMA", be32(45455)}}, {true, false}), (std::vector<std::string>{"", ""}));
}

TEST(ChunkRules, UnknownCriticalChunks) {
  struct type_case {
    const char* type;
    bool unknown_critical;
  };
  // An uppercase first letter marks a chunk as critical. "Idat" is therefore critical, yet
  // unknown, because types are compared with case. Names holding a byte that is no letter, such as
  // "A1CD", give false. The last literal is split because a hex escape takes in every hex digit
  // that follows, and B, C and D are hex digits.
  const type_case cases[] = {
      {"ABCD", true},
      {"IHDR", false},
      {"PLTE", false},
      {"IDAT", false},
      {"IEND", false},
      {"Idat", true},
      {"CgBI", true},
      {"tRNS", false},
      {"abcd", false},
      {"fdAT", false},
      {"A1CD", false},
      {"\x01"
       "BCD",
       false},
  };
  for (const type_case& c : cases)
    EXPECT_EQ(trsf_unknown_critical_chunk(reinterpret_cast<const png_byte*>(c.type)), c.unknown_critical) << c.type;
}

}  // namespace
