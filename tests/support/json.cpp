/*
 * Parses one JSON text by recursive descent into a tree of json_value, in a single pass without
 * backtracking. The first character of a value picks its kind, and arrays and objects recurse for
 * their contents. The parsing methods share one position and one error, and return false as soon
 * as something does not fit. The entry point then checks that nothing but white space follows the
 * value.
 */
#include "support/json.h"

#include <cstdlib>
#include <cstring>

namespace {

struct reader {
  const std::string& text;
  size_t at = 0;
  std::string error;

  // Keeps the first message, which is the most precise: a bad hex digit in a low surrogate fails
  // in hex4 and again in string, and the second call changes nothing. It returns false so that
  // callers can return its result directly.
  bool fail(const std::string& why) {
    if (error.empty()) error = why + " at offset " + std::to_string(at);
    return false;
  }
  // The test for a zero byte is needed because strchr also finds the terminator of its list, which
  // would make a NUL in the text count as space.
  void skip_space() {
    while (at < text.size() && std::strchr(" \t\r\n", text[at]) != nullptr && text[at] != '\0') ++at;
  }
  bool literal(const char* word) {
    const size_t n = std::strlen(word);
    if (text.compare(at, n, word) != 0) return fail(std::string("expected ") + word);
    at += n;
    return true;
  }

  // Expects a code point that string has already checked, so no surrogates and nothing above
  // 0x10FFFF. For example, 0xE9 takes the two-byte form: 0xC0 | 3 and 0x80 | 0x29, that is C3 A9.
  static void put_utf8(std::string* out, unsigned code) {
    if (code < 0x80) {
      *out += static_cast<char>(code);
    } else if (code < 0x800) {
      *out += static_cast<char>(0xC0 | (code >> 6));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      *out += static_cast<char>(0xE0 | (code >> 12));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      *out += static_cast<char>(0xF0 | (code >> 18));
      *out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      *out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  bool hex4(unsigned* code) {
    // Checked once for all four digits, so the loop can read without testing the end.
    if (at + 4 > text.size()) return fail("short \\u escape");
    *code = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text[at++];
      unsigned digit;
      if (c >= '0' && c <= '9') digit = unsigned(c - '0');
      else if (c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
      else return fail("bad \\u escape");
      *code = *code * 16 + digit;
    }
    return true;
  }

  bool string(std::string* out) {
    if (at >= text.size() || text[at] != '"') return fail("expected a string");
    ++at;
    for (;;) {
      if (at >= text.size()) return fail("unterminated string");
      // Unsigned, so that bytes from 0x80 up are not negative and do not fall under the control
      // character test. They are copied as they are, without a check of their UTF-8.
      const unsigned char c = static_cast<unsigned char>(text[at++]);
      if (c == '"') return true;
      if (c < 0x20) return fail("raw control character in a string");
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (at >= text.size()) return fail("unterminated escape");
      const char e = text[at++];
      switch (e) {
        case '"': *out += '"'; break;
        case '\\': *out += '\\'; break;
        case '/': *out += '/'; break;
        case 'b': *out += '\b'; break;
        case 'f': *out += '\f'; break;
        case 'n': *out += '\n'; break;
        case 'r': *out += '\r'; break;
        case 't': *out += '\t'; break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(&code)) return false;
          if (code >= 0xD800 && code <= 0xDBFF) {
            unsigned low = 0;
            if (text.compare(at, 2, "\\u") != 0) return fail("lone surrogate");
            at += 2;
            if (!hex4(&low) || low < 0xDC00 || low > 0xDFFF) return fail("bad surrogate pair");
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
          } else if (code >= 0xDC00 && code <= 0xDFFF) {
            return fail("lone surrogate");
          }
          put_utf8(out, code);
          break;
        }
        default: return fail("bad escape");
      }
    }
  }

