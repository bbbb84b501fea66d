// Every option the parser accepts is documented in the extended help and in
// the manual page. The option names are read from the parser's source, so
// an option added there without documentation fails here. Likewise every
// function, status and field of the library's header is in tersify(3), and
// the library's examples are the program the tests build.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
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
  const std::string readme = read_source("README.md");
  ASSERT_FALSE(manual.empty()) << "no manual page";
  ASSERT_FALSE(readme.empty()) << "no README";
  for (const std::string& name : names) {
    EXPECT_TRUE(names_word(help, "-" + name)) << "-" << name << " is not in the extended help";
    EXPECT_TRUE(names_word(manual, roff("-" + name))) << "-" << name << " is not in the manual page";
    EXPECT_TRUE(names_word(readme, "`-" + name)) << "-" << name << " is not in the README";
  }
}

// Every line of the help fits an 80-column terminal, its tabs expanded.
TEST(Documentation, HelpLinesFitEightyColumns) {
  for (const char* text : {cli_synopsis_text, cli_short_options_text, cli_extended_options_text, cli_examples_text,
                           cli_hint_text, cli_banner_text, cli_credits_text}) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      size_t column = 0;
      for (char c : line) column = c == '\t' ? (column / 8 + 1) * 8 : column + 1;
      EXPECT_LE(column, 80u) << line;
    }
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

// --- the library's documentation -----------------------------------------

// The text between `from` (after it) and the next `to`, or "" when absent.
std::string between(const std::string& text, const std::string& from, const std::string& to, size_t start = 0) {
  const size_t begin = text.find(from, start);
  if (begin == std::string::npos) return "";
  const size_t end = text.find(to, begin + from.size());
  if (end == std::string::npos) return "";
  return text.substr(begin + from.size(), end - begin - from.size());
}

// Roff source as it reads: the escapes the manual pages use in code.
std::string unroff(const std::string& text) {
  static const std::vector<std::pair<std::string, std::string>> escapes = {
      {"\\-", "-"}, {"\\e", "\\"}, {"\\(aq", "'"}, {"\\(ga", "`"}, {"\\(dq", "\""}, {"\\&", ""}};
  std::string out;
  for (size_t at = 0; at < text.size();) {
    bool replaced = false;
    for (const auto& [escape, plain] : escapes) {
      if (text.compare(at, escape.size(), escape) == 0) {
        out += plain;
        at += escape.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += text[at++];
  }
  return out;
}

// The names a C declaration list declares (fields of a struct body).
std::vector<std::string> declared_names(std::string body) {
  body = std::regex_replace(body, std::regex(R"(/\*[\s\S]*?\*/)"), " ");
  std::vector<std::string> names;
  std::stringstream declarations(body);
  std::string declaration;
  const std::regex pointer_to_function(R"(\(\s*\*\s*(\w+)\s*\))");
  const std::regex last_name(R"((\w+)\s*$)");
  while (std::getline(declarations, declaration, ';')) {
    std::smatch m;
    if (std::regex_search(declaration, m, pointer_to_function)) {
      names.push_back(m[1]);
      continue;
    }
    std::stringstream declarators(declaration);
    std::string declarator;
    while (std::getline(declarators, declarator, ','))
      if (std::regex_search(declarator, m, last_name)) names.push_back(m[1]);
  }
  return names;
}

TEST(Documentation, EveryPartOfTheLibraryHeaderIsInTheLibraryManualPage) {
  const std::string header = read_source("include/tersify.h");
  const std::string manual = read_source("doc/tersify.3");
  ASSERT_FALSE(header.empty()) << "no header";
  ASSERT_FALSE(manual.empty()) << "no manual page";

  std::vector<std::string> names;
  const std::regex function(R"(TERSIFY_API\s[^;(]*?\b(tersify_\w+)\s*\()");
  for (std::sregex_iterator it(header.begin(), header.end(), function), end; it != end; ++it) names.push_back((*it)[1]);
  EXPECT_EQ(names.size(), 7u) << "the functions the header declares were not all read";
  const std::regex status(R"(\b(TERSIFY_(OK|ERROR_\w+))\s*=)");
  for (std::sregex_iterator it(header.begin(), header.end(), status), end; it != end; ++it) names.push_back((*it)[1]);
  for (const char* record : {"tersify_options", "tersify_callbacks", "tersify_result"}) {
    const std::string body =
        between(header, std::string("typedef struct ") + record + " {", std::string("} ") + record + ";");
    const std::vector<std::string> fields = declared_names(body);
    EXPECT_GE(fields.size(), 3u) << "the fields of " << record << " were not read";
    names.insert(names.end(), fields.begin(), fields.end());
  }
  for (const char* known :
       {"tersify_optimize", "TERSIFY_ERROR_SIGNED", "no_idat_recoding", "progress", "height", "warnings"})
    EXPECT_NE(std::find(names.begin(), names.end(), known), names.end()) << known << " was not read";

  for (const std::string& name : names) EXPECT_TRUE(names_word(manual, name)) << name << " is not in tersify.3";
}

// The library guide's C example and the manual page's are the program the
// install tests build and run.
TEST(Documentation, TheLibraryExamplesAreTheTestedProgram) {
  const std::string program = read_source("tests/install/example.c");
  ASSERT_FALSE(program.empty()) << "no tests/install/example.c";
  const std::string guide = read_source("doc/library.md");
  ASSERT_FALSE(guide.empty()) << "no doc/library.md";
  EXPECT_EQ(between(guide, "```c\n", "```\n", 0), program);

  const std::string manual = read_source("doc/tersify.3");
  const size_t example = manual.find("\n.SH EXAMPLE\n");
  ASSERT_NE(example, std::string::npos) << "no EXAMPLE section in tersify.3";
  EXPECT_EQ(unroff(between(manual, ".EX\n", ".EE\n", example)), program);
}

}  // namespace
