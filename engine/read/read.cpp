#include "engine/read/read.h"

#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/chunks.h"
#include "engine/stream.h"
#include "engine/read/chunk_rules.h"
#include "engine/read/read_tracking.h"
#include "engine/report.h"
#include "engine/search/representations.h"
#include "engine/file.h"
#include "engine/read/reader_hooks.h"
#include "engine/trap.h"
#include "import/imgport.h"
#include "reduce/trsfreduc.h"

namespace {

// The read structures of one read step. The engine's hooks compare against
// their identity while they exist. Unless `keep_data` is set when they are
// destroyed, libpng releases everything the info holds, rows included.
struct read_structures {
  trsf_file& file;
  png_structp png_ptr = nullptr;
  png_infop info_ptr = nullptr;
  bool keep_data = false;

  explicit read_structures(trsf_file& owner) : file(owner) {
    png_ptr = trsf_create_reader(file);
    if (png_ptr != nullptr) info_ptr = png_create_info_struct(png_ptr);
    if (info_ptr == nullptr) {
      png_destroy_read_struct(&png_ptr, nullptr, nullptr);
      trsf_throw("Out of memory");
    }
    file.read.reader = png_ptr;
    file.read.reader_info = info_ptr;
  }

  ~read_structures() {
    if (keep_data) {
      // The tRNS colour of a grey or truecolour image lives in the record;
      // the alpha buffer libpng keeps beside it for such images is not used.
      if (png_get_color_type(png_ptr, info_ptr) != PNG_COLOR_TYPE_PALETTE)
        png_free_data(png_ptr, info_ptr, PNG_FREE_TRNS, 0);
      png_data_freer(png_ptr, info_ptr, PNG_USER_WILL_FREE_DATA, PNG_FREE_ALL);
    } else {
      png_data_freer(png_ptr, info_ptr, PNG_DESTROY_WILL_FREE_DATA, PNG_FREE_ALL);
      file.image_memory.release();
    }
    png_destroy_read_struct(&png_ptr, &info_ptr, nullptr);
    file.read.reader = nullptr;
    file.read.reader_info = nullptr;
  }
};

// Steps that identify the input once it has been imported (completely, or
// far enough to be recovered).
void name_and_size(trsf_file& file, const char** format_name) {
  trsf_file_stats& stats = file.stats;
  if ((stats.status & TRSF_STATUS_PNG_FILE) && (stats.status & TRSF_STATUS_MULTI_IMAGE))
    *format_name = (stats.status & TRSF_STATUS_PNG_SIGNATURE) ? "APNG" : "APNG datastream";
  if (*format_name == nullptr) trsf_panic("No format name from imgport");
  // The whole file, wherever reading stopped: a cut-off or padded file is
  // compared with what it really occupies.
  if (stats.os_file_size_known) stats.in_file_size = stats.os_file_size;
  else if (stats.in_file_size == 0) trsf_print_warning(file.ui, "Can't get the correct file size");
}

// The refusal of a damaged file without -fix, as the pipeline words it.
[[noreturn]] void refuse_unfixed(const trsf_ui& ui) {
  ui.print_message("Recoverable errors found in input. Rerun Tersify with -fix enabled.\n");
  trsf_throw("Previous error(s) not fixed");
}

// Removes the raw chunks whose stored CRC was wrong (libpng has warned about
// each by name), and those whose contents or place break the rules of the
// format (warned about here): written out again they would carry a valid
// CRC, and no later reader could tell that they were damaged.
void drop_damaged_chunks(trsf_file& file, png_structp png_ptr, png_infop info_ptr) {
  const std::vector<trsf_damaged_chunk>& damaged = file.read.damaged_chunks;
  png_unknown_chunkp chunks = nullptr;
  const int count = png_get_unknown_chunks(png_ptr, info_ptr, &chunks);
  std::vector<bool> failed_crc(static_cast<size_t>(count > 0 ? count : 0), false);
  for (int i = 0; i < count && !damaged.empty(); ++i) {
    const png_unknown_chunk& chunk = chunks[i];
    uLong crc = crc32(0, chunk.name, 4);
    if (chunk.size > 0) crc = crc32(crc, chunk.data, static_cast<uInt>(chunk.size));
    for (const trsf_damaged_chunk& d : damaged)
      if (std::memcmp(d.type, chunk.name, 4) == 0 && d.crc == crc) failed_crc[i] = true;
  }
  const std::vector<const char*> breaks = trsf_chunk_rule_breaks(chunks, count, failed_crc);
  bool any_dropped = false;
  size_t kept_before = 0;
  for (int i = 0; i < count; ++i) {
    const bool dropped = failed_crc[i] || breaks[i] != nullptr;
    if (dropped && trsf_is_anim_chunk(chunks[i].name)) {
      trsf_lost_chunk lost;
      std::memcpy(lost.type, chunks[i].name, 4);
      lost.position = kept_before;
      file.read.lost_animation_chunks.push_back(lost);
    }
    if (!dropped) ++kept_before;
    if (breaks[i] != nullptr) {
      // A warning on the reader marks the file damaged, like libpng's own.
      const std::string message = std::string(reinterpret_cast<const char*>(chunks[i].name), 4) + ": " + breaks[i];
      png_warning(png_ptr, message.c_str());
    }
    any_dropped |= failed_crc[i] || breaks[i] != nullptr;
  }
  if (!any_dropped) return;
  std::vector<png_unknown_chunk> kept;
  std::vector<std::vector<png_byte>> kept_data;
  for (int i = 0; i < count; ++i) {
    const png_unknown_chunk& chunk = chunks[i];
    if (failed_crc[i] || breaks[i] != nullptr) continue;
    kept.push_back(chunk);
    kept_data.emplace_back(chunk.data, chunk.data + chunk.size);
  }
  // libpng copies the chunks it is given, so the survivors are copied out
  // before the old list is released.
  for (size_t i = 0; i < kept.size(); ++i) kept[i].data = kept_data[i].data();
  png_free_data(png_ptr, info_ptr, PNG_FREE_UNKN, -1);
  if (!kept.empty()) png_set_unknown_chunks(png_ptr, info_ptr, kept.data(), static_cast<int>(kept.size()));
  file.stats.status |= TRSF_STATUS_DROPPED_DATA;
}

trsf_reduction_set allowed_reductions(trsf_file& file) {
  const trsf_settings& settings = file.settings;
  const uint32_t status = file.stats.status;
  trsf_reduction_set allowed = TRSF_REDUCE_ALL;
  if (settings.no_bit_depth_reduction) allowed &= ~trsf_reduction_set(TRSF_REDUCE_GROUP_BIT_DEPTH);
  if (settings.no_color_type_reduction) allowed &= ~trsf_reduction_set(TRSF_REDUCE_GROUP_COLOR_TYPE);
  if (settings.no_palette_reduction) allowed &= ~trsf_reduction_set(TRSF_REDUCE_GROUP_PALETTE);
  if (settings.no_idat_recoding && (status & TRSF_STATUS_PNG_STREAM)) allowed = 0;
  if (status & TRSF_STATUS_DSIG) allowed = 0;
  if ((status & TRSF_STATUS_PNG_FILE) && (status & TRSF_STATUS_MULTI_IMAGE) && allowed != 0 && !settings.snip) {
    if (file.animation.frames_read)
      file.animation.allowed = allowed;  // made across every frame after the read (engine/apng)
    else
      file.ui.print_message(
          "Can't reliably reduce APNG file; disabling reductions.\n"
          "(Did you want to -snip and optimize the first frame?)\n");
    allowed = 0;
  }
  return allowed;
}

}  // namespace

