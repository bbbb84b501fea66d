// The chunk copy: writes the input's PNG datastream again chunk by chunk,
// without encoding the image data anew. On the thread that runs the file.
#pragma once

#include "engine/input.h"
#include "engine/output/sink.h"

struct trsf_file;

// Copies the datastream of `input` (from the datastream offset recorded in
// file.stats) into `output`: the signature, then every chunk the writer
// allows, each with a fresh CRC and all IDAT chunks joined into one.
void trsf_copy_file(trsf_file& file, trsf_sink* output, const trsf_input& input);
