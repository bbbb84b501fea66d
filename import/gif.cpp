#include "import/imgport.h"

// Not implemented yet: every input is declined, so it ends as an
// unrecognised format.
int imgport_read_gif(png_structp, png_infop, std::FILE*) { return 0; }
