/*
 * Runs the command-line parser over tables of word lists. Accepted lists go through parse(), which
 * builds an argument vector, calls the parser and gathers the slots it did not set to null as file
 * names; a check then inspects the result. Refused lists make the parser end the process, so they
 * run in a child whose exit code and error text are matched. The words live in storage shared by
 * the calls to parse(), so a result has to be examined before the next call.
 */
#include "cli/options.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Parses `words` (after the program name) and returns the options and the
// slots left over as file names.
struct parsed {
  // parse() puts nothing in here before the call, so the checks of default values look at the
  // state after parsing.
  cli_options options;
  // Kept in command-line order. A lone "-" and words after "--" count as names too.
  std::vector<std::string> files;
};

parsed parse(const std::vector<std::string>& words) {
  // Static, so that pointers into the words, which the options may hold for names such as dir_name
  // or log_name, stay valid after parse() returns. The next call replaces the words and ends that
  // validity.
  static std::vector<std::string> storage;
  storage = words;
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("tersify"));
  // The pointers are taken after the whole list has been copied, since a later change to the
  // vector or its strings could move the text. They are writable, as in a real argv.
  for (std::string& w : storage) argv.push_back(w.data());
  parsed result;
  cli_parse_args(static_cast<int>(argv.size()), argv.data(), &result.options);
  // Slot 0 is the program name and is skipped. A null slot was used up by the parser: for -j 3 f,
  // slots 1 and 2 are null and the one name left is f.
  for (size_t i = 1; i < argv.size(); ++i)
    if (argv[i] != nullptr) result.files.push_back(argv[i]);
  return result;
}

// The check is a predicate over the whole result, so one row can test several fields together with
// the file names. It reports just true or false, which is why the loop adds the words as a trace.
struct accepted_case {
  std::vector<std::string> words;
  std::function<bool(const parsed&)> check;
};

