// -fix on an animated PNG: the held raw chunks made a valid animation
// before the frames are read, or the animation cut away.
//
// A frame whose control is lost (an fcTL that failed its CRC) or invalid,
// or that has no data at all, is dropped whole, its fcTL and fdAT chunks
// together. Stray fdAT chunks and a second acTL go; the sequence numbers
// are given again in file order, and the acTL counts the frames that are
// left. A frame whose fdAT failed its CRC keeps its control: its rows that
// cannot be decoded become 0, as the default image's do. When no acTL is
// found, or no frame after the default image is left (the file cannot be
// read past the default image, for instance), the file is snipped to its
// default image. Every change is a warning on the reader, so the file
// counts as damaged and is written anew.
//
// Threading: used by the thread that reads the file.
#pragma once

#include <png.h>

struct trsf_file;

// Called by trsf_read_animation under -fix, on the held image's raw chunks
// and what the read step lost of them (file.read.lost_animation_chunks).
void trsf_repair_animation(trsf_file& file, png_structp reader);

// Cuts the animation chunks out of the held image, with the warning "Can't
// repair the animation (`why`); snipping to the default image": the file
// is then a still image, no longer animated or multi-image.
void trsf_snip_animation(trsf_file& file, png_structp reader, const char* why);
