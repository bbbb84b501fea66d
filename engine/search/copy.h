// The chunk copy: writes the input's PNG datastream again chunk by chunk,
// without encoding the image data anew. On the thread that runs the file.
#pragma once

#include <cstdio>

struct trsf_file;

// Copies the datastream of `input_name` (from the datastream offset
// recorded in file.stats) into `output`: the signature, then every chunk the writer allows,
// each with a fresh CRC and all IDAT chunks joined into one.
void trsf_copy_file(trsf_file& file, std::FILE* output, const char* input_name);