// The rows show which spellings are equal. Letter case in option names is ignored, one or two
// hyphens work, and a value may be attached, follow "=" or be the next word. Names may be
// shortened as long as they stay distinct: -sil, -sim, -sn and -sm work, while -s and -si are in
// the refused table. Repeating an option with the same number is accepted, as with -o7 -o7.
TEST(Options, AcceptedForms) {
  // The inner lambda captures n by value, because it is stored in the table and called after
  // level() has returned.
  auto level = [](int n) { return [n](const parsed& p) { return p.options.settings.optimization_level == n; }; };
  // Sizes accept suffixes: -zw 32k is 32 * 1024 = 32768 = 2^15, stored as 15 window bits, and -mem
  // 2G is 2 << 30 bytes. Lists become bit masks, with bit n for value n: -f0,5 is 0x01 + 0x20 =
  // 0x21. Repeated lists add up, so 0-3 and then 5- give 0x0F + 0x20 = 0x2F, an open range ending
  // at the highest filter, 5.
  const accepted_case cases[] = {
      {{"-O7", "f"}, level(7)},
      {{"-o7", "f"}, level(7)},
      {{"-o=7", "f"}, level(7)},
      {{"--o7", "f"}, level(7)},
      {{"-o", "7", "f"}, level(7)},
      {{"-o", "99", "f"}, level(99)},
      {{"-o", " 12 ", "f"}, level(12)},
      {{"-o", "2147483647", "f"}, level(2147483647)},
      {{"-o7", "-o7", "f"}, level(7)},
      {{"-o 3", "f"}, level(3)},  // a value after white space inside the word
      {{"f"},
       [](const parsed& p) {
         // Nothing was asked for, so the fields hold their unset marks. Interlace needs -1 because
         // 0 is a real choice (-i 0), whereas 0 can mark an unset window, as a deflate window has
         // 8 to 15 bits.
         const trsf_settings& s = p.options.settings;
         return s.optimization_level == -1 && s.interlace == -1 && s.window_bits == 0 && !s.backup;
       }},
      {{"-i1", "f"}, [](const parsed& p) { return p.options.settings.interlace == 1; }},
      {{"f"}, [](const parsed& p) { return p.options.settings.threads == 0; }},
      {{"-j8", "f"}, [](const parsed& p) { return p.options.settings.threads == 8 && p.files.size() == 1; }},
      {{"-j", "3", "f"}, [](const parsed& p) { return p.options.settings.threads == 3 && p.files.size() == 1; }},
      {{"-J=256", "-j256", "f"}, [](const parsed& p) { return p.options.settings.threads == 256; }},
      {{"-i", "0", "f"}, [](const parsed& p) { return p.options.settings.interlace == 0; }},
      {{"-d", "x", "f"}, [](const parsed& p) { return std::strcmp(p.options.settings.dir_name, "x") == 0; }},
      {{"-sil", "f"}, [](const parsed& p) { return p.options.settings.quiet == 1; }},
      {{"-q", "f"}, [](const parsed& p) { return p.options.settings.quiet == 1; }},
      {{"-sn", "f"}, [](const parsed& p) { return p.options.settings.snip == 1; }},
      {{"-sim", "f"}, [](const parsed& p) { return p.options.settings.simulate == 1; }},
      {{"-sm", "f"}, [](const parsed& p) { return p.options.settings.smallest == 1 && !p.options.settings.simulate; }},
      {{"-SMALLEST", "f"}, [](const parsed& p) { return p.options.settings.smallest == 1; }},
      {{"-st", "all", "f"}, [](const parsed& p) { return p.options.settings.strip_all == 1; }},
      {{"-strip=all", "f"}, [](const parsed& p) { return p.options.settings.strip_all == 1; }},
      {{"-k", "-b", "-c", "-p", "f"},
       [](const parsed& p) {
         const trsf_settings& s = p.options.settings;
         return s.backup && s.clobber && s.preserve;
       }},
      {{"-fi", "-fo", "-fu", "-debug", "f"},
       [](const parsed& p) {
         // Since -f by itself takes a filter list, these flags need a second letter to be told
         // from it.
         const trsf_settings& s = p.options.settings;
         return s.fix && s.force && s.full && s.debug;
       }},
      {{"-nx", "-nz", "f"},
       [](const parsed& p) {
         // Two words set four fields, so a single switch can stand for several.
         const trsf_settings& s = p.options.settings;
         return s.no_bit_depth_reduction && s.no_color_type_reduction && s.no_palette_reduction && s.no_idat_recoding;
       }},
      {{"-nb", "f"},
       [](const parsed& p) {
         // The other two reductions must stay allowed; a switch for one of them must not act as
         // the group does.
         const trsf_settings& s = p.options.settings;
         return s.no_bit_depth_reduction && !s.no_color_type_reduction && !s.no_palette_reduction;
       }},
      {{"-verb", "f"}, [](const parsed& p) { return p.options.settings.verbose && !p.options.show_version; }},
      {{"-v", "f"}, [](const parsed& p) { return p.options.settings.verbose && p.options.show_version; }},
      {{"-vers"},
       [](const parsed& p) {
         // -v turns on both verbose and version, but the longer names part at their fourth letter:
         // -verb sets just verbose and -vers just version. The shorter -ve and -ver fit both and
         // are refused. With no input file, the version request also decides the mode.
         return p.options.show_version && !p.options.settings.verbose && p.options.mode == CLI_MODE_VERSION;
       }},
      {{"-h"}, [](const parsed& p) { return p.options.show_extended_help && p.options.mode == CLI_MODE_HELP; }},
      {{"-he", "f"}, [](const parsed& p) { return p.options.mode == CLI_MODE_HELP; }},
      {{"-HELP"}, [](const parsed& p) { return p.options.show_extended_help == 1; }},
      {{"-?"}, [](const parsed& p) { return p.options.show_extended_help == 1; }},
      {{}, [](const parsed& p) { return p.options.mode == CLI_MODE_HELP && !p.options.show_extended_help; }},
      {{"-out", "a.png"}, [](const parsed& p) { return p.options.mode == CLI_MODE_HELP; }},
      {{"-zw", "32k", "f"}, [](const parsed& p) { return p.options.settings.window_bits == 15; }},
      {{"-zw32K", "f"}, [](const parsed& p) { return p.options.settings.window_bits == 15; }},
      {{"-zw", "32768", "f"}, [](const parsed& p) { return p.options.settings.window_bits == 15; }},
      {{"-zw", "256", "-zw=256", "f"}, [](const parsed& p) { return p.options.settings.window_bits == 8; }},
      {{"-mem", "2G", "f"}, [](const parsed& p) { return p.options.settings.memory_budget == (uint64_t(2) << 30); }},
      {{"-m=8G", "f"}, [](const parsed& p) { return p.options.settings.memory_budget == (uint64_t(8) << 30); }},
      {{"-mem", "1000", "-mem", "1000", "f"}, [](const parsed& p) { return p.options.settings.memory_budget == 1000; }},
      {{"-MEM", "512k", "f"}, [](const parsed& p) { return p.options.settings.memory_budget == 512u * 1024; }},
      {{"f"}, [](const parsed& p) { return p.options.settings.memory_budget == 0; }},
      {{"-f0,5", "f"}, [](const parsed& p) { return p.options.settings.filters == 0x21u; }},
      {{"-f", "0-3", "-f", "5-", "f"}, [](const parsed& p) { return p.options.settings.filters == 0x2Fu; }},
      {{"-zc0-9", "f"}, [](const parsed& p) { return p.options.settings.compression_levels == 0x3FEu; }},
      {{"-zc1-9", "-zm8-9", "-zs0-", "f"},
       [](const parsed& p) {
         // -zc1-9 sets bits 1 to 9, 0x3FE; -zm8-9 sets bits 8 and 9, 0x100 + 0x200 = 0x300; the
         // open -zs0- runs up to strategy 3, giving 0xF. Level 0 never gets a bit: -zc0-9 yields
         // the same 0x3FE, and -zc0 by itself is refused.
         const trsf_settings& s = p.options.settings;
         return s.compression_levels == 0x3FEu && s.memory_levels == 0x300u && s.strategies == 0xFu;
       }},
      {{"-force", "name.png"}, [](const parsed& p) { return p.options.settings.force && p.files.size() == 1; }},
      {{"--", "-x.png"}, [](const parsed& p) { return p.files == std::vector<std::string>{"-x.png"}; }},
      {{"---", "-o7"}, [](const parsed& p) { return p.files == std::vector<std::string>{"-o7"}; }},
      {{"-"},
       [](const parsed& p) { return p.files == std::vector<std::string>{"-"} && p.options.mode == CLI_MODE_RUN; }},
      {{""}, [](const parsed& p) { return p.options.mode == CLI_MODE_RUN; }},
      {{"-log", "run.LOG", "f"},
       [](const parsed& p) { return std::strcmp(p.options.settings.log_name, "run.LOG") == 0; }},
      {{"-log", "-.log", "f"}, [](const parsed& p) { return std::strcmp(p.options.settings.log_name, "-.log") == 0; }},
      {{"-zopfli", "f"},
       [](const parsed& p) { return p.options.settings.zopfli == 1 && p.options.settings.zopfli_iterations == 0; }},
      {{"-zo", "-zi", "40", "f"},
       [](const parsed& p) { return p.options.settings.zopfli == 1 && p.options.settings.zopfli_iterations == 40; }},
      {{"-ZI40", "-zi=40", "-zopf", "f"}, [](const parsed& p) { return p.options.settings.zopfli_iterations == 40; }},
      {{"-al", "f"}, [](const parsed& p) { return p.options.settings.clean_alpha == 1; }},
      {{"-ALPHA", "f"}, [](const parsed& p) { return p.options.settings.clean_alpha == 1 && p.files.size() == 1; }},
      {{"-sm", "-zo", "-st", "all", "f"}, [](const parsed& p) { return p.options.settings.clean_alpha == 0; }},
      {{"-rec", "d"},
       [](const parsed& p) { return p.options.settings.recurse == 1 && p.options.settings.follow_symlinks == 0; }},
      {{"-RECURSE", "-sy", "d"},
       [](const parsed& p) { return p.options.settings.recurse == 1 && p.options.settings.follow_symlinks == 1; }},
      {{"-symlinks", "-recurs", "d"}, [](const parsed& p) { return p.options.settings.follow_symlinks == 1; }},
      {{"-ou", "o.png", "in.png"},
       [](const parsed& p) {
         // The word after -ou is its value and must not be counted as an input. That is also why
         // -out a.png with nothing else ends in help mode: no input is left.
         return std::strcmp(p.options.settings.out_name, "o.png") == 0 && p.files == std::vector<std::string>{"in.png"};
       }},
  };
  for (const accepted_case& c : cases) {
    std::string trace;
    // The brackets make empty words and blanks inside a word visible in a failure message.
    for (const std::string& w : c.words) trace += "[" + w + "] ";
    SCOPED_TRACE(trace);
    // The result is checked within the same expression, before the next row's parse() overwrites
    // the words.
    EXPECT_TRUE(c.check(parse(c.words)));
  }
}