void trsf_capture_image(png_structp png_ptr, png_infop info_ptr, trsf_image_record* held) {
  trsf_image_record& image = *held;
  image = trsf_image_record{};
  png_get_IHDR(png_ptr, info_ptr, &image.width, &image.height, &image.bit_depth, &image.color_type,
               &image.interlace_type, &image.compression_type, &image.filter_type);
  image.row_pointers = png_get_rows(png_ptr, info_ptr);
  png_get_PLTE(png_ptr, info_ptr, &image.palette, &image.num_palette);
  png_color_16p trans_color = nullptr;
  if (png_get_tRNS(png_ptr, info_ptr, &image.trans_alpha, &image.num_trans, &trans_color) && trans_color) {
    image.trans_color = *trans_color;
    image.has_trans_color = true;
  }
  png_color_16p background = nullptr;
  if (png_get_bKGD(png_ptr, info_ptr, &background) && background) {
    image.background = *background;
    image.has_background = true;
  }
  png_get_hIST(png_ptr, info_ptr, &image.hist);
  png_color_8p sig_bit = nullptr;
  if (png_get_sBIT(png_ptr, info_ptr, &sig_bit) && sig_bit) {
    image.sig_bit = *sig_bit;
    image.has_sig_bit = true;
  }
  image.num_unknowns = png_get_unknown_chunks(png_ptr, info_ptr, &image.unknowns);
}

