/*
 * Pulls GIF data from a stdio stream: the screen header, extension data, and images unpacked from
 * LZW codes into rows of palette indices. For each pixel gif_read_image asks LZWReadByte, which
 * takes codes from gif_get_code, which refills its bit buffer through gif_get_data_block. The
 * gif_decoder carries the state between these calls, so LZWReadByte needs a call with init before
 * an image's first pixel. Read errors leave through gif_fail, which does not return, so callers
 * use results unchecked.
 */
#include "import/gif_lzw.h"

#include <cstdlib>
#include <cstring>

// Clearing the pointer makes a second release harmless, as when the extension's destructor runs
// after gif_fail has already freed the buffer.
void gif_release_extension(gif_extension* extension) {
  std::free(extension->buffer);
  extension->buffer = nullptr;
  extension->size = 0;
}

void gif_fail(gif_decoder& decoder, const char* message) {
  // The release comes first because neither exit below returns, and a png_error that leaves by
  // longjmp runs no destructor to free the buffer.
  if (decoder.current_extension != nullptr) gif_release_extension(decoder.current_extension);
  if (decoder.throw_frame_failures) throw gif_frame_failure{message};
  png_error(decoder.png_ptr, message);
}

void gif_warn(gif_decoder& decoder, const char* message) { png_warning(decoder.png_ptr, message); }

namespace {

const png_color gif_default_colors[8] = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0}, {0, 255, 255},
                                         {0, 255, 0}, {255, 0, 255},   {0, 0, 255}, {255, 255, 0}};

const char* const GIF_EOF = "Error reading file or unexpected end of file";

// Reads sub-blocks up to and including the empty one.
void skip_data_blocks(gif_decoder& decoder) {
  png_byte scratch[255];
  while (gif_get_data_block(decoder, scratch) != 0) {
  }
}

// Literals get themselves as suffix, so the walk in LZWReadByte can finish with a suffix lookup
// for them too. With min_code_size 2, clear_code is 4 and the end code 5; entries start at slot 6,
// codes are 3 bits wide, and width_limit 8 is the first slot number needing 4 bits.
void reset_table(gif_lzw& lzw) {
  for (int i = 0; i < LZW_TABLE_SIZE; ++i) {
    lzw.prefix[i] = 0;
    lzw.suffix[i] = static_cast<uint16_t>(i < lzw.clear_code ? i : 0);
  }
  lzw.code_width = lzw.min_code_size + 1;
  lzw.width_limit = 2 * lzw.clear_code;
  lzw.next_slot = lzw.clear_code + 2;
  lzw.stack_top = 0;
}

// Every proper string is shorter than the table, so a walk that fills the
// stack has gone round a cycle of entries.
void push(gif_decoder& decoder, int value) {
  gif_lzw& lzw = decoder.lzw;
  if (lzw.stack_top >= LZW_STACK_SIZE) gif_fail(decoder, "GIF/LZW error: circular table entry");
  lzw.stack[lzw.stack_top++] = static_cast<uint16_t>(value);
}

}  // namespace

void gif_read_exact(gif_decoder& decoder, png_bytep out, size_t length) {
  if (length > 0 && std::fread(out, 1, length, decoder.stream) != length) gif_fail(decoder, GIF_EOF);
}

int gif_read_byte(gif_decoder& decoder) {
  const int c = std::getc(decoder.stream);
  if (c == EOF) gif_fail(decoder, GIF_EOF);
  return c;
}

// A local table wins over the screen's. The result points into the image or the screen when either
// has a table, so it must not outlive them.
const png_color* gif_image_colors(const gif_image& image, uint32_t* count) {
  if (image.has_local_table) {
    *count = image.local_table_size;
    return image.color_table;
  }
  if (image.screen->has_color_table) {
    *count = image.screen->color_table_size;
    return image.screen->color_table;
  }
  *count = 8;
  return gif_default_colors;
}

// The recorded length tells LZWReadByte at the end code whether the empty sub-block was already
// consumed. The buffer needs room for 255 bytes.
int gif_get_data_block(gif_decoder& decoder, png_bytep buffer) {
  const int count = gif_read_byte(decoder);
  decoder.last_block_length = count;
  gif_read_exact(decoder, buffer, static_cast<size_t>(count));
  return count;
}

int gif_get_code(gif_decoder& decoder, int code_width) {
  gif_bits& bits = decoder.bits;
  if (bits.bit_pos + code_width >= bits.bit_end) {
    if (bits.data_ended) {
      if (bits.bit_pos >= bits.bit_end) gif_fail(decoder, "GIF/LZW error: ran off the end of my bits");
      return -1;
    }
    // A code may span several short sub-blocks. Its unread bits (fewer than
    // a code's width) always lie in the two carried bytes.
    do {
      if (bits.byte_count >= 2) {
        bits.buffer[0] = bits.buffer[bits.byte_count - 2];
        bits.buffer[1] = bits.buffer[bits.byte_count - 1];
      }
      const int length = gif_get_data_block(decoder, bits.buffer + 2);
      if (length == 0) bits.data_ended = true;
      bits.byte_count = 2 + length;
      // The old end of data now lies at bit 16, after the two carried bytes. With bit_pos 2050 and
      // bit_end 2056, six bits are unread and the new position is 10. On the first fill both are
      // 0, which gives 16, the start of the fresh data.
      bits.bit_pos = bits.bit_pos - bits.bit_end + 16;
      bits.bit_end = bits.byte_count * 8;
    } while (bits.bit_pos + code_width > bits.bit_end && !bits.data_ended);
  }
  int code = 0;
  for (int i = 0; i < code_width; ++i) {
    const int at = bits.bit_pos + i;
    code |= ((bits.buffer[at / 8] >> (at % 8)) & 1) << i;
  }
  bits.bit_pos += code_width;
  return code;
}

