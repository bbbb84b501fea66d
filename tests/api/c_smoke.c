/* The public C API used from C99, linked to the shared or to the merged
 * static library.
 *
 * Without arguments: optimizes a PNG held in memory and a piece of garbage,
 * checking the results. With two arguments IN OUT: optimizes the file IN
 * with the default options and writes the PNG to OUT, so that a test can
 * compare the library's bytes with the program's. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "tersify.h"

/* An 8x8 RGB PNG whose pixels are all grey (64 levels, 0 to 252), its image
 * data stored without compression: an input that the colour type reduction
 * and the deflate trials must both make smaller. The CRCs are real. */
static const unsigned char grey_rgb_png[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x00, 0x00, 0x08, 0x08, 0x02, 0x00, 0x00, 0x00, 0x4b, 0x6d, 0x29, 0xdc, 0x00, 0x00, 0x00,
    0xd3, 0x49, 0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0xc8, 0x00, 0x37, 0xff, 0x00, 0x00, 0x00, 0x00, 0x04, 0x04,
    0x04, 0x08, 0x08, 0x08, 0x0c, 0x0c, 0x0c, 0x10, 0x10, 0x10, 0x14, 0x14, 0x14, 0x18, 0x18, 0x18, 0x1c, 0x1c,
    0x1c, 0x00, 0x20, 0x20, 0x20, 0x24, 0x24, 0x24, 0x28, 0x28, 0x28, 0x2c, 0x2c, 0x2c, 0x30, 0x30, 0x30, 0x34,
    0x34, 0x34, 0x38, 0x38, 0x38, 0x3c, 0x3c, 0x3c, 0x00, 0x40, 0x40, 0x40, 0x44, 0x44, 0x44, 0x48, 0x48, 0x48,
    0x4c, 0x4c, 0x4c, 0x50, 0x50, 0x50, 0x54, 0x54, 0x54, 0x58, 0x58, 0x58, 0x5c, 0x5c, 0x5c, 0x00, 0x60, 0x60,
    0x60, 0x64, 0x64, 0x64, 0x68, 0x68, 0x68, 0x6c, 0x6c, 0x6c, 0x70, 0x70, 0x70, 0x74, 0x74, 0x74, 0x78, 0x78,
    0x78, 0x7c, 0x7c, 0x7c, 0x00, 0x80, 0x80, 0x80, 0x84, 0x84, 0x84, 0x88, 0x88, 0x88, 0x8c, 0x8c, 0x8c, 0x90,
    0x90, 0x90, 0x94, 0x94, 0x94, 0x98, 0x98, 0x98, 0x9c, 0x9c, 0x9c, 0x00, 0xa0, 0xa0, 0xa0, 0xa4, 0xa4, 0xa4,
    0xa8, 0xa8, 0xa8, 0xac, 0xac, 0xac, 0xb0, 0xb0, 0xb0, 0xb4, 0xb4, 0xb4, 0xb8, 0xb8, 0xb8, 0xbc, 0xbc, 0xbc,
    0x00, 0xc0, 0xc0, 0xc0, 0xc4, 0xc4, 0xc4, 0xc8, 0xc8, 0xc8, 0xcc, 0xcc, 0xcc, 0xd0, 0xd0, 0xd0, 0xd4, 0xd4,
    0xd4, 0xd8, 0xd8, 0xd8, 0xdc, 0xdc, 0xdc, 0x00, 0xe0, 0xe0, 0xe0, 0xe4, 0xe4, 0xe4, 0xe8, 0xe8, 0xe8, 0xec,
    0xec, 0xec, 0xf0, 0xf0, 0xf0, 0xf4, 0xf4, 0xf4, 0xf8, 0xf8, 0xf8, 0xfc, 0xfc, 0xfc, 0x6e, 0xf0, 0x5e, 0x81,
    0xc1, 0xfe, 0x5e, 0x99, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

/* Eight separate characters rather than a string literal, so there is no terminating NUL and
   sizeof is exactly the length to compare. */
static const unsigned char png_signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

/* Shared by every CHECK in the program; smoke() turns a nonzero total into exit status 1. */
static int failures = 0;

/* A failed check is reported and counted but does not leave the function, so one run can show
   several failures. Code that would dereference a pointer just checked therefore needs its own
   null test. The do/while wrapper makes the macro one statement, usable in an unbraced if. */
#define CHECK(condition)                                                            \
  do {                                                                              \
    if (!(condition)) {                                                             \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++failures;                                                                   \
    }                                                                               \
  } while (0)

/* Returns an engine the caller must free, or NULL after a failure that has already been counted.
   Both modes use it, so the file mode too runs with default options except for two threads. */
static tersify_engine *make_engine(void) {
  tersify_options options;
  /* Starts null so that the check on it reads a defined value even if the call stores nothing. */
  tersify_engine *engine = NULL;
  int status;
  /* Must come before any field is set: the local structure is uninitialized until this call fills
     in the defaults. */
  tersify_options_init(&options);
  options.threads = 2;
  status = tersify_engine_new(&options, NULL, &engine);
  CHECK(status == TERSIFY_OK);
  CHECK(engine != NULL);
  return engine;
}

static void check_grey_png(tersify_engine *engine) {
  tersify_result *result = NULL;
  int status = tersify_optimize(engine, grey_rgb_png, sizeof grey_rgb_png, &result);
  CHECK(status == TERSIFY_OK);
  CHECK(result != NULL);
  if (result == NULL) return;
  CHECK(result->status == TERSIFY_OK);
  CHECK(result->error == NULL);
  CHECK(result->input_size == sizeof grey_rgb_png);
  CHECK(result->output != NULL);
  CHECK(result->output_size > 0);
  /* The size test keeps memcmp from reading past the end of an output shorter than the signature. */
  if (result->output != NULL && result->output_size >= sizeof png_signature) {
    CHECK(memcmp(result->output, png_signature, sizeof png_signature) == 0);
  }
  if (!result->input_kept) {
    CHECK(result->output_size <= result->input_size);
  }
  /* Stored image data and grey RGB pixels leave room for both reductions. */
  CHECK(!result->input_kept);
  CHECK(result->output_size < result->input_size);
  CHECK(result->width == 8 && result->height == 8);
  /* PNG colour type 0 is grey and 3 is indexed. Either can hold the 64 grey levels without loss,
     so the test does not fix which one the library picks. */
  CHECK(result->color_type == 0 || result->color_type == 3);
  CHECK(result->format != NULL && strcmp(result->format, "PNG") == 0);
  tersify_result_free(result);
}

/* A failed call must still hand back a result, one that repeats the returned status, carries a
   non-empty message and has no output. */
static void check_garbage(tersify_engine *engine) {
  static const unsigned char garbage[] = "this is not an image, only some text";
  tersify_result *result = NULL;
  /* Leaves out the literal's terminating NUL: the array has 37 bytes, the text 36. */
  int status = tersify_optimize(engine, garbage, sizeof garbage - 1, &result);
  CHECK(status != TERSIFY_OK);
  CHECK(result != NULL);
  if (result == NULL) return;
  CHECK(result->status == status);
  CHECK(result->error != NULL);
  CHECK(result->output == NULL);
  if (result->error != NULL) {
    CHECK(result->error[0] != '\0');
  }
  tersify_result_free(result);
}

static int smoke(void) {
  tersify_engine *engine;
  /* The macro was compiled in from the header while the function answers from the linked library,
     so a mismatched pair shows up here. */
  CHECK(strcmp(tersify_version(), TERSIFY_VERSION_STRING) == 0);
  CHECK(tersify_strerror(TERSIFY_OK) != NULL);
  engine = make_engine();
  if (engine != NULL) {
    check_grey_png(engine);
    /* Runs on the engine that has just optimized a valid image, so one engine serves both a
       success and a failure. */
    check_garbage(engine);
    tersify_engine_free(engine);
  }
  if (failures != 0) {
    fprintf(stderr, "%d check(s) failed\n", failures);
    return 1;
  }
  printf("C API smoke checks passed (library %s)\n", tersify_version());
  return 0;
}

/* Returns a malloc'd buffer that the caller frees, or NULL when the file cannot be opened,
   measured or read in full. */
static unsigned char *read_file(const char *path, size_t *size) {
  FILE *file = fopen(path, "rb");
  unsigned char *data = NULL;
  long length;
  if (file == NULL) return NULL;
  /* The && chain fixes the order: seek to the end, take the position as the length, then rewind so
     that fread starts at the first byte. */
  if (fseek(file, 0, SEEK_END) == 0 && (length = ftell(file)) >= 0 && fseek(file, 0, SEEK_SET) == 0) {
    /* An empty file gets one byte, because malloc(0) may return NULL and the caller would take
       that for a read failure. */
    data = malloc(length > 0 ? (size_t)length : 1);
    if (data != NULL && fread(data, 1, (size_t)length, file) != (size_t)length) {
      free(data);
      data = NULL;
    }
    *size = (size_t)length;
  }
  fclose(file);
  return data;
}

static int optimize_file(const char *in, const char *out) {
  size_t size = 0;
  unsigned char *data = read_file(in, &size);
  tersify_engine *engine;
  tersify_result *result = NULL;
  int status, written = 0;
  FILE *file;
  if (data == NULL) {
    fprintf(stderr, "cannot read %s\n", in);
    return 1;
  }
  engine = make_engine();
  if (engine == NULL) {
    free(data);
    return 1;
  }
  status = tersify_optimize(engine, data, size, &result);
  /* The result may be null here, hence the test before its message is used. */
  if (status != TERSIFY_OK) {
    fprintf(stderr, "%s: %s (%s)\n", in, tersify_strerror(status),
            result != NULL && result->error != NULL ? result->error : "");
  } else if ((file = fopen(out, "wb")) != NULL) {
    written = fwrite(result->output, 1, result->output_size, file) == result->output_size;
    /* fclose stands first so that it runs even after a short write. It also flushes buffered
       bytes, so a full disk may only be noticed here. */
    written = (fclose(file) == 0) && written;
  }
  /* Covers a failed open, write or close, since each leaves written at 0. The status test avoids a
     second message after a failed optimization. */
  if (status == TERSIFY_OK && !written) fprintf(stderr, "cannot write %s\n", out);
  tersify_result_free(result);
  tersify_engine_free(engine);
  free(data);
  return status == TERSIFY_OK && written ? 0 : 1;
}

/* Exits with 0 on success, 1 when a check or the file run fails, and 2 for a wrong argument count. */
int main(int argc, char **argv) {
  if (argc == 1) return smoke();
  if (argc == 3) return optimize_file(argv[1], argv[2]);
  fprintf(stderr, "usage: %s [IN OUT]\n", argv[0]);
  return 2;
}
