#include "files/paths.h"

bool trsf_is_path_separator(char c) { return c == '/'; }

// POSIX names have no drive prefix: "C:x.png" is an ordinary file name.
std::size_t trsf_drive_prefix_length(const char*) { return 0; }
