// Several files at once: the files of a command line processed in its
// order, with later files read, reduced and searched ahead on the run's
// pool while the file in its turn is finished.
//
// Everything that can be seen is what processing the files one after
// another prints and does. A file read ahead records its console output;
// the calling thread replays it when the file's turn comes, and only then
// names the output, checks what it would replace and writes it. A file is
// not read ahead while an earlier unfinished file could create, move or
// replace what it reads (the same name or file, its conversion's output, a
// backup name), nor while its image would not fit the memory budget beside
// the others in flight; it then runs in its turn. At most as many files are
// read at once as the pool has threads, and those read ahead lie at most a
// few times that many files beyond the file in its turn. While the calling
// thread waits for a file still being searched ahead, it runs spare trials.
//
// Threading: call it on the thread that drives the file layer; it alone
// prints and puts files in place. The workers touch only their own files'
// records.
#pragma once

#include "files/optimize.h"

// Processes the `count` files in order. `turn` is called on the calling
// thread with each file's name when its turn comes, and with null when it
// is done. Returns the number of files whose processing failed. An
// internal error goes to the layer's hook and ends the batch there.
int trsf_optimize_batch(const trsf_file_layer& layer, const char* const* names, int count,
                        void (*turn)(const char* name));

// The threads a batch runs on (-j); a batch of one thread gains nothing
// over processing the files one by one.
unsigned trsf_batch_threads(const trsf_engine& engine);
