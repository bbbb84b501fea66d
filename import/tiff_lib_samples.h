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
  bool alpha = false;       // one extra sample after the colour channels
  bool associated = false;  // and it is premultiplied into them
  uint16_t* map[3] = {};    // the palette's colour map (owned by libtiff)

  // The PNG image, set by tiff_lib_choose_output.
  int png_depth = 8, png_color_type = PNG_COLOR_TYPE_GRAY, png_channels = 1;
  bool map_8bit = false;     // the map holds 8-bit values, as some writers store it
  bool map_expanded = false; // the map needs 16 bits: pixels become 16-bit RGB
};

// Picks the PNG depth and colour type: 8 bits for samples of up to 8 bits,
// 16 above, and for a palette an 8-bit PNG palette where every map entry
// has an exact 8-bit value, else 16-bit RGB.
void tiff_lib_choose_output(tiff_lib_layout* layout);

// Bytes of the PNG rows, and bytes of `count` pixels of `per_pixel` packed
// samples of `bits` each.
uint64_t tiff_lib_image_bytes(const tiff_lib_layout& layout);
uint64_t tiff_lib_packed_bytes(uint64_t count, uint64_t per_pixel, uint64_t bits);

// Stores `count` pixels of decoded samples, starting at column `x`, into a
// PNG row: all samples of a pixel (chunky) or sample `plane` alone
// (separate planes). 16-bit samples come in the machine's order, as libtiff
// delivers them; narrower ones packed from the high bit down.
void tiff_lib_place(const tiff_lib_layout& layout, const uint8_t* src, png_bytep row, uint32_t x, uint32_t count,
                    uint16_t plane, uint16_t per_plane);

// The PNG palette of an 8-bit palette layout: 2^bits entries.
std::vector<png_color> tiff_lib_palette(const tiff_lib_layout& layout);

// Turns premultiplied colour back into straight colour in place. Returns
// false, leaving the rows half done, if some pixel has no exact straight
// colour: colour above its alpha, or a quotient that is not an integer.
bool tiff_lib_unassociate(const tiff_lib_layout& layout, png_bytepp rows);
