// The public C API (include/tersify.h) over the engine: an engine handle
// around trsf_engine, and one call that runs a file's steps on bytes in
// memory with a memory sink for the output.
#include "tersify.h"

#include <png.h>
#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/file.h"
#include "engine/output/sink.h"
#include "engine/run/engine.h"
#include "engine/run/pipeline.h"
#include "engine/trap.h"

struct tersify_engine {
  std::unique_ptr<trsf_engine> engine;
  tersify_callbacks callbacks{};
};

namespace {

// The most threads an engine starts, as the command line allows.
constexpr int MAX_THREADS = 256;
constexpr int MAX_ZOPFLI_ITERATIONS = 1000000;
// The name the transcript gives an image held in memory.
const char* const SHOWN_NAME = "(memory)";

// Everything one call collects, reached through its callbacks' user pointer.
struct call {
  const tersify_callbacks* callbacks;
  bool at_line_start = true;  // as the console tracks it: from the last format's last character
  std::vector<std::string> warnings;

  void emit(const char* text) const {
    if (callbacks->message != nullptr && text[0] != '\0') callbacks->message(callbacks->user, text);
  }
};

void call_print(void* user, const char* format, va_list args) {
  call& c = *static_cast<call*>(user);
  const size_t length = std::strlen(format);
  if (length == 0) return;
  c.at_line_start = format[length - 1] == '\n';
  if (c.callbacks->message == nullptr) return;
  c.emit(trsf_vformat(format, args).c_str());
}

// The control codes as a log file takes them: a line that the console
// would overwrite ends instead, and erasing is the console's alone.
void call_control(void* user, int code) {
  call& c = *static_cast<call*>(user);
  if (code == TRSF_CONTROL_RETURN || (code == TRSF_CONTROL_NEW_LINE && !c.at_line_start)) {
    c.emit("\n");
    c.at_line_start = true;
  }
}

void call_progress(void* user, uint32_t done, uint32_t total) {
  const call& c = *static_cast<call*>(user);
  if (c.callbacks->progress != nullptr) c.callbacks->progress(c.callbacks->user, done, total);
}

void call_warning(void* user, const char* message) { static_cast<call*>(user)->warnings.emplace_back(message); }

void no_print(void*, const char*, va_list) {}
void no_control(void*, int) {}
void no_progress(void*, uint32_t, uint32_t) {}

bool is_flag(int value) { return value == 0 || value == 1; }

// The engine's settings for `options`, or false when one is out of range.
bool settings_of(const tersify_options& o, trsf_settings* out) {
  trsf_settings s{};
  if (o.level < -1) return false;
  if ((o.compression_levels & ~0x3FEu) != 0 || (o.memory_levels & ~0x3FEu) != 0 || (o.strategies & ~0xFu) != 0 ||
      (o.filters & ~0x3Fu) != 0)
    return false;
  if (o.window_bits != 0 && (o.window_bits < 8 || o.window_bits > 15)) return false;
  if (o.zopfli_iterations < 0 || o.zopfli_iterations > MAX_ZOPFLI_ITERATIONS) return false;
  if (o.interlace < -1 || o.interlace > 1) return false;
  if (o.threads < 0 || o.threads > MAX_THREADS) return false;
  const int flags[] = {o.full,
                       o.zopfli,
                       o.smallest,
                       o.alpha,
                       o.snip,
                       o.fix,
                       o.force,
                       o.no_bit_depth_reduction,
                       o.no_color_type_reduction,
                       o.no_palette_reduction,
                       o.no_idat_recoding,
                       o.verbose};
  for (const int flag : flags)
    if (!is_flag(flag)) return false;
  if (o.strip != nullptr && o.strip[0] != '\0' && strcasecmp(o.strip, "all") != 0) return false;

  s.interlace = o.interlace;
  s.optimization_level = o.level;
  s.compression_levels = o.compression_levels;
  s.memory_levels = o.memory_levels;
  s.strategies = o.strategies;
  s.filters = o.filters;
  s.window_bits = o.window_bits;
  s.full = o.full;
  s.zopfli = o.zopfli;
  s.zopfli_iterations = o.zopfli_iterations;
  s.smallest = o.smallest;
  s.clean_alpha = o.alpha;
  s.strip_all = o.strip != nullptr && o.strip[0] != '\0';
  s.snip = o.snip;
  s.fix = o.fix;
  s.force = o.force;
  s.no_bit_depth_reduction = o.no_bit_depth_reduction;
  s.no_color_type_reduction = o.no_color_type_reduction;
  s.no_palette_reduction = o.no_palette_reduction;
  s.no_idat_recoding = o.no_idat_recoding;
  s.threads = o.threads;
  s.memory_budget = o.memory_budget;
  s.verbose = o.verbose;
  *out = s;
  return true;
}

bool ends_with(const std::string& text, const char* end) {
  const size_t n = std::strlen(end);
  return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The status of a failed file, from the engine's fixed messages.
int status_of(const std::string& message) {
  if (message == "Out of memory") return TERSIFY_ERROR_MEMORY;
  if (message == "Unrecognized image file format") return TERSIFY_ERROR_UNRECOGNIZED;
  if (message == "Previous error(s) not fixed") return TERSIFY_ERROR_DAMAGED;
  if (message == "Can't optimize digitally-signed files") return TERSIFY_ERROR_SIGNED;
  // The readers refuse JPEG, JNG, MNG and their kind with "... is not supported".
  if (message == "Incompatible input format" || ends_with(message, "is not supported"))
    return TERSIFY_ERROR_UNSUPPORTED;
  return TERSIFY_ERROR_INPUT;
}

// What the result describes of the PNG it holds: the header and the
// palette's size, read from the bytes themselves.
void describe_png(tersify_result* r) {
  const unsigned char* p = r->output;
  const size_t size = r->output_size;
  if (size < 33 || std::memcmp(p + 12, "IHDR", 4) != 0) return;
  r->width = png_get_uint_32(p + 16);
  r->height = png_get_uint_32(p + 20);
  r->bit_depth = p[24];
  r->color_type = p[25];
  r->interlace = p[28];
  for (size_t at = 8; at + 8 <= size;) {
    const uint32_t length = png_get_uint_32(p + at);
    if (std::memcmp(p + at + 4, "PLTE", 4) == 0) r->palette_entries = static_cast<int>(length / 3);
    if (std::memcmp(p + at + 4, "IDAT", 4) == 0 || length > size - at - 8) break;
    at += size_t{length} + 12;
  }
}

// The result's own copies of its texts, freed with it.
struct result_storage {
  tersify_result result{};
  std::string error;
  std::vector<std::string> warnings;
  std::vector<const char*> warning_pointers;
};

void fail(result_storage* r, int status, const std::string& message) {
  r->result.status = status;
  r->error = message;
  r->result.error = r->error.c_str();
}

}  // namespace

extern "C" {

const char* tersify_version(void) { return TERSIFY_VERSION_STRING; }

const char* tersify_strerror(int status) {
  switch (status) {
    case TERSIFY_OK: return "success";
    case TERSIFY_ERROR_ARGUMENT: return "invalid argument";
    case TERSIFY_ERROR_MEMORY: return "out of memory";
    case TERSIFY_ERROR_UNRECOGNIZED: return "unrecognized image format";
    case TERSIFY_ERROR_UNSUPPORTED: return "unsupported image format";
    case TERSIFY_ERROR_DAMAGED: return "the input is damaged";
    case TERSIFY_ERROR_SIGNED: return "the input is digitally signed";
    case TERSIFY_ERROR_INPUT: return "the input cannot be optimized";
    case TERSIFY_ERROR_INTERNAL: return "internal error";
    default: return "unknown status";
  }
}

void tersify_options_init(tersify_options* options) {
  if (options == nullptr) return;
  *options = tersify_options{};
  options->level = -1;
  options->interlace = -1;
}

int tersify_engine_new(const tersify_options* options, const tersify_callbacks* callbacks, tersify_engine** engine) {
  if (engine == nullptr) return TERSIFY_ERROR_ARGUMENT;
  *engine = nullptr;
  if (options == nullptr) return TERSIFY_ERROR_ARGUMENT;
  trsf_settings settings;
  if (!settings_of(*options, &settings)) return TERSIFY_ERROR_ARGUMENT;
  try {
    auto made = std::make_unique<tersify_engine>();
    if (callbacks != nullptr) made->callbacks = *callbacks;
    // Each call prints through callbacks of its own; the engine's own
    // table is never used for a file.
    trsf_ui quiet;
    quiet.print = no_print;
    quiet.control = no_control;
    quiet.progress = no_progress;
    made->engine = trsf_make_engine(settings, quiet);
    if (made->engine == nullptr) return TERSIFY_ERROR_INTERNAL;
    *engine = made.release();
    return TERSIFY_OK;
  } catch (const std::bad_alloc&) {
    return TERSIFY_ERROR_MEMORY;
  } catch (...) {
    return TERSIFY_ERROR_INTERNAL;
  }
}

void tersify_engine_free(tersify_engine* engine) { delete engine; }

int tersify_optimize(tersify_engine* handle, const void* data, size_t size, tersify_result** result) {
  if (result == nullptr) return TERSIFY_ERROR_ARGUMENT;
  *result = nullptr;
  result_storage* storage = new (std::nothrow) result_storage;
  if (storage == nullptr) return TERSIFY_ERROR_MEMORY;
  static_assert(offsetof(result_storage, result) == 0, "a result is freed through its storage");
  *result = &storage->result;
  tersify_result& r = storage->result;
  r.compression_level = r.memory_level = r.strategy = r.filter = -1;
  r.input_size = size;
  if (handle == nullptr || (data == nullptr && size > 0)) {
    fail(storage, TERSIFY_ERROR_ARGUMENT, "No engine or no input");
    return r.status;
  }

  try {
    trsf_engine& engine = *handle->engine;
    call context;
    context.callbacks = &handle->callbacks;
    trsf_file file;
    trsf_start_file(engine, &file);
    file.ui.user = &context;
    file.ui.print = call_print;
    file.ui.control = call_control;
    file.ui.progress = call_progress;
    file.ui.warning = call_warning;
    // An image that does not fit beside the other calls' waits for them,
    // unless this call holds some of the budget itself (two calls could
    // then wait for each other) or nothing can be released.
    file.make_room = [&file, &engine](uint64_t bytes) {
      return file.image_memory.bytes() == 0 && engine.budget.wait_for_room(bytes);
    };

    trsf_input input;
    input.data = static_cast<const unsigned char*>(data);
    input.size = size;
    input.name = SHOWN_NAME;
    trsf_memory_sink sink;
    bool kept = false, recoded = false, zopfli_used = false;
    int file_filtering = -1;
    trsf_file_stats stats{};
    const char* format = nullptr;
    const trsf_file_outcome outcome = trsf_process_file(engine, file, SHOWN_NAME, [&] {
      trsf_prepare_file(file, input);
      trsf_print_input_sizes(file);
      trsf_search_file(file);
      format = file.format_name;
      // A PNG datastream that is not a file of its own (one inside
      // another format) is copied out, as it would be to a new file.
      if (!trsf_needs_new_file(file) && (file.stats.status & TRSF_STATUS_PNG_FILE)) {
        file.ui.print_message("\n%s is already optimized.\n", SHOWN_NAME);
        kept = true;
      } else {
        trsf_write_file(file, input, &sink);
        trsf_print_output_sizes(file);
        recoded = (file.stats.status & TRSF_STATUS_NEW_IDAT) != 0;
        zopfli_used = file.zopfli.valid;
        file_filtering = file.zopfli.valid     ? file.zopfli.filtering
                         : file.filtered.valid ? file.filtered.filtering
                                               : file.stats.best_f;
      }
      stats = file.stats;
    });

    storage->warnings = std::move(context.warnings);
    for (const std::string& w : storage->warnings) storage->warning_pointers.push_back(w.c_str());
    r.warning_count = storage->warning_pointers.size();
    r.warnings = storage->warning_pointers.empty() ? nullptr : storage->warning_pointers.data();
    r.format = format;
    if (outcome.kind == trsf_file_outcome::internal_error) {
      fail(storage, TERSIFY_ERROR_INTERNAL, outcome.message);
      return r.status;
    }
    if (outcome.kind == trsf_file_outcome::failed) {
      fail(storage, status_of(outcome.message), outcome.message);
      return r.status;
    }
    const size_t out_size = kept ? size : sink.bytes.size();
    r.output = static_cast<unsigned char*>(std::malloc(out_size > 0 ? out_size : 1));
    if (r.output == nullptr) {
      fail(storage, TERSIFY_ERROR_MEMORY, "Out of memory");
      return r.status;
    }
    if (out_size > 0) std::memcpy(r.output, kept ? data : sink.bytes.data(), out_size);
    r.output_size = out_size;
    r.input_kept = kept ? 1 : 0;
    r.input_idat_size = (stats.status & TRSF_STATUS_PNG_STREAM) ? stats.in_idat_size : 0;
    r.output_idat_size = kept ? stats.in_idat_size : stats.out_idat_size;
    if (recoded) {
      r.compression_level = stats.best_zc;
      r.memory_level = stats.best_zm;
      r.strategy = stats.best_zs;
      // The filtering of the data written: a stream made after the search
      // may use another than the winning trial's.
      r.filter = file_filtering;
    }
    r.zopfli_used = zopfli_used ? 1 : 0;
    describe_png(&r);
    r.status = TERSIFY_OK;
    return r.status;
  } catch (const std::bad_alloc&) {
    fail(storage, TERSIFY_ERROR_MEMORY, "Out of memory");
  } catch (...) {
    fail(storage, TERSIFY_ERROR_INTERNAL, "Unexpected failure");
  }
  return r.status;
}

void tersify_result_free(tersify_result* result) {
  if (result == nullptr) return;
  std::free(result->output);
  delete reinterpret_cast<result_storage*>(result);
}

}  // extern "C"
