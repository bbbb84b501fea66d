/*
 * Builds path names in buffers of TRSF_NAME_MAX bytes and wraps the POSIX calls that examine,
 * move, link, flush and delete files. The public name builders check lengths before copying and
 * use memmove, so the name handed in may already lie in the output buffer. final_component serves
 * the directory change, the length test and link resolution, while directory_of serves the
 * directory flush and the component limit. Apart from errno, no state is kept between calls.
 */
#include "files/fileops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "files/paths.h"

namespace {

// Appends `text` of `length` bytes plus its zero at `buffer + at`, refusing
// anything that would not fit in a name buffer.
char* put_text(char* buffer, std::size_t at, const char* text, std::size_t length) {
  // The zero needs a byte too: with a limit of 4096, at 4090 plus length 5 passes and puts the
  // zero at index 4095, while length 6 is refused.
  if (at + length >= static_cast<std::size_t>(TRSF_NAME_MAX)) return nullptr;
  std::memmove(buffer + at, text, length);
  buffer[at + length] = '\0';
  return buffer;
}

// The final component of a name: after any drive prefix and the last separator.
const char* final_component(const char* name) {
  const char* component = name + trsf_drive_prefix_length(name);
  for (const char* p = component; *p != '\0'; ++p)
    if (trsf_is_path_separator(*p)) component = p + 1;
  return component;
}

// The directory part of `name` ("." when it has none) into `buffer`.
bool directory_of(char* buffer, const char* name) {
  // The separator stays in the result, so "/x" gives "/" and not an empty string, which would be
  // taken for the current directory.
  std::size_t length = 0;
  for (std::size_t i = 0; name[i] != '\0'; ++i)
    if (trsf_is_path_separator(name[i])) length = i + 1;
  if (length >= static_cast<std::size_t>(TRSF_NAME_MAX)) return false;
  if (length == 0) return put_text(buffer, 0, ".", 1) != nullptr;
  std::memcpy(buffer, name, length);
  buffer[length] = '\0';
  return true;
}

}  // namespace

char* trsf_change_extension(char* buffer, const char* name, const char* extension) {
  if (extension[0] != '.') return nullptr;
  const std::size_t length = std::strlen(name);
  if (length > static_cast<std::size_t>(TRSF_NAME_MAX)) return nullptr;
  const char* dot = std::strrchr(name, '.');
  // For "photo.tar.gz" the last dot is at 9, so ".png" gives "photo.tar.png". Only the stem is
  // copied, which is why its length gets a check of its own.
  const std::size_t stem = dot != nullptr ? static_cast<std::size_t>(dot - name) : length;
  if (stem >= static_cast<std::size_t>(TRSF_NAME_MAX)) return nullptr;
  std::memmove(buffer, name, stem);  // memmove: the buffer may hold the name itself
  return put_text(buffer, stem, extension, std::strlen(extension));
}

char* trsf_change_directory(char* buffer, const char* name, const char* directory) {
  const char* component = final_component(name);
  const std::size_t component_length = std::strlen(component);
  const std::size_t directory_length = std::strlen(directory);
  // The 2 covers a separator and the zero, counted even when no separator goes in, so the moves
  // below need no further check.
  if (directory_length + component_length + 2 >= static_cast<std::size_t>(TRSF_NAME_MAX)) return nullptr;
  // The component is moved first in case it lies inside the buffer.
  std::size_t at = 0;
  if (directory_length > 0) {
    at = directory_length;
    // For "out" and "a.png", at becomes 4: the component lands there and the separator fills index
    // 3. A bare drive prefix gets none, and at then equals directory_length, which the last step
    // tests.
    const bool needs_separator = !trsf_is_path_separator(directory[directory_length - 1]) &&
                                 trsf_drive_prefix_length(directory) != directory_length;
    if (needs_separator) ++at;
  }
  std::memmove(buffer + at, component, component_length + 1);
  std::memmove(buffer, directory, directory_length);
  if (at > directory_length) buffer[directory_length] = TRSF_PATH_SEPARATOR;
  return buffer;
}

char* trsf_backup_name(char* buffer, const char* name) {
  static const char suffix[] = ".bak";
  const std::size_t length = std::strlen(name);
  // sizeof suffix is 5 with its zero, so under a limit of 4096 a name of 4091 characters is the
  // longest accepted.
  if (length > static_cast<std::size_t>(TRSF_NAME_MAX) - sizeof suffix) return nullptr;
  std::memmove(buffer, name, length);
  return put_text(buffer, length, suffix, sizeof suffix - 1);
}

int trsf_same_file(const char* a, const char* b) {
  // stat rather than open: identity needs no read permission, and opening a
  // FIFO could block.
  struct stat sa, sb;
  // stat follows symbolic links, so a link and its target count as the same file. Inode numbers
  // are unique only within one device, hence both comparisons.
  if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return -1;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino ? 1 : 0;
}

int trsf_test_file(const char* name, const char* mode) {
  if (std::strpbrk(mode, "efrwx") == nullptr) return 0;
  struct stat st;
  if (stat(name, &st) != 0) return -1;
  if (std::strchr(mode, 'f') != nullptr && S_ISDIR(st.st_mode)) return -1;
  // The owner write bit, not access(W_OK): root may write anything, but a
  // file its owner marked read-only must still count as read-only.
  if (std::strchr(mode, 'w') != nullptr && (st.st_mode & S_IWUSR) == 0) return -1;
  return 0;
}

