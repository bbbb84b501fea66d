// Image data compressed outside the trial search (zopfli's stream, or a
// strong filtering compressed with zlib under -smallest) replaces the
// search's result only when it is smaller: these say what it has to beat
// and make it the file's image data.
//
// Threading: on the thread that runs the file, like the search.
#pragma once

#include <cstdint>
#include <vector>

struct trsf_file;

// After trsf_select_params: the size a ready stream must stay under, zlib's
// new stream (measured now when the search ran no trial) or, when zlib
// could not beat the input, the input's image data less the PLTE and tRNS
// bytes the output would write. False when there is nothing to beat: no
// new stream may be written (the chunk size limit) or the input's data is
// no larger than those chunks.
bool trsf_ready_stream_bound(trsf_file& file, uint64_t* bound);

// Whether the search chose new image data (else the input's stays).
bool trsf_search_chose_new_data(const trsf_file& file);

// Makes `stream` (smaller than the bound) the image data the output
// writes: new_idat set, best_idat_size its size.
void trsf_take_ready_stream(trsf_file& file, const std::vector<uint8_t>& stream);
