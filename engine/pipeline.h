// Everything the engine does with one file.
#pragma once

// Returns normally when the file is done (optimized, converted, copied, or
// found already optimized); throws a trsf_error otherwise.
void trsf_run_pipeline(const char* file_name);
