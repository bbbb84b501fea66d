// How much of an image the data in a file can fill, judged before the rows
// are allocated: a few bytes that declare a huge image must not cost the
// gigabytes the image would take.
//
// A reader works out two figures in bytes of the rows it would allocate:
// the whole image, and the most of it that the file's data could fill at
// the best ratio its coding allows (stored rows: what is there; run-length
// and LZW codes: their longest runs; deflate: 1032 to 1). Whatever the data
// cannot fill would be zero, or the background of a GIF screen. That part
// is accepted up to the size of the part the data can fill, or up to
// IMGPORT_UNFILLED_ALLOWANCE, whichever is more: a file cut off half way is
// still read (and its missing rows make it a recoverable error, as before),
// but nothing can make the program hold more than twice what the file can
// express, plus the allowance.
//
// Nothing here keeps state; any thread may call it.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

constexpr uint64_t IMGPORT_UNFILLED_ALLOWANCE = uint64_t{64} << 20;

// Bytes from the stream's position to the end of the file behind it, or
// UINT64_MAX when the size of the file cannot be told (then nothing is
// limited).
uint64_t imgport_bytes_left(std::FILE* stream);

// The size of the file behind the stream, or UINT64_MAX when unknown.
uint64_t imgport_file_size(std::FILE* stream);

// The part of `image_bytes` that data of `stored_capacity` bytes could fill
// when the whole image is stored as `stored_total` bytes: image_bytes scaled
// by stored_capacity / stored_total, at most image_bytes.
uint64_t imgport_fillable(uint64_t image_bytes, uint64_t stored_total, uint64_t stored_capacity);

// Whether an image of `image_bytes`, of which at most `fillable` can come
// from the file, passes the rule above.
bool imgport_fill_acceptable(uint64_t image_bytes, uint64_t fillable);

// Raises png_error with `message` unless imgport_fill_acceptable holds.
void imgport_check_fill(png_structp png_ptr, uint64_t image_bytes, uint64_t fillable,
                        const char* message = "Not enough image data");

// a * b, or UINT64_MAX when that does not fit.
uint64_t imgport_mul_sat(uint64_t a, uint64_t b);