void trsf_read_file(trsf_file& file, const trsf_input& source, trsf_representation_input* representation) {
  trsf_file_stats& stats = file.stats;
  file.image_memory.release();  // whatever an earlier read left
  file.read.checking_chunk = false;
  file.read.damaged_chunks.clear();
  file.read.lost_animation_chunks.clear();
  file.read.refused.clear();
  file.stripped.clear();
  read_structures reader(file);
  png_structp png_ptr = reader.png_ptr;
  png_infop info_ptr = reader.info_ptr;

  // The readers take a stdio stream; a memory stream reads the bytes in
  // place.
  static unsigned char no_bytes[1];
  unsigned char* bytes = source.data != nullptr ? const_cast<unsigned char*>(source.data) : no_bytes;
  trsf_stream stream(fmemopen(bytes, source.size, "rb"));
  if (!stream) trsf_throw("Out of memory");
  std::FILE* input = stream.get();

  // The whole input's size: what it occupies when libpng reads nothing
  // itself, and an upper bound for any one chunk.
  const uint64_t file_size = source.size;
  const bool size_known = true;
  stats.os_file_size = file_size;
  stats.os_file_size_known = size_known;

  const char* format_name = nullptr;
  bool import_failed = false;
  std::string failure;
  try {
    png_set_keep_unknown_chunks(png_ptr, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    // Metadata is carried whatever its size or number of chunks; but no
    // chunk holds more than the file does, so a damaged length field does
    // not make libpng allocate gigabytes for it.
    png_set_chunk_cache_max(png_ptr, 0);
    png_set_chunk_malloc_max(png_ptr, size_known && file_size > 0 ? static_cast<png_alloc_size_t>(file_size) : 0);
    png_set_read_fn(png_ptr, input, trsf_on_read);
    const int count = imgport_read(png_ptr, info_ptr, &format_name);
    if (count < 1) trsf_throw("Unrecognized image file format");
    if (count > 1) stats.status |= TRSF_STATUS_MULTI_IMAGE;
  } catch (const trsf_error& error) {
    // A read that failed after the image was in place is a recoverable
    // error: the warning marks the file damaged, the rows not decoded are 0.
    // A file refused outright is not.
    if (!file.read.refused.empty()) {
      import_failed = true;
      failure = file.read.refused;
    } else if (trsf_image_usable(png_ptr, info_ptr)) {
      png_warning(png_ptr, error.message.c_str());
    } else if (!(stats.status & TRSF_STATUS_UNDECODED)) {
      import_failed = true;
      failure = error.message;
    }
  }

  try {
    if (import_failed) trsf_throw(failure.c_str());
    drop_damaged_chunks(file, png_ptr, info_ptr);
    name_and_size(file, &format_name);
    file.format_name = format_name;
    const trsf_ui& ui = file.ui;
    if (std::strcmp(format_name, "PNG") != 0) {
      ui.print_message("Importing %s", format_name);
      if (stats.status & TRSF_STATUS_MULTI_IMAGE) {
        if (!(stats.status & TRSF_STATUS_PNG_FILE)) ui.print_message(" (multi-image or animation)");
        if (file.settings.snip) ui.print_message("; snipping...");
      }
      ui.print_message("\n");
    }
    trsf_capture_image(png_ptr, info_ptr, &file.image);
    trsf_print_image_summary(ui, file.image, 1, 1);
    ui.print_message("\n");
    if (stats.status & TRSF_STATUS_UNDECODED) refuse_unfixed(ui);
    trsf_read_animation(file, png_ptr);  // the frames, in the header's format before any reduction

    const trsf_reduction_set allowed = allowed_reductions(file);
    if (representation != nullptr && trsf_image_usable(png_ptr, info_ptr))
      trsf_keep_representation_input(file.settings, png_ptr, info_ptr, allowed, representation);
    const trsf_reduction_set reduced = trsf_apply_reductions(png_ptr, info_ptr, allowed);
    // Captured again even when nothing is reported: repairing a short PLTE
    // replaces the palette array without counting as a reduction.
    trsf_capture_image(png_ptr, info_ptr, &file.image);
    if (reduced != 0) {
      ui.print_message("Reducing image to ");
      trsf_print_image_summary(ui, file.image, 0, 0);
      ui.print_message("\n");
    }

    const int interlace = file.settings.interlace;
    if (interlace >= 0 && interlace != file.image.interlace_type) {
      if (trsf_frames_kept_as_read(file)) {
        trsf_print_warning(ui, "The animation frames are kept as they are, and so is the interlace method");
      } else {
        file.image.interlace_type = interlace;
        stats.status |= TRSF_STATUS_NEW_IDAT;
      }
    }
  } catch (...) {
    // The data still belongs to the info, which releases it.
    file.image = trsf_image_record{};
    throw;
  }
  reader.keep_data = true;
}
