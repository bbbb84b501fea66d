// Files read from standard input or written to standard output. The file
// layer works on named files, so a piped file passes through a private
// scratch directory: standard input is saved there first, and an output bound for
// standard output is written there and then copied out. Messages show
// "(standard input)" and "(standard output)" instead of the scratch names.
//
// Threading: on the thread that drives the file layer; there is at most
// one piped file per run.
#pragma once

#include "files/optimize.h"

struct trsf_file;

// The lone "-" that names standard input as a file, or standard output
// after -out.
bool trsf_is_standard_stream(const char* name);

// True when `file_name` must go through trsf_optimize_piped: it is "-", or
// the -out setting is "-".
bool trsf_is_piped(const trsf_file_layer& layer, const char* file_name);

// Processes one piped file like trsf_optimize_file, whose outcome it
// returns. Standard input alone has no backup and no in-place rewrite:
// without -out its result goes to standard output. Standard output gets the
// new PNG, or, when the file fails, the input's bytes unchanged, so that a
// pipeline downstream always receives an image; the failure is reported
// and counted as usual. With -simulate nothing is written.
trsf_file_outcome trsf_optimize_piped(const trsf_file_layer& layer, const char* file_name);

// The name to print for a name `file` works on: "(standard input)" or
// "(standard output)" for the scratch files of a piped file, else `name`.
const char* trsf_shown_name(const trsf_file& file, const char* name);
