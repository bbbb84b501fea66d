#include "engine/write_ready.h"

#include <png.h>

#include "engine/state.h"
#include "engine/trap.h"
#include "engine/write.h"

void trsf_write_ready_idat(std::FILE* stream, const std::vector<uint8_t>& idat) {
  if (trsf_state().stats.best_idat_size != idat.size()) trsf_panic("Wrong guess of the output IDAT size");
  try {
    trsf_png_writer writer(stream);
    png_structp png_ptr = writer.png();
    png_infop info_ptr = writer.info();
    png_set_keep_unknown_chunks(png_ptr, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    trsf_put_image(png_ptr, info_ptr, true);
    // Everything before the image data, as png_write_png writes it.
    png_write_info(png_ptr, info_ptr);
    static const png_byte idat_name[5] = "IDAT";
    png_write_chunk(png_ptr, idat_name, idat.data(), idat.size());
    // Then what png_write_end would write for this record: the raw chunks
    // placed after the image data, in their order, and IEND.
    const trsf_image_record& image = trsf_state().image;
    for (int i = 0; i < image.num_unknowns; ++i) {
      const png_unknown_chunk& chunk = image.unknowns[i];
      if ((chunk.location & PNG_AFTER_IDAT) != 0) png_write_chunk(png_ptr, chunk.name, chunk.data, chunk.size);
    }
    static const png_byte iend_name[5] = "IEND";
    png_write_chunk(png_ptr, iend_name, nullptr, 0);
  } catch (...) {
    trsf_state().stats.out_idat_size = 2147483648u;  // 2^31: nothing usable was written
    throw;
  }
}
