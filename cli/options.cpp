/*
 * Turns the argument vector into settings in one pass, then checks the combinations. run() hands
 * each option word to option_word(), which splits it into a lower-case name and an optional
 * attached value, then tries apply_switch() and apply_valued(). Used words become null, so what
 * remains in argv is the file list that the later checks read. File names given as option values
 * are kept as pointers into argv, which must outlive the options. Unset fields hold 0, null or -1,
 * and repeated options are judged by that.
 */
#include "cli/options.h"

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "cli/chunk_names.h"
#include "cli/console.h"

namespace {

// The cast is needed because passing a negative char to std::isspace is undefined.
bool is_space(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_blank(const char* text) {
  while (is_space(*text)) ++text;
  return *text == '\0';
}

enum class match { exact, prefix };

// True when `name` is `option`, or (prefix rule) a prefix of it at least
// `min_length` characters long.
bool matches(const std::string& name, const char* option, match kind, size_t min_length = 0) {
  if (kind == match::exact) return name == option;
  // With min_length 2, "fo" and "force" match "force", while "f" is too short and "forced" too
  // long.
  return name.size() >= min_length && name.size() <= std::strlen(option) &&
         std::strncmp(option, name.c_str(), name.size()) == 0;
}

// Reads an unsigned decimal number of at most `max` surrounded by optional
// white space. `multiplier_suffix` allows one of k, K, M, G after the digits.
bool parse_number(const char* text, bool multiplier_suffix, uint64_t* value, uint64_t max = UINT32_MAX) {
  const char* p = text;
  while (is_space(*p)) ++p;
  // At least one digit is required, so an empty text, a sign or a suffix alone fails.
  if (!is_digit(*p)) return false;
  uint64_t v = 0;
  bool too_large = false;
  for (; is_digit(*p); ++p) {
    const uint64_t digit = static_cast<uint64_t>(*p - '0');
    // Tests v * 10 + digit against max without computing it, so nothing overflows. For
    // "4294967296" and the default max, the last step compares 429496729 with (4294967295 - 6) /
    // 10 = 429496728 and fails. max must be at least 9, or max - digit could wrap.
    if (v > (max - digit) / 10) too_large = true;
    else v = v * 10 + digit;
  }
  if (multiplier_suffix) {
    uint64_t factor = 1;
    if (*p == 'k' || *p == 'K') factor = uint64_t(1) << 10;
    else if (*p == 'M') factor = uint64_t(1) << 20;
    else if (*p == 'G') factor = uint64_t(1) << 30;
    // With no known suffix p stays put, so another letter, a lower-case m included, fails the end
    // test below.
    if (factor != 1) ++p;
    // Dividing the limit avoids an overflow in the product: "4G" with the default max compares 4
    // with 4294967295 / 2^30 = 3 and is too large.
    if (v > max / factor) too_large = true;
    else v *= factor;
  }
  while (is_space(*p)) ++p;
  if (*p != '\0' || too_large) return false;
  *value = v;
  return true;
}

// A report file must not be mistaken for an image given on the command
// line (-report *.png would otherwise overwrite the first one).
bool has_report_suffix(const char* name) {
  const size_t length = std::strlen(name);
  const auto ends_with = [name, length](const char* suffix) {
    const size_t n = std::strlen(suffix);
    // At least one character must precede the suffix, so ".json" alone is refused.
    return length > n && strcasecmp(name + length - n, suffix) == 0;
  };
  return ends_with(".jsonl") || ends_with(".json");
}

// The state of one parse. strip and except gather names over repeated options and reach the
// settings only at the end of run(); stop, once set by "--", makes every later word a file name.
struct parser {
  cli_options& out;
  int file_count = 0;
  bool stop = false;
  cli_chunk_selection strip{}, except{};
  bool except_given = false;

  // A valued option that ends the command line arrives here with an empty value, which is why
  // blank values get their own message.
  [[noreturn]] void invalid(const char* option, const char* value) {
    if (all_blank(value)) cli_error("Missing argument for option %s", option);
    cli_error("Invalid argument for option %s: %s", option, value);
  }

  // A negative field means not given yet. Repeating the same value is accepted, as in "-o2 -o2",
  // but "-o2 -o3" is an error. max must fit in int32_t, since v is stored as one.
  void set_decimal(const char* option, const char* value, uint64_t max, int32_t* field, const char* repeated) {
    uint64_t v;
    if (!parse_number(value, false, &v) || v > max) invalid(option, value);
    if (*field >= 0 && *field != static_cast<int32_t>(v)) cli_error("%s", repeated);
    *field = static_cast<int32_t>(v);
  }

  // Repeated options add their sets together instead of conflicting. Bits outside mask are dropped
  // without a message; only a set with no bit inside it is refused.
  void add_range(const char* option, const char* value, trsf_rangeset mask, trsf_rangeset* field) {
    trsf_rangeset set;
    if (trsf_parse_rangeset(value, &set) != 0 || (set & mask) == 0) invalid(option, value);
    *field |= set & mask;
  }

  void set_window(const char* value) {
    uint64_t v;
    int bits = 0;
    if (parse_number(value, true, &v)) {
      // Only the powers of two from 256 to 32768 get a bit count: "32k" is 32768 = 1 << 15, so
      // bits becomes 15. Other numbers leave it at 0 and are refused below.
      for (int b = 8; b <= 15; ++b)
        if (v == (uint64_t(1) << b)) bits = b;
    }
    if (bits == 0) invalid("-zw", value);
    trsf_settings& s = out.settings;
    if (s.window_bits != 0 && s.window_bits != bits) cli_error("Multiple window sizes are not permitted");
    s.window_bits = bits;
  }

  void set_threads(const char* value) {
    uint64_t v;
    // 0 in the settings means that no count was given, so it cannot be accepted as a value.
    if (!parse_number(value, false, &v) || v < 1 || v > CLI_MAX_THREADS) invalid("-j", value);
    trsf_settings& s = out.settings;
    if (s.threads != 0 && s.threads != static_cast<int32_t>(v)) cli_error("Multiple thread counts are not permitted");
    s.threads = static_cast<int32_t>(v);
  }

  void set_memory(const char* value) {
    // Up to a petabyte: far beyond any machine, and no overflow when
    // sizes are added to it.
    uint64_t v;
    // The limit applies to the number after its suffix: "1G" is stored as 1073741824. As with the
    // threads, 0 is kept for not given.
    if (!parse_number(value, true, &v, uint64_t(1) << 50) || v == 0) invalid("-mem", value);
    trsf_settings& s = out.settings;
    if (s.memory_budget != 0 && s.memory_budget != v) cli_error("Multiple memory sizes are not permitted");
    s.memory_budget = v;
  }

  void set_iterations(const char* value) {
    uint64_t v;
    if (!parse_number(value, false, &v) || v < 1 || v > 1000000) invalid("-zi", value);
    trsf_settings& s = out.settings;
    if (s.zopfli_iterations != 0 && s.zopfli_iterations != static_cast<int32_t>(v))
      cli_error("Multiple zopfli iteration counts are not permitted");
    s.zopfli_iterations = static_cast<int32_t>(v);
  }

  // -strip and -except: lists of chunk names and groups, added to what
  // earlier uses named.
  void add_chunk_names(const char* option, const char* value, cli_chunk_selection* selection) {
    if (all_blank(value)) cli_error("Missing argument for option %s", option);
    std::string message;
    if (!cli_parse_chunk_names(value, option, selection, &message)) cli_error("%s", message.c_str());
  }

  // Unlike the numeric options, a repeat is an error even with the same value.
  void set_name(const char* option, const char* value, const char** field, const char* repeated) {
    if (*field != nullptr) cli_error("%s", repeated);
    if (value[0] == '\0') cli_error("Missing argument for option %s", option);
    *field = value;
  }

  // Options without argument. Returns false when the name is none of them.
  bool apply_switch(const std::string& name) {
    // The minimum lengths keep shared beginnings apart: "-si" fits both silent and simulate and is
    // refused, while "-sil" and "-sim" are clear. Check every name in both functions before adding
    // one or shortening a minimum. debug is exact, which leaves "-d" to -dir.
    trsf_settings& s = out.settings;
    if (matches(name, "-", match::exact)) stop = true;
    else if (matches(name, "?", match::exact)) out.show_extended_help = 1;
    else if (matches(name, "help", match::prefix, 1)) out.show_extended_help = 1;
    else if (matches(name, "backup", match::prefix, 1)) s.backup = 1;
    else if (matches(name, "keep", match::prefix, 1)) s.backup = 1;
    else if (matches(name, "clobber", match::prefix, 1)) s.clobber = 1;
    else if (matches(name, "debug", match::exact)) s.debug = 1;
    else if (matches(name, "fix", match::prefix, 2)) s.fix = 1;
    else if (matches(name, "force", match::prefix, 2)) s.force = 1;
    else if (matches(name, "full", match::prefix, 2)) s.full = 1;
    else if (matches(name, "nb", match::exact)) s.no_bit_depth_reduction = 1;
    else if (matches(name, "nc", match::exact)) s.no_color_type_reduction = 1;
    else if (matches(name, "np", match::exact)) s.no_palette_reduction = 1;
    else if (matches(name, "nx", match::exact))
      s.no_bit_depth_reduction = s.no_color_type_reduction = s.no_palette_reduction = 1;
    else if (matches(name, "nz", match::exact)) s.no_idat_recoding = 1;
    else if (matches(name, "preserve", match::prefix, 1)) s.preserve = 1;
    else if (matches(name, "quiet", match::prefix, 1)) s.quiet = 1;
    else if (matches(name, "silent", match::prefix, 3)) s.quiet = 1;
    else if (matches(name, "simulate", match::prefix, 3)) s.simulate = 1;
    else if (matches(name, "snip", match::prefix, 2)) s.snip = 1;
    else if (matches(name, "v", match::exact)) s.verbose = out.show_version = 1;
    else if (matches(name, "verbose", match::prefix, 4)) s.verbose = 1;
    else if (matches(name, "version", match::prefix, 4)) out.show_version = 1;
    else if (matches(name, "zopfli", match::prefix, 2)) s.zopfli = 1;
    else if (matches(name, "smallest", match::prefix, 2)) s.smallest = 1;
    else if (matches(name, "alpha", match::prefix, 2)) s.clean_alpha = 1;
    else if (matches(name, "recurse", match::prefix, 3)) s.recurse = 1;
    else if (matches(name, "symlinks", match::prefix, 2)) s.follow_symlinks = 1;
    else if (matches(name, "terse", match::prefix, 2)) out.terse = 1;
    else return false;
    return true;
  }

  // Options with an argument. Returns false when the name is none of them.
  bool apply_valued(const std::string& name, const char* value) {
    // The masks list the permitted bits: 0x03F is 0 to 5, 0x3FE is 1 to 9 and 0x00F is 0 to 3.
    trsf_settings& s = out.settings;
    if (matches(name, "o", match::exact))
      set_decimal("-o", value, 2147483647u, &s.optimization_level, "Multiple optimization levels are not permitted");
    else if (matches(name, "i", match::exact))
      set_decimal("-i", value, 1, &s.interlace, "Multiple interlace types are not permitted");
    else if (matches(name, "f", match::exact)) add_range("-f", value, 0x03F, &s.filters);
    else if (matches(name, "zc", match::exact)) add_range("-zc", value, 0x3FE, &s.compression_levels);
    else if (matches(name, "zm", match::exact)) add_range("-zm", value, 0x3FE, &s.memory_levels);
    else if (matches(name, "zs", match::exact)) add_range("-zs", value, 0x00F, &s.strategies);
    else if (matches(name, "zw", match::exact)) set_window(value);
    else if (matches(name, "strip", match::prefix, 2)) add_chunk_names("-strip", value, &strip);
    else if (matches(name, "out", match::prefix, 2))
      set_name("-out", value, &s.out_name, "Multiple output file names are not permitted");
    else if (matches(name, "dir", match::prefix, 1))
      set_name("-dir", value, &s.dir_name, "Multiple output dir names are not permitted");
    else if (matches(name, "log", match::prefix, 1))
      set_name("-log", value, &s.log_name, "Multiple log file names are not permitted");
    else if (matches(name, "j", match::exact)) set_threads(value);
    else if (matches(name, "mem", match::prefix, 1)) set_memory(value);
    else if (matches(name, "zi", match::exact)) set_iterations(value);
    else if (matches(name, "except", match::prefix, 2)) {
      add_chunk_names("-except", value, &except);
      except_given = true;
    } else if (matches(name, "report", match::prefix, 3))
      set_name("-report", value, &out.report_name, "Multiple report file names are not permitted");
    else return false;
    return true;
  }

  // A value may follow "=", follow white space within the same word, follow a short name directly
  // as digits, or be the next word of argv. In the last case that word is set to null so that
  // run() skips it.
  void option_word(char* word, int index, int argc, char** argv) {
    const char* p = word + 1;
    std::string name;
    const char* value = nullptr;  // the attached value, if any
    if (*p == '-') {
      while (*p == '-') ++p;
      // Two or more dashes and nothing else end the options. With a name behind them they count as
      // one, so "--help" is "-help".
      if (*p == '\0') name = "-";
    }
    if (name.empty()) {
      const char* end = p + 1;  // the first character is always taken
      while (*end != '\0' && *end != '=' && !is_space(*end)) ++end;
      name.assign(p, end);
      if (*end == '=') {
        // An "=" with nothing behind it gives an empty value, not a null one, so "-out=" is a
        // missing argument and does not take the next word.
        value = end + 1;
      } else if (*end != '\0') {
        const char* rest = end;
        while (is_space(*rest)) ++rest;
        if (*rest != '\0') value = rest;
      }
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      // Every option name is shorter than this, so the cut cannot turn a wrong name into a match.
      if (name.size() > 15) name.resize(15);
      // -o7, -f0,5, -j8, -zc1-9: the name ends before its first digit.
      const bool digits_rule =
          (name.size() >= 2 && (name[0] == 'f' || name[0] == 'i' || name[0] == 'o' || name[0] == 'j') &&
           is_digit(name[1])) ||
          (name.size() >= 3 && name[0] == 'z' && std::isalpha(static_cast<unsigned char>(name[1])) &&
           is_digit(name[2]));
      // The value is read from the word itself, since the name has been lower-cased and perhaps
      // shortened. "-zc1-9" becomes the name "zc" with the value "1-9", and "-j8" becomes "j" with
      // "8".
      if (digits_rule) {
        const size_t cut = name[0] == 'z' ? 2 : 1;
        name.resize(cut);
        value = p;
        while (!is_digit(*value)) ++value;
      }
    }

    // Switches are tried before the next word is touched, so in "-fix a.png" the file name stays a
    // file.
    if (apply_switch(name)) {
      if (value != nullptr) cli_error("No argument allowed for option: %s", word);
      return;
    }
    if (value == nullptr) {
      value = "";
      // The next word is taken even if it starts with a dash. This lets "-out -" work, but "-out
      // -fix" makes "-fix" the output name.
      if (index + 1 < argc && argv[index + 1] != nullptr) {
        value = argv[index + 1];
        argv[index + 1] = nullptr;
      }
    }
    if (!apply_valued(name, value)) cli_error("Unrecognized option: %s", word);
  }

  void run(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
      char* word = argv[i];
      if (word == nullptr) continue;  // taken as an option's argument
      // A lone "-" is no option: it is counted as a file and stands for standard input.
      if (!stop && word[0] == '-' && word[1] != '\0') {
        argv[i] = nullptr;
        option_word(word, i, argc, argv);
      } else {
        ++file_count;
      }
    }

    // The combinations are checked only now because options may come in any order: -zopfli may
    // follow the -zi that needs it.
    trsf_settings& s = out.settings;
    if (strip.all) s.strip_all = 1;
    s.strip_chunks = strip.chunks;
    s.strip_except = except_given ? 1 : 0;
    s.except_chunks = except.chunks;
    if (strip.animation && !s.snip)
      cli_error("The animation chunks acTL, fcTL and fdAT cannot be stripped; -snip keeps the first image only");
    if (s.out_name != nullptr && file_count > 1) cli_error("The option -out requires one input file");
    if (s.out_name != nullptr && s.dir_name != nullptr) cli_error("The options -out and -dir are mutually exclusive");
    // Standard input can be read once, and has no name to put in a directory.
    bool standard_input = false;
    // Only file names are left in argv here, so the "-" of "-out -" is not mistaken for standard
    // input.
    for (int i = 1; i < argc; ++i)
      if (argv[i] != nullptr && std::strcmp(argv[i], "-") == 0) standard_input = true;
    if (standard_input && file_count > 1) cli_error("Standard input (-) must be the only input file");
    if (standard_input && s.dir_name != nullptr)
      cli_error("The option -dir cannot be used with standard input (-); use -out");
    if (s.zopfli_iterations != 0 && !s.zopfli) cli_error("The option -zi requires -zopfli");
    if (s.follow_symlinks && !s.recurse) cli_error("The option -symlinks requires -recurse");
    // A walk yields any number of files, from directories whose layout -dir would flatten.
    if (s.recurse && s.out_name != nullptr) cli_error("The option -out cannot be used with -recurse");
    if (s.recurse && s.dir_name != nullptr) cli_error("The option -dir cannot be used with -recurse");
    if (out.report_name != nullptr && std::strcmp(out.report_name, "-") == 0 && s.out_name != nullptr &&
        std::strcmp(s.out_name, "-") == 0)
      cli_error("The options -out - and -report - cannot both write to standard output");
    if (out.report_name != nullptr && std::strcmp(out.report_name, "-") != 0 && !has_report_suffix(out.report_name))
      cli_error("To prevent accidental data corruption, the report file name must end with \".jsonl\" or \".json\"");
    if (s.log_name != nullptr) {
      const size_t length = std::strlen(s.log_name);
      // A name of four characters or fewer is compared whole, so ".log" alone passes here, unlike
      // a bare suffix for the report.
      const char* tail = length > 4 ? s.log_name + length - 4 : s.log_name;
      if (strcasecmp(tail, ".log") != 0)
        cli_error("To prevent accidental data corruption, the log file name must end with \".log\"");
    }
    // Help wins even when files are given. A version request decides the mode only without files:
    // "-v" alone shows the version, while "-v a.png" runs.
    if (out.show_extended_help) out.mode = CLI_MODE_HELP;
    else if (file_count == 0) out.mode = out.show_version ? CLI_MODE_VERSION : CLI_MODE_HELP;
    else out.mode = CLI_MODE_RUN;
  }
};

}  // namespace

void cli_parse_args(int argc, char** argv, cli_options* options) {
  *options = cli_options{};
  // These two start at -1 because 0 is a value the user can choose; set_decimal() relies on it.
  options->settings.interlace = -1;
  options->settings.optimization_level = -1;
  options->mode = CLI_MODE_RUN;
  parser{*options}.run(argc, argv);
}
