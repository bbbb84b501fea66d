/*
 * Turns the raw acTL, fcTL and fdAT chunks of a held image into frames with decoded rows, and
 * later writes rewritten chunks in place of the input's. trsf_read_animation runs first:
 * parse_chunks checks the sequence and joins each frame's data, the memory budget is reserved, and
 * trsf_decode_frame has libpng decode each frame as a small PNG built in memory. The result lives
 * in file.animation, where frames_read tells the other steps that the frames can be used. During
 * output, trsf_copy_animation_chunk is called chunk by chunk in input order and keeps its place in
 * copy_cursor.
 */
#include "engine/apng/animation.h"

#include <zlib.h>

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <string>

#include "engine/apng/repair.h"
#include "engine/chunks.h"
#include "engine/file.h"
#include "engine/png_geometry.h"
#include "engine/read/reader_hooks.h"
#include "engine/report.h"
#include "engine/trap.h"

namespace {

uint32_t be32(const png_byte* p) { return png_get_uint_32(p); }
// Both operands are promoted to int before the shift, so the high byte is not lost: bytes 1 and 44
// give 256 + 44 = 300.
uint16_t be16(const png_byte* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Why an animation is kept as it is, or null when its chunks were read.
const char* parse_chunks(trsf_file& file, trsf_animation& animation) {
  const trsf_image_record& image = file.image;
  bool dropped_fdat = false;  // an fdAT with a wrong CRC was left out
  for (const trsf_damaged_chunk& chunk : file.read.damaged_chunks)
    if (trsf_chunk_is(chunk.type, "fdAT")) dropped_fdat = true;
  bool have_actl = false;
  uint32_t num_frames = 0;
  uint32_t next_sequence = 0;
  for (int i = 0; i < image.num_unknowns; ++i) {
    const png_unknown_chunk& chunk = image.unknowns[i];
    const bool after_idat = (chunk.location & PNG_AFTER_IDAT) != 0;
    if (trsf_chunk_is(chunk.name, "acTL")) {
      // The frame count is taken from a single 8-byte acTL ahead of the image data; a second, late
      // or wrongly sized one ends the parse.
      if (have_actl || after_idat || chunk.size != 8) return "acTL";
      have_actl = true;
      num_frames = be32(chunk.data);
      continue;
    }
    const bool fctl = trsf_chunk_is(chunk.name, "fcTL");
    if (!fctl && !trsf_chunk_is(chunk.name, "fdAT")) continue;
    if (chunk.size < 4) return "sequence";
    const uint32_t sequence = be32(chunk.data);
    // A gap is only a chunk that failed its CRC and was left out.
    if (sequence != next_sequence && !(dropped_fdat && sequence > next_sequence)) return "sequence";
    // Counting goes on from the number found, not from the one expected. With a dropped fdAT, 0,
    // 1, 3 is accepted and 4 is expected next, while a repeated or smaller number is still
    // refused.
    next_sequence = sequence + 1;
    if (fctl) {
      trsf_frame frame;
      if (!trsf_read_control(chunk, animation.canvas_width, animation.canvas_height, animation.frames.empty(),
                             &frame.control))
        return "fcTL";
      // An fcTL ahead of the image data makes the IDAT image a frame of the animation; its pixels
      // are not in fdAT chunks, so this frame's `data` stays empty.
      frame.default_image = !after_idat;
      animation.frames.push_back(std::move(frame));
      continue;
    }
    // Frame data needs an fcTL of its own after the image data. Without this test, fdAT data could
    // be attached to the default image's frame.
    if (!after_idat || animation.frames.empty() || animation.frames.back().default_image) return "fdAT";
    trsf_frame& frame = animation.frames.back();
    // The payload starts after the 4-byte sequence number, but the size counters include it: an
    // fdAT of 104 bytes adds 100 bytes to `data` and 104 to both counters.
    frame.data.insert(frame.data.end(), chunk.data + 4, chunk.data + chunk.size);
    frame.chunk_bytes += chunk.size;
    animation.in_fdat_bytes += chunk.size;
  }
  // The count in acTL must match the fcTL chunks found, and an animation of no frames is refused
  // as well.
  if (!have_actl || num_frames != animation.frames.size() || num_frames == 0) return "acTL";
  // A frame without data is accepted only when an fdAT was dropped for its CRC; its decoding then
  // reports the damage.
  for (const trsf_frame& frame : animation.frames)
    if (!frame.default_image && frame.data.empty() && !dropped_fdat) return "fdAT";
  return nullptr;
}

// libpng reading a frame wrapped as a PNG datastream held in memory.
struct memory_input {
  const std::string* bytes;
  size_t position;
};

// `position` never passes the end of the buffer, so the subtraction cannot wrap. A short read goes
// through png_error to frame_error, which leaves by an exception.
void read_memory(png_structp png_ptr, png_bytep data, size_t length) {
  auto* input = static_cast<memory_input*>(png_get_io_ptr(png_ptr));
  if (input->bytes->size() - input->position < length) png_error(png_ptr, "Not enough image data");
  std::memcpy(data, input->bytes->data() + input->position, length);
  input->position += length;
}

// libpng requires that an error handler does not return. The exception thrown here is caught in
// trsf_decode_frame.
[[noreturn]] void frame_error(png_structp, png_const_charp message) { trsf_throw(message != nullptr ? message : ""); }

// Keeps the first warning only, in the string that trsf_decode_frame passed as the error pointer.
// A warning does not stop the decoding, but it makes the returned text non-empty.
void frame_warning(png_structp png_ptr, png_const_charp message) {
  auto* problem = static_cast<std::string*>(png_get_error_ptr(png_ptr));
  if (problem->empty()) *problem = message != nullptr ? message : "";
}

// Appends one PNG chunk: big-endian length, type, data, then the CRC, which covers type and data
// but not the length.
void put_chunk(std::string& out, const char* type, const void* data, size_t length) {
  png_byte header[8];
  png_save_uint_32(header, static_cast<png_uint_32>(length));
  std::memcpy(header + 4, type, 4);
  out.append(reinterpret_cast<const char*>(header), 8);
  out.append(static_cast<const char*>(data), length);
  uLong crc = crc32(0, header + 4, 4);
  // For a null buffer, zlib's crc32 returns its initial value and would discard the CRC of the
  // type, and an empty vector's data() may be null. Empty data is therefore not passed on.
  if (length > 0) crc = crc32(crc, static_cast<const Bytef*>(data), static_cast<uInt>(length));
  png_byte tail[4];
  png_save_uint_32(tail, static_cast<png_uint_32>(crc));
  out.append(reinterpret_cast<const char*>(tail), 4);
}

}  // namespace

trsf_pixel_format trsf_format_of(const trsf_image_record& image) {
  trsf_pixel_format format;
  format.bit_depth = image.bit_depth;
  format.color_type = image.color_type;
  if (image.color_type == PNG_COLOR_TYPE_PALETTE && image.palette != nullptr)
    format.palette.assign(image.palette, image.palette + image.num_palette);
  if (image.color_type == PNG_COLOR_TYPE_PALETTE && image.trans_alpha != nullptr)
    format.trans_alpha.assign(image.trans_alpha, image.trans_alpha + image.num_trans);
  // A palette image carries its transparency in trans_alpha, so a colour key is taken over for the
  // other colour types only.
  format.has_trans_color = image.has_trans_color && image.color_type != PNG_COLOR_TYPE_PALETTE;
  if (format.has_trans_color) format.trans_color = image.trans_color;
  return format;
}

bool trsf_same_format(const trsf_pixel_format& a, const trsf_pixel_format& b) {
  const auto same_colour = [](const png_color& x, const png_color& y) {
    return x.red == y.red && x.green == y.green && x.blue == y.blue;
  };
  const png_color_16 &s = a.trans_color, &t = b.trans_color;
  // The palette sizes are compared before std::equal, which reads as many entries of b as a has.
  // The key's samples count only when both formats have a key, since they mean nothing otherwise.
  return a.bit_depth == b.bit_depth && a.color_type == b.color_type && a.palette.size() == b.palette.size() &&
         std::equal(a.palette.begin(), a.palette.end(), b.palette.begin(), same_colour) &&
         a.trans_alpha == b.trans_alpha && a.has_trans_color == b.has_trans_color &&
         (!a.has_trans_color || (s.red == t.red && s.green == t.green && s.blue == t.blue && s.gray == t.gray));
}

// Wraps the data in a signature, IHDR, optional PLTE and tRNS, one IDAT and IEND, so that libpng's
// own reader does the inflating, unfiltering and deinterlacing.
std::string trsf_decode_frame(const trsf_pixel_format& format, uint32_t width, uint32_t height, int interlace,
                              const std::vector<png_byte>& data, std::vector<png_byte>* rows, size_t* row_bytes) {
  static const png_byte signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  std::string png(reinterpret_cast<const char*>(signature), 8);
  png_byte ihdr[13];
  png_save_uint_32(ihdr, width);
  png_save_uint_32(ihdr + 4, height);
  ihdr[8] = static_cast<png_byte>(format.bit_depth);
  ihdr[9] = static_cast<png_byte>(format.color_type);
  ihdr[10] = ihdr[11] = 0;
  ihdr[12] = static_cast<png_byte>(interlace);
  put_chunk(png, "IHDR", ihdr, 13);
  if (!format.palette.empty()) put_chunk(png, "PLTE", format.palette.data(), format.palette.size() * 3);
  if (!format.trans_alpha.empty()) put_chunk(png, "tRNS", format.trans_alpha.data(), format.trans_alpha.size());
  // libpng reads the image data as any PNG's: one IDAT of at most the chunk limit.
  if (data.size() > TRSF_MAX_CHUNK_LENGTH) return "fdAT data too large";
  put_chunk(png, "IDAT", data.data(), data.size());
  put_chunk(png, "IEND", "", 0);

  *row_bytes = static_cast<size_t>(trsf_row_bytes(width, trsf_pixel_bits(format.bit_depth, format.color_type)));
  // Zeroed up front, so that rows libpng never reaches are 0 after an error.
  rows->assign(*row_bytes * height, 0);

  std::string problem;
  png_structp png_ptr = png_create_read_struct(PNG_LIBPNG_VER_STRING, &problem, frame_error, frame_warning);
  if (png_ptr == nullptr) trsf_throw("Out of memory");
  png_infop info_ptr = png_create_info_struct(png_ptr);
  // Releases libpng's structures on each way out, including the exceptions thrown below. It holds
  // the addresses of the pointers because png_destroy_read_struct takes them that way.
  struct destroyer {
    png_structp* png;
    png_infop* info;
    ~destroyer() { png_destroy_read_struct(png, info, nullptr); }
  } destroy{&png_ptr, &info_ptr};
  if (info_ptr == nullptr) trsf_throw("Out of memory");
  memory_input input{&png, 0};
  std::vector<png_bytep> pointers(height);
  for (uint32_t y = 0; y < height; ++y) pointers[y] = rows->data() + size_t{y} * *row_bytes;
  try {
    png_set_read_fn(png_ptr, &input, read_memory);
    // Raises libpng's default limit of 1,000,000 pixels per side, so that a large frame is not
    // refused for its size alone.
    png_set_user_limits(png_ptr, TRSF_PNG_UINT_MAX, TRSF_PNG_UINT_MAX);
    png_read_info(png_ptr, info_ptr);
    // Has to come before png_read_update_info. libpng then merges the passes of an interlaced
    // frame into full rows.
    png_set_interlace_handling(png_ptr);
    png_read_update_info(png_ptr, info_ptr);
    png_read_image(png_ptr, pointers.data());
    // Reading on to IEND makes libpng finish the image data, so that trouble after the last row is
    // noticed too.
    png_read_end(png_ptr, nullptr);
  } catch (const trsf_error& error) {
    // A warning recorded earlier wins over the error that ended the decoding. The fallback text
    // matters because an empty result means success.
    if (problem.empty()) problem = error.message.empty() ? "Damaged image data" : error.message;
  }
  return problem;
}

bool trsf_read_control(const png_unknown_chunk& chunk, uint32_t canvas_width, uint32_t canvas_height, bool first,
                       trsf_frame_control* control) {
  // 4 bytes of sequence number and 22 bytes of fields; the offsets below count from the end of the
  // sequence number.
  if (chunk.size != 26) return false;
  const png_byte* d = chunk.data + 4;
  trsf_frame_control& c = *control;
  c = {be32(d), be32(d + 4), be32(d + 8), be32(d + 12), be16(d + 16), be16(d + 18), d[20], d[21]};
  // The offset is compared with the room left, since offset + width could overflow. On a canvas
  // 100 wide, a frame of 40 may start at 60 but not at 61. For a width of 120 the subtraction
  // wraps to a huge number, and the separate width test refuses the frame. `*control` has been
  // overwritten even when the result is false.
  if (c.width == 0 || c.height == 0 || c.x_offset > canvas_width - c.width || c.width > canvas_width ||
      c.height > canvas_height || c.y_offset > canvas_height - c.height || c.dispose_op > TRSF_DISPOSE_PREVIOUS ||
      c.blend_op > TRSF_BLEND_OVER)
    return false;
  // Before the image data, the default image as the first frame: the whole
  // canvas.
  const bool before_idat = (chunk.location & PNG_AFTER_IDAT) == 0;
  return !before_idat ||
         (first && c.x_offset == 0 && c.y_offset == 0 && c.width == canvas_width && c.height == canvas_height);
}

// Relies on frames_read, which trsf_read_animation sets as its last act, so the answer holds only
// after that call.
bool trsf_frames_kept_as_read(const trsf_file& file) {
  const uint32_t status = file.stats.status;
  const trsf_settings& settings = file.settings;
  return (status & TRSF_STATUS_APNG) && (status & TRSF_STATUS_MULTI_IMAGE) && (status & TRSF_STATUS_PNG_FILE) &&
         !settings.snip && !file.animation.frames_read;
}

void trsf_read_animation(trsf_file& file, png_structp reader) {
  trsf_animation& animation = file.animation;
  // Starts from an empty record, so every early return below leaves frames_read false.
  animation = trsf_animation{};
  const trsf_settings& settings = file.settings;
  const trsf_image_record& image = file.image;
  if (image.row_pointers == nullptr) return;
  // An animated GIF comes with an animated PNG's raw chunks, made by its
  // reader only when the frames are kept and always valid; they are never
  // copied as they are, so -nz does not apply to them.
  if ((file.stats.status & TRSF_STATUS_GIF_ANIMATION) == 0) {
    if (!(file.stats.status & TRSF_STATUS_APNG) || !(file.stats.status & TRSF_STATUS_PNG_FILE) || settings.snip) return;
    if (settings.fix) trsf_repair_animation(file, reader);
    // The status is tested again because the repair works on the same file record: a file that is
    // no longer marked as animated after it goes no further.
    if (!(file.stats.status & TRSF_STATUS_APNG) || settings.no_idat_recoding) return;
  }
  animation.canvas_width = image.width;
  animation.canvas_height = image.height;
  animation.input_interlace = image.interlace_type;
  animation.format = trsf_format_of(image);
  const trsf_pixel_format& format = animation.format;

  const char* problem = parse_chunks(file, animation);
  if (problem != nullptr && settings.fix) {
    // The repair leaves a sequence this code reads; should it not, the
    // frames are not written as they are.
    trsf_snip_animation(file, reader, "its chunks are out of sequence");
    animation = trsf_animation{};
    return;
  }
  // Not an error for the file: the record is emptied, and with frames_read false
  // trsf_frames_kept_as_read reports that the frames stay as they were.
  if (problem != nullptr) {
    const std::string message =
        std::string("Unexpected ") + problem + " in the animation; its frames are kept as they are";
    trsf_print_warning(file.ui, message.c_str());
    animation = trsf_animation{};
    return;
  }
  // A single frame, the default image, is the image itself.
  bool later_frames = false;
  for (const trsf_frame& frame : animation.frames) later_frames |= !frame.default_image;
  if (!later_frames) {
    animation = trsf_animation{};
    return;
  }
  // The frames' rows, the copies the reductions and the check make of them
  // and of the default image, and the check's canvases (two compositors,
  // each a canvas and a saved one, 8 bytes a pixel), from the budget.
  const unsigned bits = trsf_pixel_bits(format.bit_depth, format.color_type);
  // Summed in 128 bits, so that huge dimensions cannot wrap to a small request. The image's own
  // rows are counted here, and once more in the loop when the default image is also a frame.
  unsigned __int128 rows_bytes = static_cast<unsigned __int128>(trsf_row_bytes(image.width, bits)) * image.height;
  for (const trsf_frame& frame : animation.frames)
    rows_bytes += static_cast<unsigned __int128>(trsf_row_bytes(frame.control.width, bits)) * frame.control.height;
  // For a canvas of 100 x 100 with 8-bit RGBA and a single frame of 50 x 50, the rows take 40000 +
  // 10000 bytes, times 3 is 150000; the four canvases add 320000, so 470000 bytes are reserved.
  const unsigned __int128 needed = rows_bytes * 3 + static_cast<unsigned __int128>(image.width) * image.height * 8 * 4;
  // The range test comes first, so the cast to 64 bits cannot cut the number short.
  if (needed > UINT64_MAX || !trsf_budget_reserve_image(reader, static_cast<uint64_t>(needed))) {
    animation = trsf_animation{};
    // A damaged file's frames are not known to decode, and -fix must not
    // write them as they are.
    if (settings.fix && (file.stats.status & TRSF_STATUS_DAMAGED)) {
      trsf_snip_animation(file, reader, "not enough memory for its frames");
      return;
    }
    trsf_print_warning(file.ui, "Not enough memory for the animation frames; they are kept as they are");
    return;
  }
  // A frame that fails to decode is marked and reported, and the loop goes on to the next one. The
  // number in the warning counts from 0 and includes the default image when that is a frame.
  for (size_t i = 0; i < animation.frames.size(); ++i) {
    trsf_frame& frame = animation.frames[i];
    if (frame.default_image) continue;
    const std::string failure = trsf_decode_frame(format, frame.control.width, frame.control.height,
                                                  animation.input_interlace, frame.data, &frame.rows, &frame.row_bytes);
    if (failure.empty()) continue;
    frame.damaged = true;
    const std::string message = "fdAT of frame " + std::to_string(i) + ": " + failure;
    png_warning(reader, message.c_str());
  }
  // Until a frame is recompressed the output is as large as the input, so the size report then
  // shows no change.
  animation.out_fdat_bytes = animation.in_fdat_bytes;
  // Set last, once the parse, the reservation and the decoding are over; the other steps take it
  // as leave to use the frames.
  animation.frames_read = true;
}

void trsf_print_animation_size(const trsf_file& file, bool output) {
  const trsf_animation& animation = file.animation;
  if (!animation.frames_read) return;
  const trsf_ui& ui = file.ui;
  // A converted animation (a GIF's) had no fdAT data of its own.
  const bool had_fdat = (file.stats.status & TRSF_STATUS_PNG_STREAM) != 0;
  if (!output) {
    if (had_fdat) ui.print_message("Input fdAT size = %" PRIu64 " bytes\n", animation.in_fdat_bytes);
    return;
  }
  ui.print_message("\nOutput fdAT size = %" PRIu64 " bytes", animation.out_fdat_bytes);
  if (!had_fdat) return;
  ui.print_message(" (");
  trsf_print_size_change(ui, animation.in_fdat_bytes, animation.out_fdat_bytes, 0);
  ui.print_message(")");
}

namespace {

// The held image's tRNS chunk, with the key the frames are drawn over.
void write_key_transparency(const trsf_image_record& image, png_structp writer) {
  std::vector<png_byte> data;
  if (image.color_type == PNG_COLOR_TYPE_PALETTE) {
    data.assign(image.trans_alpha, image.trans_alpha + image.num_trans);
  } else {
    const png_color_16& t = image.trans_color;
    const png_uint_16 samples[3] = {t.red, t.green, t.blue};
    // A grey key is one 16-bit sample and an RGB key three, so the chunk holds 2 or 6 bytes, high
    // byte first.
    const size_t count = image.color_type == PNG_COLOR_TYPE_GRAY ? 1 : 3;
    data.resize(count * 2);
    for (size_t i = 0; i < count; ++i) png_save_uint_16(&data[2 * i], count == 1 ? t.gray : samples[i]);
  }
  png_write_chunk(writer, reinterpret_cast<png_const_bytep>("tRNS"), data.data(), data.size());
}

}  // namespace

// Works in step with the copy of the input: each input fcTL triggers the output of the next held
// frame. The calls must therefore come once per chunk and in file order.
bool trsf_copy_animation_chunk(trsf_file& file, png_structp writer, const png_byte* chunk_type) {
  trsf_animation& animation = file.animation;
  if (!animation.rewritten) return false;
  const trsf_image_record& image = file.image;
  if (animation.keyed) {
    if (trsf_chunk_is(chunk_type, "PLTE")) {
      png_write_chunk(writer, chunk_type, reinterpret_cast<png_const_bytep>(image.palette),
                      size_t(image.num_palette) * 3);
      return true;
    }
    const bool transparency = trsf_chunk_is(chunk_type, "tRNS");
    // Whichever comes first, the input's tRNS or its first IDAT, triggers the new tRNS, and
    // key_copied prevents a second one. An IDAT then continues below, because it still has to be
    // copied itself.
    if ((transparency || trsf_chunk_is(chunk_type, "IDAT")) && !animation.key_copied) {
      animation.key_copied = true;
      write_key_transparency(image, writer);
    }
    if (transparency) return true;
  }
  // A reference into the file's record, so the position survives from one call to the next.
  size_t& i = animation.copy_cursor;
  // Moves the cursor to the next held fcTL; false when none is left.
  const auto seek_control = [&] {
    while (i < size_t(image.num_unknowns) && !trsf_chunk_is(image.unknowns[i].name, "fcTL")) ++i;
    return i < size_t(image.num_unknowns);
  };
  // Files may split their image data over several IDAT chunks; the flag lets only the first one
  // write the control.
  if (animation.default_merged && !animation.default_control_copied && trsf_chunk_is(chunk_type, "IDAT")) {
    animation.default_control_copied = true;
    if (!seek_control()) trsf_panic("Animation frames out of step with the input");
    // Stepping past this fcTL makes the next input fcTL write the following frame. With three held
    // controls, one goes out here and the first two input fcTLs write the other two.
    const png_unknown_chunk& chunk = image.unknowns[i++];
    png_write_chunk(writer, chunk.name, chunk.data, chunk.size);
    return false;  // the IDAT follows
  }
  const bool fctl = trsf_chunk_is(chunk_type, "fcTL");
  if (!fctl && !trsf_chunk_is(chunk_type, "fdAT")) return false;
  if (!fctl) return true;  // written with its fcTL
  if (!seek_control()) {
    // One input frame fewer is written: the last fcTL finds none left.
    if (animation.default_merged) return true;
    trsf_panic("Animation frames out of step with the input");
  }
  // Starts on the fcTL found above, writes it and the fdAT chunks after it, and stops on the next
  // fcTL, where the following call resumes. Other chunk types in between are passed over here.
  for (bool first = true; i < size_t(image.num_unknowns); ++i, first = false) {
    const png_unknown_chunk& chunk = image.unknowns[i];
    if (!first && trsf_chunk_is(chunk.name, "fcTL")) break;
    if (trsf_chunk_is(chunk.name, "fcTL") || trsf_chunk_is(chunk.name, "fdAT"))
      png_write_chunk(writer, chunk.name, chunk.data, chunk.size);
  }
  return true;
}
