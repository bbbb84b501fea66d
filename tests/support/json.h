// A small JSON reader for the tests: parses one value (RFC 8259), so that
// what the program writes is checked by a reader of its own.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct json_value {
  enum kind_t { null, boolean, number, string, array, object } kind = null;
  bool flag = false;
  double value = 0;
  std::string text;  // a string, decoded to UTF-8
  std::vector<json_value> items;
  std::map<std::string, json_value> members;

  // The member `key` of an object; a null value when there is none.
  const json_value& operator[](const std::string& key) const;
};

// Parses `text`, which must hold exactly one value (white space around it
// allowed). False, with `error` saying where, when it is not valid JSON.
bool parse_json(const std::string& text, json_value* out, std::string* error);
