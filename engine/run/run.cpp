/*
 * Hands the run's settings, callbacks and workers to a file record, and empties the record's image
 * data when it is no longer needed.
 */
#include "engine/run/run.h"

trsf_run& trsf_the_run() {
  static trsf_run run;
  return run;
}

void trsf_start_file(const trsf_run& run, trsf_file* file) {
  file->settings = run.settings;
  file->ui = run.ui;
  file->pool = run.pool;
  file->threads = run.threads;
}

void trsf_release_file_data(trsf_file& file) {
  trsf_release_image(&file.image);
  file.kept = trsf_kept_idat{};
  file.zopfli = trsf_kept_idat{};
  file.representation = trsf_representation_input{};
  // Comes last, after the image buffers are freed.
  file.image_memory.release();
}
