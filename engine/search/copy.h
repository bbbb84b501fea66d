// The chunk copy: writes the input's PNG datastream again chunk by chunk,
// without encoding the image data anew.
#pragma once

#include <cstdio>

// Copies the datastream of `input_name` (from the recorded datastream
// offset) into `output`: the signature, then every chunk the writer allows,
// each with a fresh CRC and all IDAT chunks joined into one.
void trsf_copy_file(std::FILE* output, const char* input_name);