// The chunk types a -strip or -except list names, in order.
std::string listed(const trsf_chunk_list& list) {
  std::string names;
  // Exactly four characters are taken, the length of a PNG chunk type, so the stored name needs no
  // terminator. The space after each name explains the trailing space in the expected strings.
  for (int i = 0; i < list.count; ++i) names += std::string(list.names[i], 4) + " ";
  return names;
}

// An exact chunk type such as tEXt adds itself alone, while a group name in another spelling, such
// as TEXT, adds tEXt, zTXt and iTXt. A type already listed is not added again: after "exif,zTXt",
// the group text contributes just tEXt and iTXt, at the end. The word "all" sets a flag and adds
// no names, so "all,tIME" gives the flag plus one name.
TEST(Options, ChunkListsExpandGroupsOnce) {
  const struct {
    std::vector<std::string> words;
    std::string strip, except;
    bool all, except_given;
  } cases[] = {
      {{"-strip", "tEXt", "f"}, "tEXt ", "", false, false},
      {{"-strip", "TEXT, Time", "f"}, "tEXt zTXt iTXt tIME ", "", false, false},
      {{"-strip", "exif,zTXt", "-strip=text", "f"}, "eXIf zTXt tEXt iTXt ", "", false, false},
      {{"-strip", "colour,color", "f"}, "iCCP sRGB gAMA cHRM cICP ", "", false, false},
      {{"-strip", "physical,prVt", "f"}, "pHYs sCAL oFFs prVt ", "", false, false},
      {{"-strip", "all,tIME", "f"}, "tIME ", "", true, false},
      {{"-ex", "text", "-strip", "all", "f"}, "", "tEXt zTXt iTXt ", true, true},
      {{"-EXCEPT=IHDR,acTL", "f"}, "", "IHDR acTL ", false, true},
      {{"-snip", "-strip", "fdAT", "f"}, "fdAT ", "", false, false},
  };
  for (const auto& c : cases) {
    const parsed p = parse(c.words);
    const trsf_settings& s = p.options.settings;
    // The second word labels a failing row, so a row needs at least two words.
    EXPECT_EQ(listed(s.strip_chunks), c.strip) << c.words[1];
    EXPECT_EQ(listed(s.except_chunks), c.except) << c.words[1];
    EXPECT_EQ(s.strip_all == 1, c.all) << c.words[1];
    EXPECT_EQ(s.strip_except == 1, c.except_given) << c.words[1];
    // The list values must have been taken from the arguments, including "TEXT, Time", which is
    // one word despite its space.
    EXPECT_EQ(p.files, std::vector<std::string>{"f"});
  }
}