int LZWReadByte(gif_decoder& decoder, bool init, int min_code_size) {
  gif_lzw& lzw = decoder.lzw;
  if (init) {
    lzw.min_code_size = min_code_size;
    lzw.clear_code = 1 << min_code_size;
    lzw.eoi_code = lzw.clear_code + 1;
    reset_table(lzw);
    std::memset(&decoder.bits, 0, sizeof decoder.bits);
    lzw.first_call = true;
    return 0;
  }

  // The first code has no predecessor, so it adds no table entry; it seeds prev_code and
  // first_value and is returned directly.
  if (lzw.first_call) {
    lzw.first_call = false;
    int code;
    do {
      code = gif_get_code(decoder, lzw.code_width);
      lzw.first_value = lzw.prev_code = code;
    } while (code == lzw.clear_code);
    return code;
  }

  if (lzw.stack_top > 0) return lzw.stack[--lzw.stack_top];

  int code = gif_get_code(decoder, lzw.code_width);
  if (code < 0) return code;

  if (code == lzw.clear_code) {
    reset_table(lzw);
    code = gif_get_code(decoder, lzw.code_width);
    lzw.first_value = lzw.prev_code = code;
    return code;
  }

  if (code == lzw.eoi_code) {
    // If the empty sub-block was the last one read, skipping again would eat into whatever follows
    // the image.
    if (decoder.last_block_length != 0) skip_data_blocks(decoder);
    return -2;
  }

  const int this_code = code;
  // A code not yet in the table stands for the previous string plus that string's first value.
  // With min_code_size 2, take codes 1 and 6: slot 6 is still free, so 1 is pushed, the walk
  // restarts at code 1 and pushes 1 again. Entry 6 becomes prefix 1, suffix 1, and the output is
  // 1, 1, 1.
  if (code >= lzw.next_slot) {
    push(decoder, lzw.first_value);
    code = lzw.prev_code;
  }
  // Following prefixes yields the string back to front, hence the stack: its first value is pushed
  // last and popped first. Later calls hand out the remainder before reading another code.
  while (code >= lzw.clear_code) {
    push(decoder, lzw.suffix[code]);
    if (lzw.prefix[code] == code) gif_fail(decoder, "GIF/LZW error: circular table entry");
    code = lzw.prefix[code];
  }
  lzw.first_value = lzw.suffix[code];
  push(decoder, lzw.first_value);

  // The new entry is the previous string extended by this one's first value. When next_slot
  // reaches 8, codes grow from 3 to 4 bits and the limit becomes 16. Growth stops at 12 bits, and
  // a full table stays unchanged until a clear code.
  if (lzw.next_slot < LZW_TABLE_SIZE) {
    lzw.prefix[lzw.next_slot] = static_cast<uint16_t>(lzw.prev_code);
    lzw.suffix[lzw.next_slot] = static_cast<uint16_t>(lzw.first_value);
    ++lzw.next_slot;
    if (lzw.next_slot >= lzw.width_limit && lzw.width_limit < LZW_TABLE_SIZE) {
      lzw.width_limit *= 2;
      ++lzw.code_width;
    }
  }
  lzw.prev_code = this_code;
  return lzw.stack[--lzw.stack_top];
}

void gif_read_screen(gif_decoder& decoder, gif_screen* screen) {
  png_byte header[6 + 7];
  gif_read_exact(decoder, header, sizeof header);
  screen->width = header[6] | (uint32_t(header[7]) << 8);
  screen->height = header[8] | (uint32_t(header[9]) << 8);
  screen->has_color_table = (header[10] & 0x80) != 0;
  // The low three bits give a power of two: 0 means 2 entries, 7 means 256, which fills the table
  // arrays exactly.
  screen->color_table_size = screen->has_color_table ? 2u << (header[10] & 7) : 0;
  screen->background = header[11];
  if (screen->has_color_table) {
    png_byte table[3 * 256];
    gif_read_exact(decoder, table, 3 * screen->color_table_size);
    for (uint32_t i = 0; i < screen->color_table_size; ++i)
      screen->color_table[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2]};
  }
  if (screen->width == 0 || screen->height == 0) gif_fail(decoder, "Invalid image dimensions");
  if (screen->background != 0 && (!screen->has_color_table || screen->background >= screen->color_table_size))
    screen->background = 0;
}

