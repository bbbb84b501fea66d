#include "engine/run/state.h"

#include <cstdlib>

#include "engine/trap.h"

namespace {

thread_local trsf_engine* bound_file = nullptr;

}  // namespace

trsf_engine& trsf_run_state() {
  static trsf_engine engine;
  return engine;
}

trsf_engine& trsf_state() { return bound_file != nullptr ? *bound_file : trsf_run_state(); }

trsf_bind_file::trsf_bind_file(trsf_engine* file) : previous_(bound_file) { bound_file = file; }

trsf_bind_file::~trsf_bind_file() { bound_file = previous_; }

void trsf_panic(const char* message) {
  trsf_state().ui.panic(message);
  std::abort();  // a panic callback must not return
}

namespace {

// An input reader is only ever used on the thread its file is bound to, so
// the bound record tells whether `png_ptr` is one. (Other read structures,
// such as a test's, carry error pointers of their own.)
void mark_if_reader(png_structp png_ptr) {
  trsf_engine& file = trsf_state();
  if (png_ptr != nullptr && png_ptr == file.reader) file.stats.status |= TRSF_STATUS_DAMAGED | TRSF_STATUS_NEW_IDAT;
}

}  // namespace

void trsf_png_warning(png_structp png_ptr, png_const_charp message) {
  mark_if_reader(png_ptr);
  trsf_print_warning(message);
}

void trsf_png_error(png_structp png_ptr, png_const_charp message) {
  mark_if_reader(png_ptr);
  trsf_throw(message != nullptr ? message : "");
}

void trsf_print_warning(const char* message) {
  const trsf_ui& ui = trsf_state().ui;
  ui.print_control(TRSF_CONTROL_NEW_LINE);
  ui.print_message("Warning: %s\n", message);
}

void trsf_print_error(const char* message) {
  const trsf_ui& ui = trsf_state().ui;
  ui.print_control(TRSF_CONTROL_NEW_LINE);
  ui.print_message("Error: %s\n", message);
}

void trsf_release_image(trsf_image_record* image) {
  // Everything here came from libpng's default allocator, which is malloc.
  if (image->row_pointers != nullptr) {
    for (png_uint_32 y = 0; y < image->height; ++y) std::free(image->row_pointers[y]);
    std::free(image->row_pointers);
  }
  std::free(image->palette);
  std::free(image->hist);
  std::free(image->trans_alpha);
  for (int i = 0; i < image->num_unknowns; ++i) std::free(image->unknowns[i].data);
  std::free(image->unknowns);
  *image = trsf_image_record{};
}
