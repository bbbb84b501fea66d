/* Tersify: lossless PNG optimization as a library.
 *
 * An engine is made once from options and optional callbacks; each call of
 * tersify_optimize() takes an image held in memory (PNG, APNG, BMP, GIF,
 * PNM or TIFF) and gives back a PNG that decodes to exactly the same pixels
 * and is as small as the options let the engine make it, with a report of
 * what it did. Nothing touches a file: naming, writing and replacing files
 * is the caller's business.
 *
 * Threads: one engine may be used from several threads at once. Calls on
 * one engine share its worker threads and its memory budget; each call's
 * messages reach the callback on the thread that made the call, in order.
 * The callbacks of an engine used from several threads must therefore be
 * safe to call from those threads at once. Different engines share nothing
 * and may be used side by side. tersify_engine_free() must not overlap a
 * call on the same engine.
 *
 * Usable from C99 and C++. Link with `pkg-config --libs tersify`.
 */
#ifndef TERSIFY_H
#define TERSIFY_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__) && defined(TERSIFY_BUILDING)
#define TERSIFY_API __attribute__((visibility("default")))
#else
#define TERSIFY_API
#endif

#define TERSIFY_VERSION_MAJOR 0
#define TERSIFY_VERSION_MINOR 7
#define TERSIFY_VERSION_PATCH 3
#define TERSIFY_VERSION_STRING "0.7.3"
/* Major * 10000 + minor * 100 + patch, for comparisons in the preprocessor. */
#define TERSIFY_VERSION_NUMBER (TERSIFY_VERSION_MAJOR * 10000 + TERSIFY_VERSION_MINOR * 100 + TERSIFY_VERSION_PATCH)

/* The version of the library that is running, as TERSIFY_VERSION_STRING. */
TERSIFY_API const char *tersify_version(void);

/* What a call returns. */
typedef enum tersify_status {
  TERSIFY_OK = 0,
  TERSIFY_ERROR_ARGUMENT = 1,     /* a null pointer or an option out of range */
  TERSIFY_ERROR_MEMORY = 2,       /* out of memory, or the image does not fit the memory budget */
  TERSIFY_ERROR_UNRECOGNIZED = 3, /* not a format Tersify reads */
  TERSIFY_ERROR_UNSUPPORTED = 4,  /* a format or a variant of one that cannot become a PNG
                                     (JPEG, a multi-image file without `snip`, ...) */
  TERSIFY_ERROR_DAMAGED = 5,      /* recoverable damage found; set `fix` to repair it */
  TERSIFY_ERROR_SIGNED = 6,       /* a digitally signed PNG; set `force` to erase the signature */
  TERSIFY_ERROR_INPUT = 7,        /* the input cannot be decoded or optimized (the message says why) */
  TERSIFY_ERROR_INTERNAL = 8      /* an internal inconsistency: a defect in Tersify */
} tersify_status;

/* A sentence that describes `status`, such as "the input is damaged". Never
 * null; an unknown value gives "unknown status". The text is static. */
TERSIFY_API const char *tersify_strerror(int status);

/* The options of an engine. Fill them with tersify_options_init() and change
 * what you need: the defaults are those of the command-line program. Flags
 * are 0 or 1; any other value is refused. Sets of numbers are bit sets (bit
 * k set: k is a member); an empty set takes what `level` gives. */
typedef struct tersify_options {
  int level;                   /* -o: optimization level 0-7 and up; -1 the default (2) */
  uint32_t compression_levels; /* -zc: zlib levels 1-9 to try */
  uint32_t memory_levels;      /* -zm: zlib memory levels 1-9 to try */
  uint32_t strategies;         /* -zs: zlib strategies 0-3 to try */
  uint32_t filters;            /* -f: row filters 0-5 to try (5: adaptive) */
  int window_bits;             /* -zw: 0 (chosen per image) or 8-15 */
  int full;                    /* -full: compress every trial to its end */
  int zopfli;                  /* -zopfli: compress the winner again with zopfli */
  int zopfli_iterations;       /* -zi: 0 (chosen by size) or 1 to 1000000 */
  int smallest;                /* -smallest: choose the representation by measured size */
  int alpha;                   /* -alpha: colours under full transparency may change (not lossless) */
  const char *strip;           /* -strip: NULL or "" (keep metadata), or "all" in any case; read when the
                                  engine is made */
  int snip;                    /* -snip: keep only the first image of a multi-image input */
  int fix;                     /* -fix: repair recoverable damage */
  int force;                   /* -force: always encode anew; erase digital signatures */
  int interlace;               /* -i: -1 keeps the input's, 0 none, 1 Adam7 */
  int no_bit_depth_reduction;  /* -nb */
  int no_color_type_reduction; /* -nc */
  int no_palette_reduction;    /* -np */
  int no_idat_recoding;        /* -nz */
  int threads;                 /* -j: worker threads, 0 to 256; 0 the processors available */
  uint64_t memory_budget;      /* -mem: bytes for decoded images; 0 the default (half the memory) */
  int verbose;                 /* -v: the transcript lists every trial */
} tersify_options;