  // Walks the JSON grammar first because strtod accepts more, such as hexadecimal or a leading
  // plus. Only the matched characters are converted.
  bool number(double* out) {
    const size_t start = at;
    if (at < text.size() && text[at] == '-') ++at;
    if (at >= text.size() || !(text[at] >= '0' && text[at] <= '9')) return fail("bad number");
    // A leading zero stands alone: for 01 the number ends after the 0, and the caller rejects the
    // 1 that follows.
    if (text[at] == '0') ++at;
    else
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    if (at < text.size() && text[at] == '.') {
      ++at;
      if (at >= text.size() || !(text[at] >= '0' && text[at] <= '9')) return fail("bad fraction");
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
      ++at;
      if (at < text.size() && (text[at] == '+' || text[at] == '-')) ++at;
      if (at >= text.size() || !(text[at] >= '0' && text[at] <= '9')) return fail("bad exponent");
      while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    }
    *out = std::strtod(text.substr(start, at - start).c_str(), nullptr);
    return true;
  }

  bool value(json_value* out, int depth) {
    // Bounds the recursion, and with it the stack use: 64 arrays around a number pass, 65 fail.
    if (depth > 64) return fail("nested too deeply");
    skip_space();
    if (at >= text.size()) return fail("expected a value");
    const char c = text[at];
    // Leaves the output untouched, so null relies on being given a freshly made value.
    if (c == 'n') return literal("null");
    if (c == 't' || c == 'f') {
      out->kind = json_value::boolean;
      out->flag = c == 't';
      return literal(c == 't' ? "true" : "false");
    }
    if (c == '"') {
      out->kind = json_value::string;
      return string(&out->text);
    }
    if (c == '[') {
      out->kind = json_value::array;
      ++at;
      skip_space();
      // An empty array is handled before the loop. After a comma the loop demands another value,
      // so [1,] is refused.
      if (at < text.size() && text[at] == ']') return ++at, true;
      for (;;) {
        // The element is added first and filled in place. The pointer stays valid because the
        // recursion grows only the element's own lists.
        out->items.emplace_back();
        if (!value(&out->items.back(), depth + 1)) return false;
        skip_space();
        if (at < text.size() && text[at] == ',') ++at;
        else if (at < text.size() && text[at] == ']') return ++at, true;
        else return fail("expected , or ]");
      }
    }
    if (c == '{') {
      out->kind = json_value::object;
      ++at;
      skip_space();
      if (at < text.size() && text[at] == '}') return ++at, true;
      for (;;) {
        skip_space();
        std::string key;
        if (!string(&key)) return false;
        // Tested before members[key] below creates the entry, which would otherwise hide the
        // repeat.
        if (out->members.count(key) != 0) return fail("duplicate key " + key);
        skip_space();
        if (at >= text.size() || text[at] != ':') return fail("expected :");
        ++at;
        if (!value(&out->members[key], depth + 1)) return false;
        skip_space();
        if (at < text.size() && text[at] == ',') ++at;
        else if (at < text.size() && text[at] == '}') return ++at, true;
        else return fail("expected , or }");
      }
    }
    // Whatever matched nothing above is tried as a number, so a stray character is reported as a
    // bad number.
    out->kind = json_value::number;
    return number(&out->value);
  }
};

}  // namespace

const json_value& json_value::operator[](const std::string& key) const {
  // One shared default value stands for every missing key, so lookups can be chained through
  // absent members without a check and without inserting anything.
  static const json_value none;
  const auto found = members.find(key);
  return found != members.end() ? found->second : none;
}

bool parse_json(const std::string& text, json_value* out, std::string* error) {
  *out = json_value{};
  reader r{text, 0, {}};
  bool ok = r.value(out, 0);
  if (ok) {
    r.skip_space();
    if (r.at != text.size()) ok = r.fail("text after the value");
  }
  // The error string is written only on failure, when the output may hold the part parsed so far.
  if (!ok) *error = r.error;
  return ok;
}
