// Lossless reductions of the decoded image held in libpng's read structures.
// Every function here rewrites the rows that png_get_rows returns in place
// (the row buffers keep their length; only their leading bytes stay
// meaningful) and stores the new header, palette and ancillary data back
// into the info structure. Problems in the image are reported with
// png_warning on the read structure.
#pragma once

#include <png.h>

typedef unsigned trsf_reduction_set;

enum : trsf_reduction_set {
  TRSF_REDUCE_SAMPLE_DEPTH = 0x001,
  TRSF_REDUCE_INDEX_DEPTH = 0x002,
  TRSF_REDUCE_COLOR_TO_GRAY = 0x004,
  TRSF_REDUCE_OPAQUE_ALPHA = 0x008,
  TRSF_REDUCE_COLOR_TO_INDEXED = 0x010,
  TRSF_REDUCE_SPARE_COLOR = 0x020,
  TRSF_REDUCE_GRAY_TO_INDEXED = 0x040,
  TRSF_REDUCE_INDEXED_TO_GRAY = 0x080,
  TRSF_REDUCE_SPARE_PALETTE = 0x100,
  TRSF_REDUCE_PALETTE_ENTRIES = 0x200,

  TRSF_REDUCE_GROUP_BIT_DEPTH = 0x003,
  TRSF_REDUCE_GROUP_COLOR_TYPE = 0x0FC,
  TRSF_REDUCE_GROUP_PALETTE = 0x300,
  TRSF_REDUCE_ALL = 0x3FF,
};

// True when the header is known, an indexed image has its PLTE, and the
// rows have been given to the info (PNG_INFO_IDAT).
bool trsf_image_usable(png_structp png_ptr, png_infop info_ptr);

// Applies the allowed reductions; returns the set made (0: nothing changed).
// An incomplete image draws the warning "Image reduction requires the
// presence of all critical information" and is left alone. A reduction to
// indexed colour is reported as TRSF_REDUCE_COLOR_TO_INDEXED whatever the
// source colour type.
trsf_reduction_set trsf_apply_reductions(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);

// --- grey and truecolour images of 8 or 16 bits -------------------------

// The subset of SAMPLE_DEPTH, COLOR_TO_GRAY and OPAQUE_ALPHA in `allowed`
// that the pixels (and the bKGD) permit without loss. Changes nothing.
trsf_reduction_set trsf_scan_bit_reductions(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);

// Makes the reductions the scan permits (16 to 8 bits, colour to grey,
// opaque alpha removed), rewriting rows, tRNS, bKGD and sBIT; returns them.
trsf_reduction_set trsf_reduce_bits(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);

// --- indexed images ------------------------------------------------------

// Validation, whatever reductions are allowed: a PLTE too short for the
// indices the pixels or the bKGD use draws the warning "Too few colors in
// PLTE" (marking the input damaged) and is extended with black entries, so
// that no written image indexes past its palette.
void trsf_check_palette_range(png_structp png_ptr, png_infop info_ptr);

// Repairs a PLTE too short for the indices used, drops a tRNS that makes no
// used entry translucent, trims unused trailing PLTE and tRNS entries
// (PALETTE_ENTRIES), packs the indices (INDEX_DEPTH) and turns an 8-bit
// image whose used entries are grey into grey (INDEXED_TO_GRAY). Returns
// PALETTE_ENTRIES and/or INDEX_DEPTH, or INDEXED_TO_GRAY alone, or 0.
trsf_reduction_set trsf_reduce_indexed(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);

// Gives the PLTE exactly `num_palette` entries (1 to 256), added entries
// black; an hIST keeps its first counts, added entries counting 0.
void trsf_resize_palette(png_structp png_ptr, png_infop info_ptr, int num_palette);

// Keeps the first `num_trans` (at least 1, at most the current count) alpha
// values of an indexed image's tRNS.
void trsf_resize_transparency(png_structp png_ptr, png_infop info_ptr, int num_trans);

// Repacks an indexed image at 4, 2 or 1 bits when its PLTE is short enough
// and INDEX_DEPTH is allowed; returns INDEX_DEPTH when it did, else 0.
trsf_reduction_set trsf_pack_indices(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);

// --- reduction to indexed colour -----------------------------------------

// Alpha value standing for "any alpha": used only to look up a background.
enum : unsigned { TRSF_ANY_ALPHA = 256 };

// Looks up (red, green, blue, alpha) in a palette table kept in this order:
// the `*num_trans` translucent entries first, ascending by alpha, red,
// green, blue, then the opaque entries ascending by red, green, blue.
// Returns 0 when found (entry in `*index`), 1 when inserted (entries behind
// it move up by one, so earlier indices go stale), -1 when the table already
// holds `max_tuples` entries (then `*index`, `*num_palette` and `*num_trans`
// become -1). TRSF_ANY_ALPHA matches an opaque entry, else the first
// translucent one of that colour, else is inserted as opaque. The arrays
// must have room for `max_tuples` entries.
int trsf_find_tuple(png_colorp palette, int* num_palette, png_bytep trans_alpha, int* num_trans, int max_tuples,
                    unsigned red, unsigned green, unsigned blue, unsigned alpha, int* index);

// Fills `alpha_row` with one alpha byte per pixel of an 8-bit grey or
// truecolour row: its alpha sample, else 0 where it matches the tRNS colour
// (`trans_color`, may be null) and 255 elsewhere.
void trsf_alpha_of_row(const png_row_info* row_info, png_const_bytep row, png_const_color_16p trans_color,
                       png_bytep alpha_row);

// Turns an 8-bit grey or truecolour image with at most 256 colour-and-alpha
// tuples (background included) into an indexed one when the palette costs
// fewer bits than the pixels save. Returns COLOR_TO_INDEXED (plus
// INDEX_DEPTH when it was then packed), or 0 with the image untouched.
trsf_reduction_set trsf_index_colors(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);

// The same without weighing the palette against the pixels it saves, for
// callers that measure the encoded sizes instead.
trsf_reduction_set trsf_index_colors_at_any_cost(png_structp png_ptr, png_infop info_ptr, trsf_reduction_set allowed);