gif_opened gif_open(png_structp png_ptr, std::FILE* stream) {
  gif_opened opened{std::make_unique<gif_decoder>(), std::make_unique<gif_screen>()};
  opened.decoder->png_ptr = png_ptr;
  opened.decoder->stream = stream;
  gif_read_screen(*opened.decoder, opened.screen.get());
  return opened;
}

// The old buffer pointer is overwritten without being freed, so the extension must not hold a
// buffer yet. Once it is current, gif_fail releases it.
void gif_begin_extensions(gif_decoder& decoder, const gif_screen* screen, gif_extension* extension) {
  extension->screen = screen;
  extension->buffer = static_cast<png_bytep>(std::malloc(256));
  if (extension->buffer == nullptr) gif_fail(decoder, "Out of memory");
  extension->size = 256;
  decoder.current_extension = extension;
}

size_t gif_read_extension_data(gif_decoder& decoder, gif_extension* extension) {
  size_t length = 0;
  for (;;) {
    // Room for a full sub-block is made before its length is known: a first block of 255 leaves 1
    // of 256 bytes free, so the buffer grows to 1280. Growing may move it, which invalidates older
    // pointers into it.
    if (extension->size - length < 255) {
      const size_t size = extension->size + 1024;
      png_bytep grown = static_cast<png_bytep>(std::realloc(extension->buffer, size));
      if (grown == nullptr) gif_fail(decoder, "Out of memory");
      extension->buffer = grown;
      extension->size = size;
    }
    const int count = gif_read_byte(decoder);
    if (count == 0) return length;
    gif_read_exact(decoder, extension->buffer + length, static_cast<size_t>(count));
    length += static_cast<size_t>(count);
  }
}

void gif_read_descriptor(gif_decoder& decoder, gif_image* image) {
  png_byte descriptor[9];
  gif_read_exact(decoder, descriptor, sizeof descriptor);
  image->left = descriptor[0] | (uint32_t(descriptor[1]) << 8);
  image->top = descriptor[2] | (uint32_t(descriptor[3]) << 8);
  image->width = descriptor[4] | (uint32_t(descriptor[5]) << 8);
  image->height = descriptor[6] | (uint32_t(descriptor[7]) << 8);
  image->has_local_table = (descriptor[8] & 0x80) != 0;
  image->interlaced = (descriptor[8] & 0x40) != 0;
  image->local_table_size = image->has_local_table ? 2u << (descriptor[8] & 7) : 0;
  if (image->has_local_table) {
    png_byte table[3 * 256];
    gif_read_exact(decoder, table, 3 * image->local_table_size);
    for (uint32_t i = 0; i < image->local_table_size; ++i)
      image->color_table[i] = {table[3 * i], table[3 * i + 1], table[3 * i + 2]};
  }
}

void gif_read_image(gif_decoder& decoder, gif_image* image) {
  gif_read_descriptor(decoder, image);
  const gif_screen& screen = *image->screen;
  if (image->width == 0 || image->height == 0 || image->left + image->width > screen.width ||
      image->top + image->height > screen.height)
    gif_fail(decoder, "Invalid image dimensions");

  const int min_code_size = gif_read_byte(decoder);
  // With 11, the largest size accepted, clear_code is 2048 and fits the table; 12 would put it at
  // 4096, one past the last entry.
  if (min_code_size >= LZW_MAX_BITS) gif_fail(decoder, "GIF/LZW error: invalid LZW code size");
  LZWReadByte(decoder, true, min_code_size);

  if (image->rows == nullptr) {
    skip_data_blocks(decoder);
    return;
  }

  uint32_t color_count;
  gif_image_colors(*image, &color_count);

  // Interlaced rows come in four passes: (first row, step).
  static const uint32_t interlaced_passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
  static const uint32_t sequential_pass[1][2] = {{0, 1}};
  const uint32_t(*passes)[2] = image->interlaced ? interlaced_passes : sequential_pass;
  const int pass_count = image->interlaced ? 4 : 1;

  for (int pass = 0; pass < pass_count; ++pass) {
    // For height 10 the interlaced passes take rows 0 and 8, then 4, then 2 and 6, then 1, 3, 5, 7
    // and 9. A pass that starts below the image is empty.
    for (uint32_t y = passes[pass][0]; y < image->height; y += passes[pass][1]) {
      png_bytep out = image->rows[image->top + y] + image->left;
      for (uint32_t x = 0; x < image->width; ++x) {
        int value = LZWReadByte(decoder, false, min_code_size);
        // Data that end before the image is full are damage, as a cut-off
        // file is for the other formats; the missing pixels keep the
        // background.
        if (value < 0) {
          // Both negative results come after the empty sub-block was read, so the stream already
          // stands behind this image's data.
          gif_warn(decoder, "Not enough image data");
          return;
        }
        if (static_cast<uint32_t>(value) >= color_count) {
          gif_warn(decoder, "Pixel value out of range");
          value = static_cast<int>(color_count) - 1;
        }
        out[x] = static_cast<png_byte>(value);
      }
    }
  }
  // Consume the rest of the data: normally the end code and the empty
  // sub-block.
  while (LZWReadByte(decoder, false, min_code_size) >= 0) {
  }
}
