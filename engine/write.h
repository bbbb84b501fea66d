// Output writing: every PNG datastream the engine produces (trials, the
// final encoding, the chunk copy) goes through libpng's writer and the write
// callback below, which decides which chunks reach the file, joins all IDAT
// chunks into one and counts what was written.
#pragma once

#include <png.h>

#include <cstdint>
#include <cstdio>

// Everything one write needs besides libpng: the stream, the writing state
// and the counters. The write callback reaches it through libpng's I/O
// pointer, so that several writes (trials on several cores) could run side
// by side, each with a context of its own.
struct trsf_write_context {
  std::FILE* stream;  // the output stream, or null for a trial

  // Writing state.
  bool chunk_allowed;            // the chunk whose header came last reaches the file
  bool chunk_is_idat;            // that chunk is an IDAT chunk
  int64_t idat_length_pos;       // position of the joined IDAT's length field; 0: none open
  uint64_t idat_length_written;  // the value put into that field
  uint32_t idat_crc;             // running CRC of the joined chunk's type and data

  // Taken from the per-file record when the write starts.
  uint64_t best_idat_size;  // expected size of the joined IDAT data; 0 when unknown
  uint64_t max_idat_size;   // a trial is abandoned once its IDAT data passes this

  // Output counters, copied back to the per-file record when the write ends.
  uint64_t out_file_size;
  uint64_t out_idat_size;
  uint32_t out_palette_bytes;
};

// One libpng write structure and its info, with the engine's error and
// warning hooks and trsf_on_write installed on a fresh write context for
// `stream` (null for a trial): writing state cleared, output counters 0, the
// expected IDAT size and the abandonment threshold taken from
// trsf_state().stats (best_idat_size, max_idat_size). Throws "Out of memory"
// when libpng cannot make the structures.
// The destructor destroys the libpng structures and leaves the counters of
// the write (out_file_size, out_idat_size, out_palette_bytes) in
// trsf_state().stats, also when the write was ended by a throw.
// trsf_write_output uses it; the chunk copy uses it with png_write_sig and
// png_write_chunk.
class trsf_png_writer {
 public:
  explicit trsf_png_writer(std::FILE* stream);
  ~trsf_png_writer();
  trsf_png_writer(const trsf_png_writer&) = delete;
  trsf_png_writer& operator=(const trsf_png_writer&) = delete;

  png_structp png() const { return png_ptr_; }
  png_infop info() const { return info_ptr_; }
  const trsf_write_context& context() const { return context_; }

 private:
  trsf_write_context context_;
  png_structp png_ptr_ = nullptr;
  png_infop info_ptr_ = nullptr;
};

// Encodes the held image with one parameter set: zlib compression level 1-9,
// memory level 1-9, strategy 0-3, filter choice 0-5 (0-4 one fixed PNG
// filter, 5 libpng's adaptive choice per row). With a stream, the whole
// datastream with metadata is written to it; without one (a trial) only the
// IDAT size is measured and the write is abandoned once it passes
// max_idat_size. Afterwards trsf_state().stats.out_idat_size holds the IDAT
// size, or 2^31 when the write was abandoned or failed. Throws the message of
// any failure other than abandonment; impossible parameters are an internal
// error.
void trsf_write_output(std::FILE* stream, int compression_level, int memory_level, int strategy,
                       int filter);

// Gives the held image to a libpng write structure and its info: header,
// rows (still owned by the record), PLTE and tRNS; with metadata also bKGD,
// hIST, sBIT and every raw chunk in its place relative to PLTE and IDAT.
void trsf_put_image(png_structp png_ptr, png_infop info_ptr, bool with_metadata);

// The libpng write callback; its I/O pointer is a trsf_write_context.
void trsf_on_write(png_structp png_ptr, png_bytep data, size_t length);

// Whether a chunk of this type may reach an output file.
bool trsf_chunk_allowed(const png_byte* chunk_type);
