// Everything the engine does with one file: read, reduce, search, the
// strong pass, and putting the output in place.
//
// Threading: each step runs on the thread that has the file record. A
// batch runs trsf_prepare_file and trsf_search_file of a later file on a
// worker; trsf_finish_file, which touches names, only on the thread that
// calls the engine.
#pragma once

#include <functional>

struct trsf_file;

// Returns normally when the file is done (optimized, converted, copied, or
// found already optimized); throws a trsf_error otherwise.
void trsf_run_pipeline(trsf_file& file, const char* file_name);

// The pipeline in three steps. trsf_prepare_file reads the input and
// decides what it needs, touching no name but the input's. trsf_search_file
// runs the trial search and selects the parameters; it touches no file.
// trsf_finish_file names the output, checks what it would replace, and
// writes it. In between it runs the search, or, when `searched` is given,
// calls that instead: a search already run ahead whose output and outcome
// it replays. Each throws a trsf_error when the file fails.
void trsf_prepare_file(trsf_file& file, const char* file_name);
void trsf_search_file(trsf_file& file);
void trsf_finish_file(trsf_file& file, const char* file_name, const std::function<void()>& searched);
