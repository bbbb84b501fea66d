// The names of a command line expanded into the files to process: with
// -recurse, every directory named is walked and replaced by the image
// files in its tree.
//
// The walk is depth first in the byte order of the names, the entries of
// a directory in order, a subdirectory's files where its name sorts. It
// keeps the regular files whose first bytes are a format the import layer
// reads (the content decides, not the extension) and passes over the rest
// without a word: other files, the program's own backups (NAME.bak) and
// temporary files (.NAME.XXXXXX.tersify-tmp), and anything that is not a
// regular file or directory (a FIFO, socket or device is never opened).
// Symbolic links met in a tree, to files or to directories, are followed
// only with -symlinks; then a directory that is already on the path is not
// entered again. A file reached twice (through links, or also named on the
// command line) is kept the first time only. Names on the command line are
// kept as they are unless they are directories, links to them included.
//
// A directory that cannot be listed stays in the list under its own name:
// its turn in the batch reports why (trsf_refuse_directory). A directory
// named on the command line whose tree holds no image is noted.
//
// Threading: call it on the thread that drives the file layer, before the
// batch starts; it prints nothing.
#pragma once

#include <string>
#include <vector>

struct trsf_settings;

struct trsf_expanded_names {
  std::vector<std::string> files;
  // Directories named on the command line in which no image was found.
  std::vector<std::string> empty_trees;
};

// Expands `names` as -recurse and -symlinks in `settings` ask; without
// -recurse the names come back unchanged.
trsf_expanded_names trsf_expand_names(const std::vector<const char*>& names, const trsf_settings& settings);

// Whether a file's first bytes make it a file to walk into the batch: its
// name is not a backup's or temporary file's and `head` is a format the
// import layer reads.
bool trsf_walk_keeps(const std::string& name, const unsigned char* head, size_t length);

// In a file's turn: throws the error of a directory given as a file to
// process, and returns when `name` is no directory. Without -recurse it
// points at the option; with it, the directory could not be listed, and
// the message gives the system's reason.
void trsf_refuse_directory(const trsf_settings& settings, const char* name);
