// Choosing the image's representation by measured size (-smallest). Every
// lossless representation that the allowed reductions permit is encoded
// with two quick trials; the one whose whole file would be smallest (image
// data, PLTE, tRNS and the bKGD, sBIT and hIST it brings) becomes the held
// image. The trial search then runs on it and,
// when the rules' own choice ranked close behind, on that one too; the
// smaller file wins.
//
// The palette orders are ranked only when the indexed candidate they are
// made from measured within a fifth of the best candidate. On the adwaita
// icons (bench/everyday_icons.sh), the tango icons (bench/debian_pngs.sh
// tango-icon-theme FOLDER 2) and corpus/bench, every order that won was
// made from the best candidate itself, and the largest gain an order made
// over its candidate was 13 % (corpus/bench); margins of 5 to 30 % lost no
// byte on any of them. With 20 %, 972 of the icons' 1,181 order rankings
// are saved, 30 of the tango icons' 171 and 4 of the benchmark images' 60,
// and -smallest writes the same bytes; processor time at -j1, a multiple of
// the default level's: adwaita icons 1.59 to 1.54, corpus/bench 1.48 (before
// either cut) to 1.40 with the filterings' cut (filtering_trials.h).
// Works on one file record (held image, file facts) like the pipeline that
// calls it, on the thread that runs the file.
#pragma once

#include <png.h>

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/memory/budget.h"
#include "engine/trsf.h"
#include "reduce/representation.h"

struct trsf_file;

// What the read step keeps of the input for the choice.
struct trsf_representation_input {
  bool kept = false;               // the read step filled this in
  trsf_reduction_set allowed = 0;  // the reductions the settings and the file allow
  uint32_t chunk_bytes = 0;        // the input's bKGD, sBIT and hIST chunks, as written
  // A grey or truecolour input as decoded, before its reductions, when it
  // may be indexed; empty otherwise.
  trsf_representation unreduced;
  trsf_budget_lease memory;  // what `unreduced` holds of the budget
};

// Everything a representation adds to its image data, headers and CRCs
// included: PLTE, tRNS and the metadata that depends on the colour type
// (bKGD, sBIT, hIST; none under -strip all).
uint32_t trsf_representation_chunk_bytes(const trsf_settings& settings, const trsf_representation& image);

// The memory a candidate's copy of an image may take: `before_copy` is
// asked for the bytes a copy of a source of `bytes` pixel bytes may take
// while it is made (false: that candidate is left out), `settle` told what
// the candidates and the copies in the making hold once one is complete.
// Empty functions: no limit.
struct trsf_copy_room {
  std::function<bool(uint64_t bytes)> before_copy;
  std::function<void(uint64_t held)> settle;
};

// The lossless representations -smallest ranks: `rules_choice` first; when
// `unreduced` (the image before its reductions) is given, the same
// reductions without indexing and that indexed at 8 bits and packed; and a
// palette rules' choice unpacked to 8 bits or expanded and reduced to grey
// or truecolour. Each appears once; `allowed` bounds every reduction. A
// copy that `room` refuses leaves its candidate (and those made from it)
// out.
std::vector<trsf_representation> trsf_representation_candidates(trsf_representation rules_choice,
                                                                const trsf_representation* unreduced,
                                                                trsf_reduction_set allowed,
                                                                const trsf_copy_room& room = {});

// What a copy of `image` made by a candidate's transformation holds, and
// may hold while it is made (the copy and its narrowed rows): the bytes a
// trsf_copy_room is asked for.
uint64_t trsf_copy_bytes(const trsf_representation& image);

// Fills `input` from the image in libpng's read structures; called before
// the reductions change it. Copies the image only when `allowed` lets it
// be indexed.
void trsf_keep_representation_input(const trsf_settings& settings, png_structp png_ptr, png_infop info_ptr,
                                    trsf_reduction_set allowed, trsf_representation_input* input);

// Takes the place of trsf_plan_trials, trsf_run_trials and
// trsf_select_params under -smallest: ranks the candidates (printing
// "Trying representations:" and a line for each), makes the winner the held
// image, runs the trial search and selects the parameters as those do.
void trsf_search_representations(trsf_file& file, const trsf_representation_input& input);

// -alpha (visually lossless): when pixels of alpha 0 can hold other colour
// values, cleans them by each trsf_clean_mode, reduces the result as the
// read step does (with input.allowed) and makes the held image the one
// that measures smallest, the unchanged image included (the -smallest
// measure: zlib's quick trials, or the strong one under -zopfli). Prints
// "Cleaning transparent pixels" and a line per candidate. The kept
// unreduced image, when there is one, is cleaned the same way. Called
// before the search; changes nothing in a multi-image PNG that is not
// snipped.
void trsf_clean_transparent_pixels(trsf_file& file, trsf_representation_input& input);
