// -smallest without -zopfli: a row filtering that no zlib trial makes, the
// least-entropy choice per row, compressed at the winning trial's zlib
// parameters as one more trial of the search: the same compression of the
// rows (trsf_run_trial_on_rows: libpng's window for the image and -zw, its
// zlib header, its IDAT chunks), abandoned past the size it has to beat.
// Its stream replaces the search's choice (or the input's image data) only
// when it is smaller.
//
// Measured on 1,212 icons of adwaita-icon-theme (bench/everyday_icons.sh)
// at one thread: the entropy filtering saved 1,701 bytes (0.15 %) for 5 %
// more processor time than -smallest without it; the brute-force filtering
// saved 4,235 (0.38 %) but took twice the time, and trying both zlib
// strategies on each filtering saved 68 bytes more for 23 % more time, so
// neither is tried.
//
// A local search over the row filters was measured too and is not made:
// seeded with the smaller of the search's and the entropy filtering, each
// row in turn tried the four other filter types and kept the one that a
// measure found smallest, then the real trial ran on the result. Measured
// by zlib itself at the winning trial's parameters over the whole image
// data ("exact", one round, only for filtered data up to a limit, where a
// compression costs little), or by libdeflate over the 2 or 8 KiB of the
// stream before the row, the row and half as much after it (any size).
// Beside it the brute-force choice limited the same way. With
// bench/smallest_bench.py --jobs 1 (processor time, user and system, the
// best of two rounds side by side; 15 processors), bytes saved against
// -smallest with the entropy filtering alone, t the multiple of the
// default level's processor time:
//
//   variant                      adwaita icons, 1,212    tango icons, 209    corpus/bench, 95 (-j5)
//   -smallest (pngcrush = 1)     0.987, 1.70 t           0.972, 1.70 t       0.966, 1.43 t
//   exact, up to 2 KiB           187 B, 1.90 t           496 B, 2.93 t
//   exact, up to 4 KiB           315 B, 2.38 t           936 B, 5.72 t       0 B, 1.39 t
//   brute force, up to 4 KiB     105 B, 1.81 t           277 B, 2.30 t
//   brute force, up to 16 KiB    279 B, 2.25 t           772 B, 3.23 t       0 B, 1.42 t
//   libdeflate 1, 2 KiB window   2,022 B, 2.55 t         1,443 B, 2.61 t
//   libdeflate 6, 2 KiB window   2,423 B, 2.67 t         1,625 B, 3.03 t
//   libdeflate 6, 8 KiB window   2,314 B, 3.24 t         1,715 B, 3.38 t
//
// (The tango set is every second PNG of 1-64 KB of Debian's
// tango-icon-theme: bench/debian_pngs.sh tango-icon-theme FOLDER 2.) The
// best saves 0.22 % of the adwaita icons and 0.6 % of the tango ones for
// 1.5 to 2 times the processor time -smallest takes (then 1.6-1.7 times
// the default level's on the icons without it), so none is made. Each
// filter a row tries costs a compression of the stream around it, five per
// row.
//
// A filtering that cannot win is not tried. When a trial of the search won,
// its rows (made again with its filter choice) and each filtering's rows
// are measured by libdeflate at level 6 (unless -full asks for every
// trial); rows that come out the same, or more than 2 % larger, are set
// aside untried and print no line. Margins of 0, 0.5, 1, 2 and 5 % were
// measured on the three sets below: with 0 % the entropy filtering lost 63
// of its 643 bytes on the tango icons and 1,305 of 2,464 on corpus/bench,
// with 0.5-1 % 10 bytes on the tango ones, with 2 % none on any set (the
// largest win measured 1.6 % behind). Of the 1,056 adwaita icons with a
// winning trial 1,008 are set aside, of 198 tango icons 95, of 39
// benchmark images 20 (the other images keep their trial: no trial of the
// search beat the input, and the bound is the input's).
// bench/smallest_bench.py --jobs 1 against the build before (15
// processors; processor time, user and system, as a multiple of the
// default level's; best of three rounds, the tango set's 0.3 s in eight
// interleaved rounds), this cut alone, then with the palette orders' cut
// (representations.h) and the row entropy's (row_filter.cpp):
//
//   set                   before    this cut    + orders    + entropy
//   adwaita icons, 1,212  1.72 t    1.59 t      1.54 t      1.49-1.51 t
//   corpus/bench, 95      1.48 t                1.40 t      1.34-1.36 t
//   tango icons, 209      1.49 t                            1.46 t
//
// with every output of -smallest byte for byte the same on the three sets.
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
// for each filtering tried (nothing when every one is set aside), and,
// when one is smaller than the search's stream (or than the input's image
// data), its selection; then returns true with
// `kept`'s data, warnings and lease those of that filtering's trial, and
// new_idat set and best_idat_size its size. Each filtering is compressed
// as a trial of the search's is (trsf_run_trial_on_rows) at the winning
// trial's zlib parameters, so its stream, its zlib header and window, and
// the warnings that writing it raises are those of the file libpng's
// writer would make from those rows. Otherwise (none smaller, out of
// memory) returns false with `kept`'s data empty and the search's results
// untouched.
bool trsf_try_filterings(trsf_file& file, trsf_kept_idat* kept);
