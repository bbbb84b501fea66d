/*
 * Turns a comma-separated option value into a set of chunk types and flags. Each word is trimmed
 * and then taken as "all", a group or a single chunk type, and the first bad word ends the parse
 * with a usage message. Groups and single types enter the list through one helper that drops
 * duplicates and keeps to its capacity. Names accepted before a failure stay in the selection.
 */
#include "cli/chunk_names.h"

#include <strings.h>

#include <cctype>
#include <cstring>

#include "engine/chunks.h"

namespace {

struct chunk_group {
  const char* name;
  const char* chunks;  // four-letter types separated by spaces
};

// Kept in step with the extended help (cli/texts.cpp) and the manual page.
const chunk_group groups[] = {
    {"text", "tEXt zTXt iTXt"},
    {"time", "tIME"},
    {"exif", "eXIf"},
    {"colour", "iCCP sRGB gAMA cHRM cICP"},
    {"color", "iCCP sRGB gAMA cHRM cICP"},
    {"physical", "pHYs sCAL oFFs"},
};

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A chunk type the format allows: four letters, the third upper-case (its
// reserved bit clear).
bool is_chunk_type(const std::string& word) {
  return word.size() == 4 && is_letter(word[0]) && is_letter(word[1]) && word[2] >= 'A' && word[2] <= 'Z' &&
         is_letter(word[3]);
}

// Returns false only when a new type finds the list full; a type already listed succeeds even
// then. Exactly four bytes are copied, so `type` may point into a group's space-separated string.
bool add(trsf_chunk_list* list, const char* type) {
  if (trsf_chunk_listed(*list, reinterpret_cast<const png_byte*>(type))) return true;
  if (list->count >= TRSF_CHUNK_LIST_MAX) return false;
  std::memcpy(list->names[list->count++], type, 4);
  return true;
}

std::string trimmed(const char* begin, const char* end) {
  while (begin < end && std::isspace(static_cast<unsigned char>(*begin))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(end[-1]))) --end;
  return std::string(begin, end);
}

}  // namespace

bool cli_parse_chunk_names(const char* text, const char* option, cli_chunk_selection* selection, std::string* message) {
  const std::string too_many = std::string("Too many chunk names for option ") + option;
  const char* p = text;
  for (;;) {
    const char* end = std::strchr(p, ',');
    if (end == nullptr) end = p + std::strlen(p);
    const std::string word = trimmed(p, end);
    // Catches an empty argument, a doubled comma and a trailing one: "tEXt," leaves an empty
    // second word.
    if (word.empty()) {
      *message = std::string("Invalid argument for option ") + option + ": " + text;
      return false;
    }
    // A group's name in any case, unless the word is exactly the type of a
    // chunk of a group: "tEXt" is the one chunk, "TEXT" and "text" the group.
    const chunk_group* group = nullptr;
    bool grouped_type = false;
    for (const chunk_group& g : groups) {
      if (strcasecmp(word.c_str(), g.name) == 0) group = &g;
      // Steps over a type and its space, or over the type alone at the end: "tEXt zTXt iTXt" is
      // visited at offsets 0, 5 and 10, then stops on the terminator at 14.
      for (const char* type = g.chunks; *type != '\0'; type += type[4] == ' ' ? 5 : 4)
        grouped_type = grouped_type || (word.size() == 4 && std::memcmp(type, word.data(), 4) == 0);
    }
    if (grouped_type) group = nullptr;
    // Matched in lower case only. With -except the word falls through to the error below, being
    // neither a group nor four letters long.
    if (word == "all" && std::strcmp(option, "-strip") == 0) {
      selection->all = true;
    } else if (group != nullptr) {
      for (const char* type = group->chunks; *type != '\0'; type += type[4] == ' ' ? 5 : 4)
        if (!add(&selection->chunks, type)) {
          *message = too_many;
          return false;
        }
    } else if (is_chunk_type(word)) {
      const png_byte* type = reinterpret_cast<const png_byte*>(word.data());
      const bool strip = std::strcmp(option, "-strip") == 0;
      // Only -strip refuses these chunks; -except may name them.
      if (strip && trsf_is_core_chunk(type)) {
        *message = "The chunk " + word + " is needed to show the image and cannot be stripped";
        return false;
      }
      // The flag comes in addition to the list entry, which is still added below.
      if (trsf_is_anim_chunk(type)) selection->animation = true;
      if (!add(&selection->chunks, word.c_str())) {
        *message = too_many;
        return false;
      }
    } else {
      *message = std::string("Invalid argument for option ") + option + ": " + word;
      return false;
    }
    if (*end == '\0') return true;
    p = end + 1;
  }
}
