#include "engine/output/write.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "engine/chunks.h"
#include "engine/search/limits.h"
#include "engine/file.h"
#include "engine/trap.h"

namespace {

constexpr uint64_t MAX_CHUNK_LENGTH = TRSF_MAX_CHUNK_LENGTH;
const char* const IDAT_TOO_BIG = TRSF_IDAT_TOO_BIG_MESSAGE;

// libpng's filter set for each filter choice.
constexpr int FILTER_SETS[6] = {PNG_FILTER_NONE, PNG_FILTER_SUB,   PNG_FILTER_UP,
                                PNG_FILTER_AVG,  PNG_FILTER_PAETH, PNG_ALL_FILTERS};

uint32_t crc_update(uint32_t crc, const png_byte* data, size_t length) {
  // crc32 takes a 32-bit length; a copied chunk may be longer than that.
  while (length > 0) {
    const uInt piece = length > 0x40000000 ? 0x40000000u : static_cast<uInt>(length);
    crc = static_cast<uint32_t>(crc32(crc, data, piece));
    data += piece;
    length -= piece;
  }
  return crc;
}

[[noreturn]] void internal_error(const trsf_write_context* context, const char* message) {
  if (context == nullptr || context->defer_panics || context->ui == nullptr) throw trsf_internal_error{message};
  trsf_panic(message);
}

// The hooks of every write structure. A write structure is never the input
// reader, so nothing marks the input here.
[[noreturn]] void write_error(png_structp, png_const_charp message) { trsf_throw(message != nullptr ? message : ""); }

void write_warning(png_structp png_ptr, png_const_charp message) {
  auto* context = static_cast<trsf_write_context*>(png_get_error_ptr(png_ptr));
  const char* text = message != nullptr ? message : "";
  if (context != nullptr && context->collect_warnings)
    context->warnings.push_back({text, context->out_idat_size, context->in_image_data});
  else if (context != nullptr && context->ui != nullptr) trsf_print_warning(*context->ui, text);
}

// libpng's default flush would take the I/O pointer for a FILE*; ours is a
// write context.
void flush_context(png_structp png_ptr) {
  auto* context = static_cast<trsf_write_context*>(png_get_io_ptr(png_ptr));
  if (context != nullptr && context->sink != nullptr) context->sink->flush();
}

void put_bytes(png_structp png_ptr, trsf_write_context* context, const png_byte* data, size_t length) {
  if (!context->sink->write(data, length)) png_error(png_ptr, "Can't write the output file");
  context->out_file_size += length;
}

// Closes the joined IDAT chunk: its CRC, and its length when the value
// written at its start was only a placeholder.
void finish_joined_idat(png_structp png_ptr, trsf_write_context* context) {
  trsf_sink* sink = context->sink;
  png_byte crc[4];
  png_save_uint_32(crc, context->idat_crc);
  if (!sink->write(crc, 4)) png_error(png_ptr, "Can't finalize IDAT");
  context->out_file_size += 4;

  if (context->out_idat_size != context->idat_length_written) {
    if (context->best_idat_size > 0) internal_error(context, "Wrong guess of the output IDAT size");
    if (context->out_idat_size > MAX_CHUNK_LENGTH) trsf_throw(IDAT_TOO_BIG);
    png_byte length[4];
    png_save_uint_32(length, static_cast<uint32_t>(context->out_idat_size));
    if (!sink->overwrite(context->idat_length_pos, length, 4)) png_error(png_ptr, "Can't finalize IDAT");
  }
  context->idat_length_pos = 0;
}

// The header of the first IDAT chunk opens the joined chunk, with the
// expected length or, when none is known, a placeholder fixed later.
void start_joined_idat(png_structp png_ptr, trsf_write_context* context, const png_byte* header) {
  const uint64_t length = context->best_idat_size > 0 ? context->best_idat_size : 8;
  if (length > MAX_CHUNK_LENGTH) trsf_throw(IDAT_TOO_BIG);
  context->idat_length_pos = context->out_file_size;
  png_byte out[8];
  std::memcpy(out, header, 8);
  png_save_uint_32(out, static_cast<uint32_t>(length));
  context->idat_length_written = length;
  context->idat_crc = crc_update(static_cast<uint32_t>(crc32(0, nullptr, 0)), out + 4, 4);
  put_bytes(png_ptr, context, out, 8);
}

// Makes room in a trial's kept data for `length` more bytes, leasing the
// larger buffer before it is allocated and, while the data moves over,
// the old one beside it. False when the budget has no room: the data is
// then not kept, and the output is encoded again instead.
bool lease_idat_room(trsf_write_context* context, size_t length) {
  std::vector<png_byte>& data = context->idat_data;
  trsf_budget_lease* lease = context->idat_lease;
  const size_t needed = data.size() + length;
  if (lease == nullptr || needed <= data.capacity()) return true;
  constexpr size_t STEP = size_t{1} << 20;
  const size_t grown = std::min(context->keep_limit, std::max(needed, data.capacity() + data.capacity() / 2 + STEP));
  if (!lease->reserve(grown)) return false;
  data.reserve(grown);
  lease->shrink_to(data.capacity());
  return true;
}

}  // namespace

