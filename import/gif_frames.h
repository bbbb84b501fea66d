// An animated GIF read as its frames: every image with the colour table in
// force for it, its transparency, disposal method and delay from the
// graphic control extension before it, clipped to the logical screen as
// browsers clip it; and the loop count of the NETSCAPE2.0 extension.
// import/gif_apng.cpp turns them into an animated PNG.
//
// Threading: plain functions on the objects they are given.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>
#include <vector>

struct gif_frame {
  // The image's rectangle on the screen: the part of it that lies there,
  // empty (0 wide or high) for an image wholly outside the screen.
  uint32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<png_byte> pixels;   // width * height colour indices, row by row
  std::vector<png_color> colors;  // the colour table in force for the image
  int transparent = -1;           // the transparent index, or -1
  int disposal = 0;               // the disposal method (0-7) as stored
  uint16_t delay = 0;             // hundredths of a second
};

struct gif_animation {
  uint32_t width = 0, height = 0;  // the logical screen
  std::vector<gif_frame> frames;
  bool has_loop_count = false;  // a NETSCAPE2.0 loop extension (the last one read)
  uint16_t loop_count = 0;      // 0: forever; n: n more plays after the first
};

// The image data lengths (LZW sub-block bytes) of the images whose data
// ends properly, in file order, found by walking the block structure from
// the stream's position without decoding or reporting anything; the walk
// stops at the trailer or at whatever it cannot read. The stream is put
// back where it was; an unseekable stream yields no images.
std::vector<uint64_t> gif_image_data_lengths(std::FILE* stream);

// Reads every image of the GIF at the stream's position (its first byte)
// into `animation`. `data_lengths` (above) bounds what each frame's data
// can fill (import/fill_limit.h); every frame's pixels are taken from the
// read structure's memory budget. The animation ends before the first
// damaged image (data that end early or hold out-of-range values, an LZW
// or read failure), with a warning naming it, and never before its first
// image, which keeps what could be decoded (index 0 elsewhere). Failures
// before any image, a file of no image, and a budget that cannot hold a
// frame raise png_error.
void gif_read_frames(png_structp png_ptr, std::FILE* stream, const std::vector<uint64_t>& data_lengths,
                     gif_animation* animation);

// Gives the animation to libpng's info structure as an animated PNG holds
// it: the first frame's canvas as the image (import/gif_apng.cpp tells
// the format and the frame controls) and, with more than one frame, the
// acTL, fcTL and fdAT chunks as raw chunks. Returns the frame count.
int gif_put_animation(png_structp png_ptr, png_infop info_ptr, const gif_animation& animation);
