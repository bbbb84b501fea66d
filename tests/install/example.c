/* Optimizes one image file into a PNG file: example INPUT OUTPUT.PNG */
#include <stdio.h>
#include <stdlib.h>
#include <tersify.h>

/* Prints the transcript the command-line program would print. */
static void print_message(void *user, const char *text) { fputs(text, (FILE *)user); }

/* The whole file in a malloc'd buffer, or null. */
static unsigned char *read_file(const char *path, size_t *size) {
  unsigned char *data = NULL;
  long length = -1;
  FILE *file = fopen(path, "rb");
  /* Here *size is left unset, so the caller may read it only after a non-null return. */
  if (!file) return NULL;
  if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
  /* The extra byte keeps the request above zero: an empty file asks for 1 byte and gets a non-null
     buffer with size 0, so null means failure alone. */
  if (length >= 0 && fseek(file, 0, SEEK_SET) == 0) data = malloc((size_t)length + 1);
  if (data && fread(data, 1, (size_t)length, file) != (size_t)length) {
    free(data);
    data = NULL;
  }
  fclose(file);
  *size = (size_t)length;
  return data;
}

int main(int argc, char **argv) {
  tersify_options options;
  /* print_message casts its user pointer to FILE *, so callbacks.user must hold an open stream
     before a message arrives. It is set to stderr below, which leaves stdout to the summary line. */
  tersify_callbacks callbacks = {print_message, NULL, NULL};
  tersify_engine *engine;
  tersify_result *result;
  unsigned char *input;
  size_t size;
  int status;

  if (argc != 3) {
    fprintf(stderr, "usage: %s INPUT OUTPUT.PNG\n", argv[0]);
    return 2;
  }
  input = read_file(argv[1], &size);
  if (!input) {
    perror(argv[1]);
    return 1;
  }

  tersify_options_init(&options); /* the program's defaults */
  options.level = 3;              /* like -o3 */
  options.strip = "all";          /* like -strip all */
  callbacks.user = stderr;
  status = tersify_engine_new(&options, &callbacks, &engine);
  if (status != TERSIFY_OK) {
    fprintf(stderr, "tersify: %s\n", tersify_strerror(status));
    free(input);
    return 1;
  }

  status = tersify_optimize(engine, input, size, &result);
  if (status == TERSIFY_OK) {
    FILE *out = fopen(argv[2], "wb");
    /* The && skips fwrite when the file did not open; written is 1 only if the full byte count
       went out. */
    int written = out && fwrite(result->output, 1, result->output_size, out) == result->output_size;
    /* Buffered bytes may reach the disk only in fclose, so a full disk can show up here after a
       complete fwrite. */
    if (out && fclose(out) != 0) written = 0;
    if (!written) {
      perror(argv[2]);
      /* The image was optimized, but status also decides the exit code, so it has to carry the
         write failure. */
      status = TERSIFY_ERROR_INPUT;
    } else {
      printf("%s: %lu bytes, %s %lux%lu, %lu bytes written%s\n", argv[1], (unsigned long)result->input_size,
             result->format, (unsigned long)result->width, (unsigned long)result->height,
             (unsigned long)result->output_size, result->input_kept ? " (already optimized)" : "");
    }
  } else {
    fprintf(stderr, "%s: %s\n", argv[1], result ? result->error : tersify_strerror(status));
  }

  tersify_result_free(result); /* the output goes with it */
  tersify_engine_free(engine);
  free(input);
  return status == TERSIFY_OK ? 0 : 1;
}