bool trsf_chunk_allowed(const png_byte* chunk_type, const trsf_settings& settings) {
  if (trsf_is_core_chunk(chunk_type)) return true;
  if (trsf_chunk_is(chunk_type, "dSIG")) return false;
  if (trsf_strips_chunk(settings, chunk_type)) return false;
  if (settings.snip && trsf_is_anim_chunk(chunk_type)) return false;
  return true;
}

void trsf_on_write(png_structp png_ptr, png_bytep data, size_t length) {
  auto* context = static_cast<trsf_write_context*>(png_get_io_ptr(png_ptr));
  if (context == nullptr) internal_error(context, "Incorrect I/O handler setup");
  const png_uint_32 io_state = png_get_io_state(png_ptr);
  const png_uint_32 location = io_state & PNG_IO_MASK_LOC;
  if ((io_state & PNG_IO_MASK_OP) != PNG_IO_WRITING || location == 0)
    internal_error(context, "Incorrect info in png_ptr->io_state");

  if (location == PNG_IO_CHUNK_HDR) {
    if (length != 8) internal_error(context, "Writing chunk header, expecting 8 bytes");
    const png_byte* type = data + 4;
    const uint32_t chunk_length = png_get_uint_32(data);
    context->chunk_allowed = trsf_chunk_allowed(type, *context->settings);
    if (trsf_chunk_is(type, "IDAT")) {
      context->chunk_is_idat = true;
      context->out_idat_size += chunk_length;
      // A trial that can no longer win stops here; a tie still completes.
      if (context->sink == nullptr) {
        uint64_t threshold = context->max_idat_size;
        if (context->shared_threshold != nullptr)
          threshold = std::min<uint64_t>(threshold, context->shared_threshold->load(std::memory_order_relaxed));
        if (context->out_idat_size > threshold) throw trsf_trial_stop{};
        if (context->cancelled != nullptr && context->cancelled->load(std::memory_order_relaxed))
          throw trsf_trial_stop{};
      }
    } else {
      context->chunk_is_idat = false;
      if (trsf_chunk_is(type, "PLTE") || trsf_chunk_is(type, "tRNS")) context->out_palette_bytes += chunk_length + 12;
    }
  } else if (location == PNG_IO_CHUNK_CRC) {
    if (length != 4) internal_error(context, "Writing chunk CRC, expecting 4 bytes");
  }

  if (context->sink == nullptr) {
    // A trial keeps the image data it compressed, unless it grows too long.
    if (context->chunk_is_idat && location == PNG_IO_CHUNK_DATA && !context->idat_data_dropped) {
      if (context->idat_data.size() + length > context->keep_limit || !lease_idat_room(context, length)) {
        context->idat_data_dropped = true;
        std::vector<png_byte>().swap(context->idat_data);
        if (context->idat_lease != nullptr) context->idat_lease->release();
      } else {
        context->idat_data.insert(context->idat_data.end(), data, data + length);
      }
    }
    return;
  }
  if (location != PNG_IO_SIGNATURE && !context->chunk_allowed) return;

  const bool idat_open = context->idat_length_pos != 0;
  if (location == PNG_IO_CHUNK_HDR) {
    if (context->chunk_is_idat) {
      // Later IDAT chunks continue the joined one.
      if (!idat_open) start_joined_idat(png_ptr, context, data);
      return;
    }
    if (idat_open) finish_joined_idat(png_ptr, context);
  } else if (context->chunk_is_idat && location == PNG_IO_CHUNK_DATA) {
    context->idat_crc = crc_update(context->idat_crc, data, length);
  } else if (context->chunk_is_idat && location == PNG_IO_CHUNK_CRC) {
    return;  // the joined chunk gets its own CRC when it is finished
  }
  put_bytes(png_ptr, context, data, length);
}

trsf_write_context trsf_new_write_context(trsf_sink* sink, const trsf_settings* settings, const trsf_ui* ui) {
  trsf_write_context context{};
  context.sink = sink;
  context.settings = settings;
  context.ui = ui;
  return context;
}

trsf_png_writer::trsf_png_writer(trsf_file& file, trsf_sink* sink) : context_(&own_context_), file_(&file) {
  trsf_file_stats& stats = file.stats;
  own_context_ = trsf_new_write_context(sink, &file.settings, &file.ui);
  own_context_.best_idat_size = stats.best_idat_size;
  own_context_.max_idat_size = stats.max_idat_size;
  stats.out_file_size = 0;
  stats.out_idat_size = 0;
  stats.out_palette_bytes = 0;
  create();
}

trsf_png_writer::trsf_png_writer(trsf_write_context& context) : context_(&context) { create(); }