/* Fills `options` with the defaults. */
TERSIFY_API void tersify_options_init(tersify_options *options);

/* Optional callbacks of an engine. Every field may be null. */
typedef struct tersify_callbacks {
  /* A piece of the transcript that the command-line program would print for
   * this input (lines end with "\n"; a trial line that the console would
   * overwrite ends with "\n" too). The text is valid during the call only. */
  void (*message)(void *user, const char *text);
  /* Trials done so far of the trials planned for the current image. */
  void (*progress)(void *user, uint32_t done, uint32_t total);
  void *user; /* passed to every callback */
} tersify_callbacks;

typedef struct tersify_engine tersify_engine;

/* Makes an engine. `callbacks` may be null; the engine copies both records.
 * Returns TERSIFY_OK and sets *engine, or TERSIFY_ERROR_ARGUMENT (an option
 * out of range; `*engine` is null) or TERSIFY_ERROR_MEMORY. */
TERSIFY_API int tersify_engine_new(const tersify_options *options, const tersify_callbacks *callbacks,
                                   tersify_engine **engine);

/* Stops the engine's threads and frees it. Null is allowed. */
TERSIFY_API void tersify_engine_free(tersify_engine *engine);

/* What one call did. Freed with tersify_result_free(). */
typedef struct tersify_result {
  int status;            /* as returned by the call */
  const char *error;     /* the engine's message when status is not TERSIFY_OK, else null */
  unsigned char *output; /* the PNG; null when status is not TERSIFY_OK */
  size_t output_size;
  size_t input_size;
  int input_kept;     /* 1: the input was already optimized; `output` is a copy of it */
  const char *format; /* the format read, a static text: "PNG", "APNG", "PNG datastream" (no signature),
                         "BMP", "GIF", "PBM", "PGM", "PPM", "PAM", "TIFF", ...; null when none was
                         recognized */
  /* The image written: its representation as in the PNG header. */
  uint32_t width, height;
  int bit_depth, color_type, interlace;
  int palette_entries; /* PLTE entries, or 0 */
  /* The encoding chosen: zlib level, memory level and strategy of the
   * winning trial, and the row filtering of the image data written: 0-4 one
   * filter type for every row, 5 adaptive (libpng's choice per row), 6 the
   * least-entropy choice per row, 7 per row the filter whose row compresses
   * best after the rows before it (6 and 7 come from -smallest's filtering
   * trial or from zopfli's pass). The zlib parameters are -1 when no trial
   * won (zopfli's stream may still replace the input's), the filtering is
   * -1 when the image data was not encoded anew. */
  int compression_level, memory_level, strategy, filter;
  int zopfli_used;          /* 1: the image data is zopfli's */
  uint64_t input_idat_size; /* image data bytes of a PNG input, else 0 */
  uint64_t output_idat_size;
  size_t warning_count;
  const char *const *warnings; /* the warnings, without "Warning: " */
} tersify_result;

/* Optimizes the `size` bytes at `data`. Always sets *result (null only when
 * not even the result could be allocated, with TERSIFY_ERROR_MEMORY), also
 * on failure, where result->error holds the message. Returns the status. */
TERSIFY_API int tersify_optimize(tersify_engine *engine, const void *data, size_t size, tersify_result **result);

/* Frees a result and its output. Null is allowed. */
TERSIFY_API void tersify_result_free(tersify_result *result);

#ifdef __cplusplus
}
#endif

#endif /* TERSIFY_H */
