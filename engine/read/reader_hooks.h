// What the engine installs on the read structures it creates for an input:
// the error and warning hooks, and the memory pointer by which the import
// layer's allocations find the file being read.
//
// An input reader carries its file record (engine/file.h) as libpng's error
// pointer and as its memory pointer (libpng's own allocator stays in use).
// Read structures that others create (the tests', the fuzz targets') carry
// no memory pointer, which is how an input reader is told from them.
//
// Threading: a reader, and so its file record, is used by one thread.
#pragma once

#include <png.h>

#include <cstdint>

struct trsf_file;

// Creates an input reader for `file` with the hooks below. Returns null
// when libpng cannot make it.
png_structp trsf_create_reader(trsf_file& file);

// The file record an input reader decodes for, or null for a read
// structure the engine did not create.
trsf_file* trsf_reader_file(png_const_structrp png_ptr);

// libpng warning hook: marks the input damaged, then prints the warning.
void trsf_png_warning(png_structp png_ptr, png_const_charp message);
// libpng error hook: the same marking, then throws the message.
[[noreturn]] void trsf_png_error(png_structp png_ptr, png_const_charp message);

// Says whether a decoded image (or canvas) of `bytes` may be allocated for
// the read structure `png_ptr`. For an input reader the bytes are reserved
// from the run's budget for its file until the engine lets go of the image;
// for any other read structure they are only compared with the default
// budget.
// When the reservation does not fit, a file read ahead of its turn throws
// trsf_not_now (engine/file.h); a file in its turn asks its make_room hook
// to free what files read ahead hold, and tries once more.
bool trsf_budget_reserve_image(png_const_structrp png_ptr, uint64_t bytes);

// Whether the file of an input reader keeps a multi-image input's images as
// an animation: the GIF reader then hands them over as an animated PNG's
// raw chunks (acTL, fcTL, fdAT) beside the first frame. Not with -snip, nor
// with -strip all, whose output holds no animation chunks; never for a read
// structure the engine did not create.
bool trsf_reader_wants_frames(png_const_structrp png_ptr);
// Tells the file of an input reader that its image came with such chunks.
void trsf_reader_made_animation(png_const_structrp png_ptr);

// The budget's limit for what `png_ptr` decodes: its file's engine's, or
// the default for a read structure the engine did not create.
uint64_t trsf_reader_budget_limit(png_const_structrp png_ptr);