void trsf_png_writer::create() {
  png_ptr_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, context_, write_error, write_warning);
  if (png_ptr_ == nullptr) trsf_throw("Out of memory");
  info_ptr_ = png_create_info_struct(png_ptr_);
  if (info_ptr_ == nullptr) {
    png_destroy_write_struct(&png_ptr_, nullptr);
    trsf_throw("Out of memory");
  }
  png_set_write_fn(png_ptr_, context_, trsf_on_write, flush_context);
}

trsf_png_writer::~trsf_png_writer() {
  if (file_ != nullptr) {
    trsf_file_stats& stats = file_->stats;
    stats.out_file_size = context_->out_file_size;
    stats.out_idat_size = context_->out_idat_size;
    stats.out_palette_bytes = context_->out_palette_bytes;
  }
  png_destroy_write_struct(&png_ptr_, &info_ptr_);
}

void trsf_put_image(png_structp png_ptr, png_infop info_ptr, const trsf_image_record& image, bool with_metadata) {
  if (image.row_pointers == nullptr) throw trsf_internal_error{"No info in image"};

  png_set_IHDR(png_ptr, info_ptr, image.width, image.height, image.bit_depth, image.color_type, image.interlace_type,
               image.compression_type, image.filter_type);
  png_set_rows(png_ptr, info_ptr, image.row_pointers);
  // A suggested palette only belongs to colour images: a truecolour image
  // reduced to grey keeps its PLTE and hIST in the record, but PNG allows
  // neither on a grey image.
  const bool has_palette = image.palette != nullptr && (image.color_type & PNG_COLOR_MASK_COLOR) != 0;
  if (has_palette) png_set_PLTE(png_ptr, info_ptr, image.palette, image.num_palette);
  if (image.trans_alpha != nullptr || image.has_trans_color)
    png_set_tRNS(png_ptr, info_ptr, image.trans_alpha, image.num_trans,
                 image.has_trans_color ? &image.trans_color : nullptr);
  if (!with_metadata) return;

  if (image.has_background) png_set_bKGD(png_ptr, info_ptr, &image.background);
  if (image.hist != nullptr && has_palette) png_set_hIST(png_ptr, info_ptr, image.hist);
  if (image.has_sig_bit) png_set_sBIT(png_ptr, info_ptr, &image.sig_bit);
  if (image.num_unknowns > 0) {
    png_set_unknown_chunks(png_ptr, info_ptr, image.unknowns, image.num_unknowns);
    // libpng keeps only one location bit per chunk; set each one exactly.
    for (int i = 0; i < image.num_unknowns; ++i)
      png_set_unknown_chunk_location(png_ptr, info_ptr, i, image.unknowns[i].location);
  }
}

bool trsf_valid_encoding(const trsf_encoding& e) {
  return e.compression_level >= 1 && e.compression_level <= 9 && e.memory_level >= 1 && e.memory_level <= 9 &&
         e.strategy >= 0 && e.strategy <= 3 && e.filter >= 0 && e.filter <= 5;
}

void trsf_prepare_encoding(png_structp png_ptr, png_infop info_ptr, const trsf_image_record& image,
                           const trsf_settings& settings, const trsf_encoding& encoding, bool with_metadata) {
  png_set_compression_level(png_ptr, encoding.compression_level);
  png_set_compression_mem_level(png_ptr, encoding.memory_level);
  png_set_compression_strategy(png_ptr, encoding.strategy);
  png_set_filter(png_ptr, PNG_FILTER_TYPE_BASE, FILTER_SETS[encoding.filter]);
  // Huffman-only coding never looks back and run-length coding only one
  // byte back, so the smallest window costs them nothing.
  if (encoding.strategy == Z_HUFFMAN_ONLY || encoding.strategy == Z_RLE) png_set_compression_window_bits(png_ptr, 9);
  else if (settings.window_bits > 0) png_set_compression_window_bits(png_ptr, settings.window_bits);
  // Raw chunks are written whatever their safe-to-copy bit says.
  png_set_keep_unknown_chunks(png_ptr, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
  trsf_put_image(png_ptr, info_ptr, image, with_metadata);
}

void trsf_write_output(trsf_file& file, trsf_sink* sink, int compression_level, int memory_level, int strategy,
                       int filter) {
  const trsf_encoding encoding = {compression_level, memory_level, strategy, filter};
  if (!trsf_valid_encoding(encoding)) trsf_panic("Invalid encoding parameters");
  if (file.image.row_pointers == nullptr) trsf_panic("No info in image");

  try {
    trsf_png_writer writer(file, sink);
    trsf_prepare_encoding(writer.png(), writer.info(), file.image, file.settings, encoding, sink != nullptr);
    png_write_png(writer.png(), writer.info(), PNG_TRANSFORM_IDENTITY, nullptr);
  } catch (const trsf_trial_stop&) {
    file.stats.out_idat_size = TRSF_NO_IDAT_SIZE;
  } catch (...) {
    file.stats.out_idat_size = TRSF_NO_IDAT_SIZE;
    throw;
  }
}
