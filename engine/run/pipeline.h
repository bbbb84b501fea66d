// Everything the engine does with one image held in memory: read, reduce,
// decide, search, the strong pass, and writing the output to a sink. Where
// the bytes come from and where the output goes is the caller's: the file
// layer (files/) names, writes and replaces files around these steps, and
// the public C API keeps everything in memory.
//
// Threading: each step runs on the thread that has the file record. A
// batch runs trsf_prepare_file and trsf_search_file of a later file on a
// worker.
#pragma once

#include "engine/input.h"
#include "engine/output/sink.h"

struct trsf_file;

// Reads `input` and decides what it needs. Throws a trsf_error when the
// file cannot go on.
void trsf_prepare_file(trsf_file& file, const trsf_input& input);

// Runs the trial search and selects the parameters (and the strong pass);
// touches nothing outside the record.
void trsf_search_file(trsf_file& file);

// The lines before the search: the input's IDAT, frame and file sizes.
void trsf_print_input_sizes(const trsf_file& file);

// Whether the output differs from the input (otherwise it is "already
// optimized"); known after the search.
bool trsf_needs_new_file(const trsf_file& file);

// Writes the output datastream to `sink`: the zopfli stream, the best
// trial's encoding, or a chunk copy of `input` when the image data is kept.
// Throws the message of a failure.
void trsf_write_file(trsf_file& file, const trsf_input& input, trsf_sink* sink);

// The lines after the output was written: its IDAT, frame and file sizes
// with their changes.
void trsf_print_output_sizes(const trsf_file& file);
