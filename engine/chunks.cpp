/*
 * Sorts PNG chunks by their 4-byte type, decides which ones stripping removes, and tallies the
 * removed ones for a message.
 */
#include "engine/chunks.h"

#include <cstring>

bool trsf_chunk_is(const png_byte* chunk_type, const char* name) { return std::memcmp(chunk_type, name, 4) == 0; }

bool trsf_is_core_chunk(const png_byte* chunk_type) {
  return (chunk_type[0] & 0x20) == 0 || trsf_chunk_is(chunk_type, "tRNS");
}

bool trsf_is_anim_chunk(const png_byte* chunk_type) {
  return trsf_chunk_is(chunk_type, "acTL") || trsf_chunk_is(chunk_type, "fcTL") || trsf_chunk_is(chunk_type, "fdAT");
}

bool trsf_chunk_listed(const trsf_chunk_list& list, const png_byte* chunk_type) {
  for (int i = 0; i < list.count && i < TRSF_CHUNK_LIST_MAX; ++i)
    if (std::memcmp(list.names[i], chunk_type, 4) == 0) return true;
  return false;
}

bool trsf_strips_chunk(const trsf_settings& settings, const png_byte* chunk_type) {
  if (trsf_is_core_chunk(chunk_type) || trsf_is_anim_chunk(chunk_type)) return false;
  if (settings.strip_except && trsf_chunk_listed(settings.except_chunks, chunk_type)) return false;
  // Types on the except list have already returned, so strip_except removes whatever gets here;
  // strip_chunks decides only when both flags are off.
  return settings.strip_all || settings.strip_except || trsf_chunk_listed(settings.strip_chunks, chunk_type);
}

void trsf_count_chunk(std::vector<trsf_chunk_count>* counts, const png_byte* chunk_type) {
  for (trsf_chunk_count& c : *counts)
    if (std::memcmp(c.type, chunk_type, 4) == 0) {
      ++c.count;
      return;
    }
  trsf_chunk_count added{};
  std::memcpy(added.type, chunk_type, 4);
  added.count = 1;
  counts->push_back(added);
}

std::string trsf_describe_counts(const std::vector<trsf_chunk_count>& counts) {
  std::string text;
  for (const trsf_chunk_count& c : counts) {
    if (!text.empty()) text += ", ";
    text.append(reinterpret_cast<const char*>(c.type), 4);
    // The type is appended as exactly 4 bytes because it has no terminating zero.
    if (c.count > 1) text += " (" + std::to_string(c.count) + ")";
  }
  return text;
}
