// PNM reader over arbitrary bytes.
#include "fuzz/harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return fuzz::run_reader(imgport_read_pnm, data, size);
}
