// The lines of -report: one JSON object per file (JSON Lines).
#pragma once

#include <string>
#include <vector>

#include "engine/trsf.h"

// `bytes` as a JSON string, quotes included. Valid UTF-8 is copied as it
// is; the quote, the backslash and the control characters are escaped;
// every byte that is not part of valid UTF-8 (file names are bytes) is
// written as \u00XX with the byte's value, as if it were Latin-1.
std::string cli_json_string(const std::string& bytes);

// The report's line for one file, line break included:
// {"name":"a.png","output":"a.png","format":"PNG","input_size":1000,
//  "output_size":900,"status":"written","warnings":[],"error":null}
std::string cli_json_line(const trsf_file_report& report, const std::vector<std::string>& warnings);
