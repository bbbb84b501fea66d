// The rules of the PNG format for chunks that the engine carries without
// decoding them: which critical chunks a decoder may meet, and what the
// standard ancillary chunks may hold, where they may stand and how many of
// each a datastream may have. libpng checks the chunks it decodes itself
// (PLTE, tRNS, bKGD, hIST, sBIT); every other ancillary chunk reaches the
// engine as a raw chunk and is checked here, so that a chunk that breaks
// the rules is never written out again under a fresh CRC.
//
// Threading: plain functions on the data they are given.
#pragma once

#include <png.h>

#include <vector>

// Whether `chunk_type` is a critical chunk (four letters, the first one
// upper-case) that is none of IHDR, PLTE, IDAT and IEND. Such a chunk may
// change how the image is to be read, so a file holding one cannot be
// decoded safely, with or without repairs.
bool trsf_unknown_critical_chunk(const png_byte* chunk_type);

// Checks the raw chunks of one datastream, given in file order with their
// place (libpng's location: PNG_HAVE_IHDR, PNG_HAVE_PLTE, PNG_AFTER_IDAT).
// Chunks marked in `skip` (already known to be damaged) are neither checked
// nor counted. Returns, for each chunk, why it breaks the rules ("out of
// place", "duplicate", "invalid month"...), or null when it keeps them or
// is not a standard chunk.
std::vector<const char*> trsf_chunk_rule_breaks(const png_unknown_chunk* chunks, int count,
                                                const std::vector<bool>& skip);
