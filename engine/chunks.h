// Chunk type predicates shared by the read tracking and the writer.
#pragma once

#include <png.h>

// A critical chunk (upper-case first letter) or tRNS.
bool trsf_is_core_chunk(const png_byte* chunk_type);
// acTL, fcTL or fdAT.
bool trsf_is_anim_chunk(const png_byte* chunk_type);
// Byte-for-byte comparison of a 4-byte chunk type with a name such as "IDAT".
bool trsf_chunk_is(const png_byte* chunk_type, const char* name);
