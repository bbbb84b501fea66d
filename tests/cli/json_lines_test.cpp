/*
 * Checks the JSON text written for strings and for whole file reports. The string table pairs raw
 * bytes with the expected literal, and a parser reads that literal too, so a mistake in the table
 * cannot pass as valid JSON. The report test compares complete lines, which fixes the key order,
 * the nulls and the closing line feed.
 */
#include "cli/json_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/json.h"

namespace {

TEST(JsonLines, StringsAreEscapedAndNonUtf8BytesWrittenAsLatin1) {
  const struct {
    std::string bytes, json;
  } cases[] = {
      {"plain.png", "\"plain.png\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nbreak\ttab\rreturn", "\"line\\nbreak\\ttab\\rreturn\""},
      {std::string("\x01\x1f\x7f", 3), "\"\\u0001\\u001f\\u007f\""},
      {std::string("nul\0byte", 8), "\"nul\\u0000byte\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xbc", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xbc\""},  // valid UTF-8
      {"caf\xe9", "\"caf\\u00e9\""},                                                                   // a Latin-1 byte
      {"\xc3", "\"\\u00c3\""},                                   // a sequence cut short
      {"\xc0\xaf", "\"\\u00c0\\u00af\""},                        // an overlong form
      {"\xed\xa0\x80", "\"\\u00ed\\u00a0\\u0080\""},             // a surrogate
      {"\xf4\x90\x80\x80", "\"\\u00f4\\u0090\\u0080\\u0080\""},  // beyond U+10FFFF
      {"\x80x", "\"\\u0080x\""},                                 // a lone continuation byte
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cli_json_string(c.bytes), c.json);
    json_value parsed;
    std::string error;
    EXPECT_TRUE(parse_json(c.json, &parsed, &error)) << error << " in " << c.json;
  }
}

// The first report sets just status, name and error: its missing names and sizes become null, but
// warnings stays an empty array.
TEST(JsonLines, ALineHoldsEveryFieldAndNullWhereNothingIsKnown) {
  trsf_file_report failed{};
  failed.status = trsf_file_report::failed;
  failed.name = "gone.png";
  failed.error = "Can't open the input file";
  EXPECT_EQ(cli_json_line(failed, {}),
            "{\"name\":\"gone.png\",\"output\":null,\"format\":null,\"input_size\":null,\"output_size\":null,"
            "\"status\":\"failed\",\"warnings\":[],\"error\":\"Can't open the input file\"}\n");

  trsf_file_report simulated{};
  simulated.status = trsf_file_report::simulated;
  simulated.name = "a.bmp";
  simulated.output_name = "a.png";
  simulated.format = "BMP";
  simulated.input_size = 1000;
  simulated.output_size = 300;
  EXPECT_EQ(cli_json_line(simulated, {"one", "two \"2\""}),
            "{\"name\":\"a.bmp\",\"output\":\"a.png\",\"format\":\"BMP\",\"input_size\":1000,\"output_size\":300,"
            "\"status\":\"simulated\",\"warnings\":[\"one\",\"two \\\"2\\\"\"],\"error\":null}\n");
}

}  // namespace
