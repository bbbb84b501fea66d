// Chunk type predicates shared by the read tracking and the writer, and
// the rule that says which chunks -strip and -except remove.
#pragma once

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/trsf.h"

// A critical chunk (upper-case first letter) or tRNS.
bool trsf_is_core_chunk(const png_byte* chunk_type);
// acTL, fcTL or fdAT.
bool trsf_is_anim_chunk(const png_byte* chunk_type);
// Byte-for-byte comparison of a 4-byte chunk type with a name such as "IDAT".
bool trsf_chunk_is(const png_byte* chunk_type, const char* name);

// Whether -strip or -except removes the chunk. Never the chunks that show
// the pixels: the critical ones, tRNS, and the animation chunks (-snip, not
// -strip, drops an animation). -except keeps what it names even where
// -strip names it too. dSIG, which is never written, is not decided here.
bool trsf_strips_chunk(const trsf_settings& settings, const png_byte* chunk_type);

// Whether `list` names the chunk type.
bool trsf_chunk_listed(const trsf_chunk_list& list, const png_byte* chunk_type);

// How many chunks of one type were removed.
struct trsf_chunk_count {
  png_byte type[4];
  uint32_t count;
};

// Counts one more chunk of `chunk_type`; types keep the order in which
// they were first counted.
void trsf_count_chunk(std::vector<trsf_chunk_count>* counts, const png_byte* chunk_type);

// "tEXt (3), tIME": each type, with its count when above one.
std::string trsf_describe_counts(const std::vector<trsf_chunk_count>& counts);
