// Writing the output with image data compressed elsewhere: the held image's
// chunks go through the same writer and write callback as every other
// output, but the IDAT chunk carries a ready zlib stream instead of what
// libpng would compress.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

// Writes the held image with its metadata to `stream`, in the chunk order of
// trsf_write_output, with `idat` (a zlib stream of the image's filtered scan
// lines) as the one IDAT chunk. trsf_state().stats.best_idat_size must be
// idat.size(). Afterwards out_idat_size and out_file_size hold what was
// written (out_idat_size 2^31 after a failure). Throws the message of any
// failure.
void trsf_write_ready_idat(std::FILE* stream, const std::vector<uint8_t>& idat);