struct refused_case {
  std::vector<std::string> words;
  // A regular expression placed between anchors, not plain text: characters with a special meaning
  // need escaping, as in \\+3 and \\.log.
  const char* message;
};

// Carries no state; it exists so that every refused row becomes a test of its own, with its own
// name and result.
class OptionsRefused : public ::testing::TestWithParam<refused_case> {};

TEST_P(OptionsRefused, PrintsTheUsageErrorAndExitsWithOne) {
  const refused_case& c = GetParam();
  // The anchors make this the whole of standard error, so a second message or a usage text printed
  // beside the error would fail the test.
  const std::string expected = std::string("^\\*\\* Error: ") + c.message + "\n$";
  // The parser exits instead of returning, so parse() runs in a child process and the test program
  // goes on to the next row.
  EXPECT_EXIT(parse(c.words), ::testing::ExitedWithCode(1), expected);
}

// Several rows sit just past a limit. 2147483648 is one more than the largest level accepted
// above, -j takes 1 to 256, and 99999999999999999999 does not fit in 64 bits. 4294967296 is 2^32,
// which would turn into 0 if it were cut to 32 bits. The long -strip list has 17 + 16 = 33
// different names, so dropping repeats cannot shorten it. Conflicts between options are here too,
// and may name an option in full when it was given short: -sy is reported as -symlinks.
const refused_case refused_cases[] = {
    {{"-o"}, "Missing argument for option -o"},
    {{"-o", "-1", "f"}, "Invalid argument for option -o: -1"},
    {{"-o", "2147483648", "f"}, "Invalid argument for option -o: 2147483648"},
    {{"-o", "99999999999", "f"}, "Invalid argument for option -o: 99999999999"},
    {{"-o", "+3", "f"}, "Invalid argument for option -o: \\+3"},
    {{"-o", "3x", "f"}, "Invalid argument for option -o: 3x"},
    {{"-o", "  ", "f"}, "Missing argument for option -o"},
    {{"-o7", "-o5", "f"}, "Multiple optimization levels are not permitted"},
    {{"-i", "2", "f"}, "Invalid argument for option -i: 2"},
    {{"-i0", "-i1", "f"}, "Multiple interlace types are not permitted"},
    {{"-j0", "f"}, "Invalid argument for option -j: 0"},
    {{"-j", "257", "f"}, "Invalid argument for option -j: 257"},
    {{"-j", "two", "f"}, "Invalid argument for option -j: two"},
    {{"-j2", "-j4", "f"}, "Multiple thread counts are not permitted"},
    {{"-ve", "f"}, "Unrecognized option: -ve"},
    {{"-ver", "f"}, "Unrecognized option: -ver"},
    {{"-s", "f"}, "Unrecognized option: -s"},
    {{"-si", "f"}, "Unrecognized option: -si"},
    {{"-x", "f"}, "Unrecognized option: -x"},
    {{"-n", "f"}, "Unrecognized option: -n"},
    {{"-force=", "f"}, "No argument allowed for option: -force="},
    {{"-fix=1", "f"}, "No argument allowed for option: -fix=1"},
    {{"-zw", "32m", "f"}, "Invalid argument for option -zw: 32m"},
    {{"-zw", "100", "f"}, "Invalid argument for option -zw: 100"},
    {{"-zw", "4294967296", "f"}, "Invalid argument for option -zw: 4294967296"},
    {{"-zw", "4194304G", "f"}, "Invalid argument for option -zw: 4194304G"},
    {{"-zw256", "-zw512", "f"}, "Multiple window sizes are not permitted"},
    {{"-zw"}, "Missing argument for option -zw"},
    {{"-mem", "0", "f"}, "Invalid argument for option -mem: 0"},
    {{"-mem", "2g", "f"}, "Invalid argument for option -mem: 2g"},
    {{"-mem", "1048577G", "f"}, "Invalid argument for option -mem: 1048577G"},
    {{"-mem", "99999999999999999999", "f"}, "Invalid argument for option -mem: 99999999999999999999"},
    {{"-mem", "1G", "-mem", "2G", "f"}, "Multiple memory sizes are not permitted"},
    {{"-mem"}, "Missing argument for option -mem"},
    {{"-f", "0-5", "-f", "9", "f"}, "Invalid argument for option -f: 9"},
    {{"-zc0", "f"}, "Invalid argument for option -zc: 0"},
    {{"-zc10", "f"}, "Invalid argument for option -zc: 10"},
    {{"-zm", "a", "f"}, "Invalid argument for option -zm: a"},
    {{"-zs", "4", "f"}, "Invalid argument for option -zs: 4"},
    {{"-zs", "", "f"}, "Missing argument for option -zs"},
    {{"-strip", "ALL", "f"}, "Invalid argument for option -strip: ALL"},
    {{"-strip", "metadata", "f"}, "Invalid argument for option -strip: metadata"},
    {{"-strip", "text,foo", "f"}, "Invalid argument for option -strip: foo"},
    {{"-strip", "abcd", "f"}, "Invalid argument for option -strip: abcd"},  // third letter lower-case
    {{"-strip", "tEX1", "f"}, "Invalid argument for option -strip: tEX1"},
    {{"-strip", "text,,time", "f"}, "Invalid argument for option -strip: text,,time"},
    {{"-strip", "IDAT", "f"}, "The chunk IDAT is needed to show the image and cannot be stripped"},
    {{"-strip", "text,PLTE", "f"}, "The chunk PLTE is needed to show the image and cannot be stripped"},
    {{"-strip", "tRNS", "f"}, "The chunk tRNS is needed to show the image and cannot be stripped"},
    {{"-strip", "fcTL", "f"},
     "The animation chunks acTL, fcTL and fdAT cannot be stripped; -snip keeps the first image only"},
    {{"-except", "all", "f"}, "Invalid argument for option -except: all"},
    {{"-except", "", "f"}, "Missing argument for option -except"},
    {{"-e", "text", "f"}, "Unrecognized option: -e"},
    {{"-strip",
      "aaAa,abAa,acAa,adAa,aeAa,afAa,agAa,ahAa,aiAa,ajAa,akAa,alAa,amAa,anAa,aoAa,apAa,aqAa,"
      "arAa,asAa,atAa,auAa,avAa,awAa,axAa,ayAa,azAa,baAa,bbAa,bcAa,bdAa,beAa,bfAa,bgAa",
      "f"},
     "Too many chunk names for option -strip"},
    {{"-strip"}, "Missing argument for option -strip"},
    {{"-out"}, "Missing argument for option -out"},
    {{"-dir", "", "f"}, "Missing argument for option -dir"},
    {{"-log", "", "f"}, "Missing argument for option -log"},
    {{"-out", "a", "-out", "b", "f"}, "Multiple output file names are not permitted"},
    {{"-dir", "a", "-dir", "a", "f"}, "Multiple output dir names are not permitted"},
    {{"-log", "a.log", "-log", "b.log", "f"}, "Multiple log file names are not permitted"},
    {{"-out", "o.png", "a.png", "b.png"}, "The option -out requires one input file"},
    {{"-out", "o.png", "-dir", "d", "a.png"}, "The options -out and -dir are mutually exclusive"},
    {{"-log", "run.txt", "f"}, "To prevent accidental data corruption, the log file name must end with \"\\.log\""},
    {{"-log", "log", "f"}, "To prevent accidental data corruption, the log file name must end with \"\\.log\""},
    {{"-zopfli", "-zi", "0", "f"}, "Invalid argument for option -zi: 0"},
    {{"-zopfli", "-zi", "1000001", "f"}, "Invalid argument for option -zi: 1000001"},
    {{"-zopfli", "-zi", "many", "f"}, "Invalid argument for option -zi: many"},
    {{"-zopfli", "-zi"}, "Missing argument for option -zi"},
    {{"-zopfli", "-zi5", "-zi6", "f"}, "Multiple zopfli iteration counts are not permitted"},
    {{"-zi5", "f"}, "The option -zi requires -zopfli"},
    {{"-zopfli=1", "f"}, "No argument allowed for option: -zopfli=1"},
    {{"-zopflix", "f"}, "Unrecognized option: -zopflix"},
    {{"-z", "f"}, "Unrecognized option: -z"},
    {{"-a", "f"}, "Unrecognized option: -a"},
    {{"-alphas", "f"}, "Unrecognized option: -alphas"},
    {{"-alpha=1", "f"}, "No argument allowed for option: -alpha=1"},
    {{"-re", "d"}, "Unrecognized option: -re"},
    {{"-recursive", "d"}, "Unrecognized option: -recursive"},
    {{"-recurse=1", "d"}, "No argument allowed for option: -recurse=1"},
    {{"-sy", "d"}, "The option -symlinks requires -recurse"},
    {{"-recurse", "-out", "o.png", "d"}, "The option -out cannot be used with -recurse"},
    {{"-recurse", "-dir", "out", "d"}, "The option -dir cannot be used with -recurse"},
    // An unrecognized option takes the next word with it, but names only itself.
    {{"-bogus", "next.png"}, "Unrecognized option: -bogus"},
};

// GoogleTest accepts just letters, digits and underscores in a parameter name and requires names
// to be unique. Other characters therefore become underscores, and the row index keeps rows apart
// whose words then look alike. The second row, -o -1 f, has index 1 and becomes case1__o_1f.
// Inserting a row shifts the numbers of those after it, which matters to a test filter that uses
// them.
INSTANTIATE_TEST_SUITE_P(Table, OptionsRefused, ::testing::ValuesIn(refused_cases),
                         [](const ::testing::TestParamInfo<refused_case>& refused) {
                           std::string name;
                           // The cast is needed because isalnum is undefined for negative values,
                           // which a plain char can hold.
                           for (const std::string& w : refused.param.words)
                             for (char ch : w) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return "case" + std::to_string(refused.index) + "_" + name;
                         });

}  // namespace
