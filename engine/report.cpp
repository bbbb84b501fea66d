/*
 * Builds the report's text from small pieces and sends each through trsf_ui::print_message, which
 * packs its arguments for the print callback. The image summary and the size change are printed
 * piecewise, without a line end, while warnings and errors first request a new line and then print
 * a whole one. The ratio arithmetic is done in integers throughout.
 */
#include "engine/report.h"

#include <cstdarg>
#include <cstdio>

#include <cinttypes>

#include "reduce/channels.h"

namespace {

// Exact arithmetic for the rounded ratios, so that no size is large enough
// to make double precision round across a .5 boundary.
__extension__ typedef unsigned __int128 wide_uint;

// round(numerator / denominator) with halves rounded up, i.e. the integer
// part of numerator / denominator + 0.5.
uint64_t rounded_quotient(wide_uint numerator, wide_uint denominator) {
  // Adding half a denominator before dividing rounds halves up: 1/2 becomes (2 + 2) / 4 = 1. The
  // doubling cannot overflow in 128 bits for the products passed here.
  return static_cast<uint64_t>((2 * numerator + denominator) / (2 * denominator));
}

// The difference `d` measured against the initial size `n` (n > 0, d > 0):
// a percentage, or a factor once the percentage would read 100.00% or more.
void print_ratio(const trsf_ui& ui, uint64_t d, uint64_t n) {
  // Testing d < n first keeps n - d from being zero. At n = 20000 and d = 19999 the share is
  // 99.995%, which would round to 100.00%, so the quotient of 20000 sends it to the factor form,
  // as 1.00x.
  if (d < n && n / (n - d) < 20000) {
    uint64_t r = rounded_quotient(static_cast<wide_uint>(d) * 10000, n);
    if (r > 9999) r = 9999;
    ui.print_message("%u.%02u%%", static_cast<unsigned>(r / 100), static_cast<unsigned>(r % 100));
    return;
  }
  const uint64_t q = d / n;
  const uint64_t m = d % n;
  uint64_t whole = q;
  uint64_t f = rounded_quotient(static_cast<wide_uint>(m) * 100, n);
  // A fraction that rounds up to 100 carries over: d = 1999 and n = 1000 give q = 1 and f = 100,
  // printed as 2.00x.
  if (f >= 100) {
    ++whole;
    f = 0;
  }
  if (whole < 100) {
    ui.print_message("%" PRIu64 ".%02ux", whole, static_cast<unsigned>(f));
  } else {
    // Rounds from q and m, not from whole, which may already hold the carry: 99999 / 1000 has q =
    // 99 and prints 100x, not 101x. Comparing m with (n - 1) / 2 rounds halves up without doubling
    // m.
    ui.print_message("%" PRIu64 "x", q + (m > (n - 1) / 2 ? 1 : 0));
  }
}

}  // namespace

void trsf_print_image_summary(const trsf_ui& ui, const trsf_image_record& image, int show_size, int show_interlace) {
  if (show_size) {
    ui.print_message("%" PRIu32 "x%" PRIu32 " pixels", static_cast<uint32_t>(image.width),
                     static_cast<uint32_t>(image.height));
    ui.print_message(", ");
  }
  const int channels = trsf_channels_of(image.color_type);
  if (channels == 1) {
    if (image.bit_depth == 1) ui.print_message("1 bit/pixel");
    else ui.print_message("%d bits/pixel", image.bit_depth);
  } else {
    ui.print_message("%dx%d bits/pixel", channels, image.bit_depth);
  }
  ui.print_message(", ");
  if (image.color_type & PNG_COLOR_MASK_PALETTE) {
    if (image.num_palette == 1) ui.print_message("1 color");
    else ui.print_message("%d colors", image.num_palette);
    if (image.num_trans > 0) ui.print_message(" (%d transparent)", image.num_trans);
    ui.print_message(" in palette");
  } else {
    ui.print_message("%s", (image.color_type & PNG_COLOR_MASK_COLOR) ? "RGB" : "grayscale");
    if (image.color_type & PNG_COLOR_MASK_ALPHA) ui.print_message("+alpha");
    else if (image.has_trans_color) ui.print_message("+transparency");
  }
  if (show_interlace && image.interlace_type != 0) {
    ui.print_message(", ");
    ui.print_message("interlaced");
  }
}

void trsf_print_size_change(const trsf_ui& ui, uint64_t initial, uint64_t final, int show_ratio) {
  const bool decrease = initial > final;
  const uint64_t difference = decrease ? initial - final : final - initial;
  if (difference == 0) {
    ui.print_message("no change");
    return;
  }
  if (difference == 1) ui.print_message("1 byte");
  else ui.print_message("%" PRIu64 " bytes", difference);
  // print_ratio divides by the initial size, so zero must not reach it.
  if (show_ratio && initial > 0) {
    ui.print_message(" = ");
    print_ratio(ui, difference, initial);
  }
  ui.print_message("%s", decrease ? " decrease" : " increase");
}

std::string trsf_vformat(const char* format, va_list args) {
  va_list copy;
  // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
  // second pass.
  va_copy(copy, args);
  const int size = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // An empty result or a formatting error (negative size) both give an empty string.
  std::string text(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (size > 0) std::vsnprintf(&text[0], text.size() + 1, format, args);
  return text;
}

void trsf_ui::print_message(const char* format, ...) const {
  va_list args;
  va_start(args, format);
  print(user, format, args);
  va_end(args);
}

void trsf_print_warning(const trsf_ui& ui, const char* message) {
  ui.print_control(TRSF_CONTROL_NEW_LINE);
  ui.print_message("Warning: %s\n", message);
  // The optional warning callback receives the bare message, without the prefix and line end
  // printed above.
  if (ui.warning != nullptr) ui.warning(ui.user, message);
}

void trsf_print_error(const trsf_ui& ui, const char* message) {
  ui.print_control(TRSF_CONTROL_NEW_LINE);
  ui.print_message("Error: %s\n", message);
}
