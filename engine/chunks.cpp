#include "engine/chunks.h"

#include <cstring>

bool trsf_chunk_is(const png_byte* chunk_type, const char* name) { return std::memcmp(chunk_type, name, 4) == 0; }

bool trsf_is_core_chunk(const png_byte* chunk_type) {
  return (chunk_type[0] & 0x20) == 0 || trsf_chunk_is(chunk_type, "tRNS");
}

bool trsf_is_anim_chunk(const png_byte* chunk_type) {
  return trsf_chunk_is(chunk_type, "acTL") || trsf_chunk_is(chunk_type, "fcTL") || trsf_chunk_is(chunk_type, "fdAT");
}
