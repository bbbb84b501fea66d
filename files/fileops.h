// File services of the engine: building output and backup names, file
// identity and attributes, moving, deleting, directory creation,
// modification times and stream positioning. Every operation prints and
// throws nothing; the caller turns a failure into its own message.
#pragma once

#include <limits.h>

#include <cstdint>
#include <cstdio>

// Size of every name buffer the engine builds into, terminating zero
// included: the system's limit on a whole path. A single component has a
// limit of its own, which depends on the file system (trsf_name_fits).
constexpr int TRSF_NAME_MAX = PATH_MAX;

// Writes `name` with its extension replaced by `extension` (which must start
// with '.') into `buffer` (TRSF_NAME_MAX bytes). The last '.' of the whole
// name is replaced, even one in a directory component; a name without '.'
// gets the extension appended. Returns `buffer`, or nullptr when `name` is
// longer than TRSF_NAME_MAX characters or the result does not fit (the
// buffer's contents are then undefined).
char* trsf_change_extension(char* buffer, const char* name, const char* extension);

// Writes the final component of `name` placed in `directory` into `buffer`;
// a separator is inserted unless the directory is empty or already ends in
// one. Returns `buffer`, or nullptr when directory + component + 2 reaches
// TRSF_NAME_MAX.
char* trsf_change_directory(char* buffer, const char* name, const char* directory);

// Writes `name` followed by ".bak" into `buffer`. Returns `buffer`, or
// nullptr when the result and its zero do not fit in TRSF_NAME_MAX bytes.
char* trsf_backup_name(char* buffer, const char* name);

// 1 when both names reach the same file (device and inode), 0 when they
// reach different files, -1 when either cannot be examined.
int trsf_same_file(const char* a, const char* b);

// Tests `name` against the mode letters: 'e' exists, 'f' is not a
// directory, 'w' is not read-only (owner write bit set, whoever runs the
// program), 'r' and 'x' only exist. A mode without any of these letters
// passes without looking at the file. Returns 0 when the file passes, else -1.
int trsf_test_file(const char* name, const char* mode);

// Creates `directory`, one level only. Returns 0 when it exists as a
// directory or was created (an empty name succeeds at once), else -1.
int trsf_make_directory(const char* directory);

// Moves `old_name` to `new_name`. With `replace` 0 an existing `new_name`
// makes the move fail and nothing changes (decided atomically, not by a
// test beforehand); with 1 it is replaced. Returns 0 or -1.
int trsf_rename_file(const char* old_name, const char* new_name, int replace);

// The no-replace move for file systems without RENAME_NOREPLACE: a hard
// link to the new name, then removal of the old one. Returns 0 or -1; on
// failure both names are as they were.
int trsf_link_rename(const char* old_name, const char* new_name);

// Gives the file `old_name` the second name `new_name`, keeping the first
// (a hard link). With `replace` 0 an existing `new_name` makes it fail; with
// 1 that file is removed first. Returns 0, or -1 with errno set (EPERM or
// EOPNOTSUPP where the file system has no hard links).
int trsf_link_file(const char* old_name, const char* new_name, int replace);

// Flushes the directory holding `name` to the device, so that a rename in it
// survives a power cut. Returns 0 or -1 (some file systems refuse).
int trsf_sync_directory(const char* name);

// The longest final component the file system holding `name`'s directory
// takes (pathconf's _PC_NAME_MAX; NAME_MAX when it cannot say).
long trsf_component_max(const char* name);

// 0 when `name` can be created as it stands: the whole path shorter than
// TRSF_NAME_MAX and its final component within trsf_component_max. Else
// -1 with errno ENAMETOOLONG.
int trsf_name_fits(const char* name);

// Writes into `buffer` the name that `name` reaches through symbolic
// links: each link's target in turn, a relative target taken from the
// link's own directory, until a name that is no link (or does not exist:
// a dangling link gives its missing target). A name that is no link comes
// back as it is. Returns `buffer`, or nullptr with errno set (ELOOP after
// 40 links, ENAMETOOLONG, or the failure of readlink).
char* trsf_resolve_links(char* buffer, const char* name);

// What a file that is not a regular file is, for messages: "directory",
// "FIFO", "socket", "character device", "block device" or "special file".
const char* trsf_file_kind(unsigned mode);

// Removes the file (never a directory). Returns 0 or -1.
int trsf_delete_file(const char* name);

// Copies the modification time of `source` to the existing `destination`,
// leaving its access time alone. Returns 0 or -1.
int trsf_preserve_mtime(const char* source, const char* destination);

// Positions `stream` at `offset` bytes from its start; offsets of 2^31 and
// more work too. Returns 0, or -1 (also for a negative offset).
int trsf_seek_file(std::FILE* stream, int64_t offset);

// Stores the size of the regular file open as `stream` in `*size`. Returns
// 0, or -1 when the size cannot be had (or the stream is no regular file).
int trsf_file_size(std::FILE* stream, uint64_t* size);
