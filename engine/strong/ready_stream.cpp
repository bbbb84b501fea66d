#include "engine/strong/ready_stream.h"

#include "engine/file.h"
#include "engine/output/write.h"
#include "engine/png_geometry.h"

namespace {

// zlib's IDAT size for the chosen parameters; measured when the search ran
// no trial (a single planned combination on data to be encoded anyway).
uint64_t zlib_idat_size(trsf_file& file) {
  trsf_file_stats& stats = file.stats;
  if (stats.best_idat_size > 0) return stats.best_idat_size;
  const uint64_t threshold = stats.max_idat_size;
  stats.max_idat_size = TRSF_MAX_CHUNK_LENGTH;
  trsf_write_output(file, nullptr, stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f);
  stats.max_idat_size = threshold;
  return stats.out_idat_size;
}

}  // namespace

bool trsf_search_chose_new_data(const trsf_file& file) { return (file.stats.status & TRSF_STATUS_NEW_IDAT) != 0; }

bool trsf_ready_stream_bound(trsf_file& file, uint64_t* bound) {
  trsf_file_stats& stats = file.stats;
  if (trsf_search_chose_new_data(file)) {
    if (stats.best_idat_size > TRSF_MAX_CHUNK_LENGTH) return false;  // the chunk size limit ends the file
    *bound = zlib_idat_size(file);
    return true;
  }
  const uint64_t input = stats.in_idat_size + stats.in_palette_bytes;
  if (input <= stats.out_palette_bytes) return false;
  *bound = input - stats.out_palette_bytes;
  return true;
}

void trsf_take_ready_stream(trsf_file& file, const std::vector<uint8_t>& stream) {
  file.stats.status |= TRSF_STATUS_NEW_IDAT;
  file.stats.best_idat_size = stream.size();
}
