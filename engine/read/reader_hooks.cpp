/*
 * Connects libpng's read structures with the file records they decode for. The record is stored
 * twice: the error and warning hooks get it back through the error pointer, the budget and
 * animation queries through trsf_reader_file and the memory pointer. The queries have a fallback
 * for a structure without a record; the hooks have none.
 */
#include "engine/read/reader_hooks.h"

#include "engine/file.h"
#include "engine/trap.h"

png_structp trsf_create_reader(trsf_file& file) {
  return png_create_read_struct_2(PNG_LIBPNG_VER_STRING, &file, trsf_png_error, trsf_png_warning, &file, nullptr,
                                  nullptr);
}

trsf_file* trsf_reader_file(png_const_structrp png_ptr) {
  return png_ptr != nullptr ? static_cast<trsf_file*>(png_get_mem_ptr(png_ptr)) : nullptr;
}

namespace {

// Errors and warnings on an input reader mean a damaged input.
trsf_file& mark_damaged(png_structp png_ptr) {
  trsf_file& file = *static_cast<trsf_file*>(png_get_error_ptr(png_ptr));
  // Even a mere warning sets the NEW_IDAT bit, so the image data is encoded anew instead of being
  // copied.
  file.stats.status |= TRSF_STATUS_DAMAGED | TRSF_STATUS_NEW_IDAT;
  return file;
}

}  // namespace

void trsf_png_warning(png_structp png_ptr, png_const_charp message) {
  trsf_print_warning(mark_damaged(png_ptr).ui, message != nullptr ? message : "");
}

void trsf_png_error(png_structp png_ptr, png_const_charp message) {
  // The marking comes first because trsf_throw does not return.
  mark_damaged(png_ptr);
  trsf_throw(message != nullptr ? message : "");
}

bool trsf_budget_reserve_image(png_const_structrp png_ptr, uint64_t bytes) {
  trsf_file* file = trsf_reader_file(png_ptr);
  if (file == nullptr) return bytes <= trsf_reader_budget_limit(png_ptr);
  if (file->image_memory.reserve(bytes)) return true;
  // Tested before make_room, so a file read ahead never makes others give up their memory.
  if (file->ahead) throw trsf_not_now{};
  return file->make_room && file->make_room(bytes) && file->image_memory.reserve(bytes);
}

uint64_t trsf_reader_budget_limit(png_const_structrp png_ptr) {
  const trsf_file* file = trsf_reader_file(png_ptr);
  return file != nullptr && file->budget != nullptr ? file->budget->limit() : trsf_budget_default();
}

bool trsf_reader_wants_frames(png_const_structrp png_ptr) {
  const trsf_file* file = trsf_reader_file(png_ptr);
  return file != nullptr && !file->settings.snip;
}

void trsf_reader_made_animation(png_const_structrp png_ptr) {
  trsf_file* file = trsf_reader_file(png_ptr);
  if (file != nullptr) file->stats.status |= TRSF_STATUS_GIF_ANIMATION;
}
