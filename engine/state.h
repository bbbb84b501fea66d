// The engine's run state, one instance per process, and the libpng hooks
// installed on every libpng structure the engine creates.
#pragma once

#include <png.h>

#include "engine/records.h"
#include "engine/trsf.h"

struct trsf_engine {
  int running;
  trsf_settings settings;  // the engine's private copy
  trsf_ui ui;
  trsf_summary summary;
  png_const_structrp reader;  // the read structure decoding the input, or null
  png_infop reader_info;      // its info structure
  trsf_file_stats stats;
  trsf_image_record image;
  // The scratch names of a piped file while it is processed, else null
  // (engine/pipe.h).
  const char* piped_input;
  const char* piped_output;
};

trsf_engine& trsf_state();

// Shorthands for the engine's copy of the settings and its callbacks.
inline const trsf_settings& trsf_config() { return trsf_state().settings; }
inline const trsf_ui& trsf_out() { return trsf_state().ui; }

// Reports an internal inconsistency through the `panic` callback; never returns.
[[noreturn]] void trsf_panic(const char* message);

// libpng warning hook: marks the input damaged when `png_ptr` is the input
// reader, then prints the warning.
void trsf_png_warning(png_structp png_ptr, png_const_charp message);
// libpng error hook: the same marking, then throws the message.
[[noreturn]] void trsf_png_error(png_structp png_ptr, png_const_charp message);
