// Path conventions of the platform, kept in one place: the name-building
// operations of fileops.h ask here what separates components, what the
// inserted separator is and whether a name starts with a drive prefix.
// On POSIX only '/' separates and there are no drive prefixes; a Windows
// build would accept '\\' as well, insert '\\' and know "C:".
#pragma once

#include <cstddef>

// The separator inserted between a directory and a file name.
constexpr char TRSF_PATH_SEPARATOR = '/';

// Whether `c` separates path components.
bool trsf_is_path_separator(char c);

// The length of the drive prefix that `name` starts with (0 when none).
std::size_t trsf_drive_prefix_length(const char* name);
