#include "engine/pipeline.h"

#include <cstdio>

#include "engine/state.h"
#include "engine/trap.h"

void trsf_run_pipeline(const char* file_name) {
  trsf_state().stats = trsf_file_stats{};
  if (trsf_config().force) trsf_state().stats.status |= TRSF_STATUS_NEW_IDAT;

  std::FILE* input = std::fopen(file_name, "rb");
  if (input == nullptr) trsf_throw("Can't open the input file");
  std::fclose(input);
  // Image reading is not built yet: no input format is recognised.
  trsf_throw("Unrecognized image file format");
}
