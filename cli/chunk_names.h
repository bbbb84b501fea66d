// The chunk names and groups that -strip and -except take: four-letter
// chunk types (case-sensitive) and group names (case-insensitive), in a
// comma-separated list.
#pragma once

#include <string>

#include "engine/trsf.h"

// What a list names: its chunk types, groups expanded, each once.
struct cli_chunk_selection {
  trsf_chunk_list chunks{};
  bool all = false;        // the word "all"
  bool animation = false;  // an animation chunk (acTL, fcTL, fdAT) was named
};

// Adds the names of `text` to `selection`. On a problem returns false with
// `message` set to the whole usage error (`option` is "-strip" or "-except").
bool cli_parse_chunk_names(const char* text, const char* option, cli_chunk_selection* selection, std::string* message);
