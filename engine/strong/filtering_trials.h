// -smallest without -zopfli: a row filtering that no zlib trial makes, the
// least-entropy choice per row, compressed with zlib at the winning
// trial's parameters as a further trial of the search. Its stream replaces
// the search's choice (or the input's image data) only when it is smaller.
//
// Measured on 1,212 icons of adwaita-icon-theme (bench/everyday_icons.sh)
// at one thread: the entropy filtering saved 1,701 bytes (0.15 %) for 5 %
// more processor time than -smallest without it; the brute-force filtering
// saved 4,235 (0.38 %) but took twice the time, and trying both zlib
// strategies on each filtering saved 68 bytes more for 23 % more time, so
// neither is tried.
//
// Threading: runs on the thread that runs the file; the filterings and
// their compressions share their work with the idle workers of file.pool,
// as spare work of the file, and start no thread of their own.
#pragma once

#include <cstdint>
#include <vector>

struct trsf_file;
struct trsf_kept_idat;

// The filterings tried, in the order they are listed (trsf_row_filter_method).
std::vector<int> trsf_trial_filterings();

// After trsf_select_params: prints "Trying filterings:" and a trial line
// for each filtering, and, when one is smaller than the search's stream
// (or than the input's image data), its selection; then returns true with
// `kept`'s data, warnings and lease those of that filtering's trial, and
// new_idat set and best_idat_size its size. Each filtering is compressed
// as a trial of the search's is (trsf_run_trial_on_rows) at the winning
// trial's zlib parameters, so its stream, its zlib header and window, and
// the warnings that writing it raises are those of the file libpng's
// writer would make from those rows. Otherwise (none smaller, out of
// memory) returns false with `kept`'s data empty and the search's results
// untouched.
bool trsf_try_filterings(trsf_file& file, trsf_kept_idat* kept);
