// Sample work for the libtiff reader: how a decoded TIFF layout maps onto
// PNG rows, and the conversions, each one exact.
#pragma once

#include <png.h>

#include <cstdint>
#include <vector>

struct tiff_lib_layout {
  uint32_t width = 0, height = 0;
  uint16_t bits = 1, samples = 1;
  uint16_t channels = 1;  // colour channels: 1 (grey or palette index) or 3 (RGB)
  bool separate = false;  // one plane per sample
  bool tiled = false;
  bool white_is_zero = false;
  bool palette = false;
  bool alpha = false;         // one extra sample after the colour channels (or the index)
  bool associated = false;    // and it is premultiplied into them
  uint16_t* map[3] = {};      // the palette's colour map (owned by libtiff)
  bool rgba_reading = false;  // decoded by libtiff's RGBA reading, into 8-bit RGB

  // The PNG image, set by tiff_lib_choose_output.
  int png_depth = 8, png_color_type = PNG_COLOR_TYPE_GRAY, png_channels = 1;
  bool map_8bit = false;      // the map holds 8-bit values, as some writers store it
  bool map_expanded = false;  // the map needs 16 bits: pixels become 16-bit RGB
};

// Picks the PNG depth and colour type: 8 bits for samples of up to 8 bits,
// 16 above, and for a palette an 8-bit PNG palette where every map entry
// has an exact 8-bit value, else 16-bit RGB. A palette with alpha gets RGBA
// (16-bit where the map needs it) until tiff_lib_alpha_per_index shows that
// the PNG palette with tRNS holds it.
void tiff_lib_choose_output(tiff_lib_layout* layout);

// Bytes of the PNG rows, and bytes of `count` pixels of `per_pixel` packed
// samples of `bits` each.
uint64_t tiff_lib_image_bytes(const tiff_lib_layout& layout);
uint64_t tiff_lib_packed_bytes(uint64_t count, uint64_t per_pixel, uint64_t bits);

// Stores `count` pixels of decoded samples, starting at column `x`, into a
// PNG row: all samples of a pixel (chunky) or sample `plane` alone
// (separate planes). 16-bit samples come in the machine's order, as libtiff
// delivers them; narrower ones packed from the high bit down. A palette with
// alpha is stored as it was decoded, two bytes a pixel, index then alpha,
// for tiff_lib_alpha_per_index and tiff_lib_expand_indexed.
void tiff_lib_place(const tiff_lib_layout& layout, const uint8_t* src, png_bytep row, uint32_t x, uint32_t count,
                    uint16_t plane, uint16_t per_plane);

// The PNG palette of an 8-bit palette layout: 2^bits entries.
std::vector<png_color> tiff_lib_palette(const tiff_lib_layout& layout);

// Whether every palette index of the decoded index and alpha pairs has one
// alpha throughout: then `trans` receives the tRNS entries at 8 bits (none
// when every pixel is opaque, else up to the last index that is not).
bool tiff_lib_alpha_per_index(const tiff_lib_layout& layout, const std::vector<png_bytep>& pairs,
                              std::vector<png_byte>* trans);

// Stores a row of index and alpha pairs as the PNG row chosen: the indices
// of a palette image, or the map's colours with the alpha.
void tiff_lib_expand_indexed(const tiff_lib_layout& layout, const uint8_t* pairs, png_bytep row);

// Turns premultiplied colour back into straight colour in place. Returns
// false, leaving the rows half done, if some pixel has no exact straight
// colour: colour above its alpha, or a quotient that is not an integer.
bool tiff_lib_unassociate(const tiff_lib_layout& layout, png_bytepp rows);
