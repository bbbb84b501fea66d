// Every option the parser accepts is documented in the extended help and in
// the manual page. The option names are read from the parser's source, so
// an option added there without documentation fails here.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "cli/texts.h"

namespace {

std::string read_source(const std::string& relative) {
  std::ifstream in(std::string(TERSIFY_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The names the parser matches: each option is one `matches(name, "...")`.
std::vector<std::string> parser_option_names() {
  const std::string source = read_source("cli/options.cpp");
  std::vector<std::string> names;
  const std::regex call(R"re(matches\(\s*name\s*,\s*"([^"]+)")re");
  for (std::sregex_iterator it(source.begin(), source.end(), call), end; it != end; ++it) names.push_back((*it)[1]);
  // Every call site must have been understood, or an option could hide.
  size_t calls = 0;
  for (size_t at = source.find("matches(name,"); at != std::string::npos; at = source.find("matches(name,", at + 1))
    ++calls;
  EXPECT_EQ(names.size(), calls) << "a matches(name, ...) call the test cannot read";
  return names;
}

// True when `text` holds `word` not followed by another letter or digit (so
// that -f is not found inside -fix).
bool names_word(const std::string& text, const std::string& word) {
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t next = at + word.size();
    if (next == text.size() || !std::isalnum(static_cast<unsigned char>(text[next]))) return true;
  }
  return false;
}

// In roff source a hyphen is written \-.
std::string roff(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(Documentation, EveryOptionIsInTheExtendedHelpAndTheManualPage) {
  const std::vector<std::string> names = parser_option_names();
  // The reading works: well-known options are among the names.
  for (const char* known : {"o", "zw", "out", "log", "strip", "-"})
    EXPECT_NE(std::find(names.begin(), names.end(), known), names.end()) << known;

  const std::string help = cli_extended_options_text;
  const std::string manual = read_source("doc/tersify.1");
  ASSERT_FALSE(manual.empty()) << "no manual page";
  for (const std::string& name : names) {
    EXPECT_TRUE(names_word(help, "-" + name)) << "-" << name << " is not in the extended help";
    EXPECT_TRUE(names_word(manual, roff("-" + name))) << "-" << name << " is not in the manual page";
  }
}

TEST(Documentation, PipesAreInTheExtendedHelpAndTheManualPage) {
  const std::string help = cli_extended_options_text;
  EXPECT_NE(help.find("    -out -\t"), std::string::npos);
  EXPECT_NE(help.find("    -\t"), std::string::npos);
  const std::string manual = read_source("doc/tersify.1");
  EXPECT_NE(manual.find("\\-out \\-"), std::string::npos);
  EXPECT_NE(manual.find("standard input"), std::string::npos);
}

}  // namespace