int trsf_make_directory(const char* directory) {
  if (directory[0] == '\0' || trsf_drive_prefix_length(directory) == std::strlen(directory)) return 0;
  if (mkdir(directory, 0777) == 0) return 0;
  // EEXIST is also reported when a plain file has the name, so stat must confirm a directory.
  // Creating first and asking later also tolerates another process making the directory meanwhile.
  if (errno != EEXIST) return -1;
  struct stat st;
  return stat(directory, &st) == 0 && S_ISDIR(st.st_mode) ? 0 : -1;
}

int trsf_link_rename(const char* old_name, const char* new_name) {
  if (link(old_name, new_name) != 0) return -1;  // fails when new_name exists
  if (unlink(old_name) == 0) return 0;
  // Both names exist at this point; withdrawing the new one restores the starting state.
  unlink(new_name);
  return -1;
}

int trsf_rename_file(const char* old_name, const char* new_name, int replace) {
  if (replace) return rename(old_name, new_name) == 0 ? 0 : -1;
  if (renameat2(AT_FDCWD, old_name, AT_FDCWD, new_name, RENAME_NOREPLACE) == 0) return 0;
  // EINVAL: the file system does not know the flag; ENOSYS: nor the kernel.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return trsf_link_rename(old_name, new_name);
}

int trsf_link_file(const char* old_name, const char* new_name, int replace) {
  if (link(old_name, new_name) == 0) return 0;
  // Only EEXIST leads to the removal; after any other error new_name is left alone. If the name
  // reappears before the second link, that call fails and does not overwrite it.
  if (!replace || errno != EEXIST) return -1;
  if (unlink(new_name) != 0) return -1;
  return link(old_name, new_name) == 0 ? 0 : -1;
}

int trsf_sync_directory(const char* name) {
  char directory[TRSF_NAME_MAX];
  if (!directory_of(directory, name)) return -1;
  // A directory can't be opened for writing, but fsync accepts a read-only descriptor.
  const int fd = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int result = fsync(fd);
  close(fd);
  return result == 0 ? 0 : -1;
}

long trsf_component_max(const char* name) {
  char directory[TRSF_NAME_MAX];
  // Stays -1 when the directory part is too long, and pathconf also gives -1 on failure or when
  // there is no limit; NAME_MAX stands in for all of these.
  long limit = -1;
  if (directory_of(directory, name)) limit = pathconf(directory, _PC_NAME_MAX);
  return limit > 0 ? limit : NAME_MAX;
}

int trsf_name_fits(const char* name) {
  const std::size_t length = std::strlen(name);
  // Where the file system allows 255 bytes, a final component of 256 fails here however short the
  // whole path is.
  if (length < static_cast<std::size_t>(TRSF_NAME_MAX) &&
      std::strlen(final_component(name)) <= static_cast<std::size_t>(trsf_component_max(name)))
    return 0;
  errno = ENAMETOOLONG;
  return -1;
}

char* trsf_resolve_links(char* buffer, const char* name) {
  // The kernel's own limit on links followed in one lookup.
  constexpr int LINKS_MAX = 40;
  const std::size_t length = std::strlen(name);
  if (length >= static_cast<std::size_t>(TRSF_NAME_MAX)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::memmove(buffer, name, length + 1);
  for (int links = 0;; ++links) {
    struct stat st;
    // Any lstat failure ends the walk with success, not only a missing file, so the caller meets
    // the real error when it uses the name.
    if (lstat(buffer, &st) != 0 || !S_ISLNK(st.st_mode)) return buffer;
    // Tested only once the name is known to be a link: 40 links may be followed, and a 41st gives
    // ELOOP.
    if (links == LINKS_MAX) {
      errno = ELOOP;
      return nullptr;
    }
    char target[TRSF_NAME_MAX];
    const ssize_t n = readlink(buffer, target, sizeof target);
    if (n < 0) return nullptr;
    // readlink adds no zero and cuts silently, so a completely filled target may be incomplete and
    // is refused.
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof target) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
    const std::size_t target_length = static_cast<std::size_t>(n);
    // An absolute target replaces the name; a relative one replaces its
    // final component.
    std::size_t at = 0;
    // For "a/b/link" pointing to "../c", at is 4 and the result is "a/b/../c"; the dots are left
    // for the kernel to resolve.
    if (target[0] != '/') at = static_cast<std::size_t>(final_component(buffer) - buffer);
    if (put_text(buffer, at, target, target_length) == nullptr) {
      errno = ENAMETOOLONG;
      return nullptr;
    }
  }
}

// A regular file's mode would also fall through to "special file", so callers rule that out first.
const char* trsf_file_kind(unsigned mode) {
  if (S_ISDIR(mode)) return "directory";
  if (S_ISFIFO(mode)) return "FIFO";
  if (S_ISSOCK(mode)) return "socket";
  if (S_ISCHR(mode)) return "character device";
  if (S_ISBLK(mode)) return "block device";
  return "special file";
}

int trsf_delete_file(const char* name) { return unlink(name) == 0 ? 0 : -1; }

int trsf_preserve_mtime(const char* source, const char* destination) {
  struct stat st;
  if (stat(source, &st) != 0) return -1;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT makes the kernel skip this entry and ignore its tv_sec.
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = st.st_mtim;
  return utimensat(AT_FDCWD, destination, times, 0) == 0 ? 0 : -1;
}

int trsf_seek_file(std::FILE* stream, int64_t offset) {
  // Matters where off_t has 32 bits: an offset of 2^32 would otherwise be cut to 0 by the cast and
  // seek to the start.
  if (offset < 0 || static_cast<uint64_t>(offset) > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return -1;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int trsf_file_size(std::FILE* stream, uint64_t* size) {
  struct stat st;
  // fstat asks the descriptor, so bytes still in the stream's write buffer are not counted. On
  // failure *size is untouched.
  if (fstat(fileno(stream), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return -1;
  *size = static_cast<uint64_t>(st.st_size);
  return 0;
}
