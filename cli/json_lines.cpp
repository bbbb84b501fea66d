/*
 * Builds the report's text by hand, one object per call. Names, warnings and errors pass through
 * cli_json_string(), which copies what utf8_length() accepts and escapes other bytes one at a
 * time, so odd file names still give valid JSON. Line breaks inside strings are escaped, so the
 * only raw one ends the line.
 */
#include "cli/json_lines.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The length of the valid UTF-8 sequence at `p` (at most `left` bytes), or
// 0 when none starts there: no overlong forms, no surrogates, nothing
// beyond U+10FFFF.
size_t utf8_length(const unsigned char* p, size_t left) {
  const unsigned char c = p[0];
  size_t length;
  uint32_t min, code;
  // C0 and C1 could only begin overlong forms, and F5 and above would exceed U+10FFFF, so the
  // first byte already rules them out.
  if (c >= 0xC2 && c <= 0xDF) length = 2, min = 0x80, code = c & 0x1Fu;
  else if (c >= 0xE0 && c <= 0xEF) length = 3, min = 0x800, code = c & 0x0Fu;
  else if (c >= 0xF0 && c <= 0xF4) length = 4, min = 0x10000, code = c & 0x07u;
  else return 0;
  // Checked before the loop, which would otherwise read past the buffer on a sequence that is cut
  // off.
  if (left < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3Fu);
  }
  // E0 80 80 gives code 0, below min; ED A0 80 gives 0xD800, a surrogate; F4 90 80 80 gives
  // 0x110000, past the last code point.
  if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

void append_escape(std::string* out, unsigned char byte) {
  // Holds six characters and the null.
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(byte));
  *out += escape;
}

std::string json_or_null(const char* text) { return text != nullptr ? cli_json_string(text) : "null"; }

const char* status_name(trsf_file_report::status_t status) {
  switch (status) {
    case trsf_file_report::written: return "written";
    case trsf_file_report::kept: return "kept";
    case trsf_file_report::simulated: return "simulated";
    case trsf_file_report::failed: break;
  }
  return "failed";
}

}  // namespace

std::string cli_json_string(const std::string& bytes) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t size = bytes.size();
  for (size_t i = 0; i < size;) {
    const unsigned char c = p[i];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F) {
      append_escape(&out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      const size_t length = utf8_length(p + i, size - i);
      if (length == 0) {
        // Only this one byte is consumed, so a valid sequence right after it is still found.
        append_escape(&out, c);
      } else {
        out.append(bytes, i, length);
        i += length;
        continue;
      }
    }
    ++i;
  }
  out += '"';
  return out;
}

std::string cli_json_line(const trsf_file_report& report, const std::vector<std::string>& warnings) {
  const bool failed = report.status == trsf_file_report::failed;
  std::string line = "{\"name\":" + cli_json_string(report.name);
  line += ",\"output\":" + json_or_null(report.output_name);
  line += ",\"format\":" + json_or_null(report.format);
  // A null format makes the input size null, while the output size depends on the status.
  line += ",\"input_size\":" + (report.format != nullptr ? std::to_string(report.input_size) : std::string("null"));
  line += ",\"output_size\":" + (failed ? std::string("null") : std::to_string(report.output_size));
  line += ",\"status\":\"" + std::string(status_name(report.status)) + "\"";
  line += ",\"warnings\":[";
  for (size_t i = 0; i < warnings.size(); ++i) line += (i > 0 ? "," : "") + cli_json_string(warnings[i]);
  line += "],\"error\":" + json_or_null(report.error) + "}\n";
  return line;
}
