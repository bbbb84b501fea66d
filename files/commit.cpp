#include "files/commit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "files/fileops.h"
#include "files/paths.h"

namespace {

constexpr std::size_t RANDOM_LENGTH = 6;
// The slot of a temporary file that exists but is registered nowhere (the
// output was given no registry); any negative slot means none exists.
constexpr int TRSF_NO_SLOT = TRSF_TEMP_SLOTS;

// Six characters that differ between attempts, processes and runs.
void random_part(char* out) {
  static std::atomic<uint64_t> counter{0};
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  uint64_t x = static_cast<uint64_t>(now.tv_nsec) ^ (static_cast<uint64_t>(now.tv_sec) << 30) ^
               (static_cast<uint64_t>(getpid()) << 16) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15u);
  x ^= x >> 33;
  x *= 0xFF51AFD7ED558CCDu;
  x ^= x >> 33;
  static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  for (std::size_t i = 0; i < RANDOM_LENGTH; ++i) {
    out[i] = digits[x % 62];
    x /= 62;
  }
}

// dir/.NAME.XXXXXX.tersify-tmp for the name dir/NAME, NAME shortened so
// that the component fits the file system and the whole path the system.
// False (errno ENAMETOOLONG) when even an empty NAME would not fit.
bool make_temp_name(char* buffer, const char* name) {
  const char* component = name;
  for (const char* p = name; *p != '\0'; ++p)
    if (trsf_is_path_separator(*p)) component = p + 1;
  const std::size_t directory_length = static_cast<std::size_t>(component - name);
  const std::size_t decoration = 2 + RANDOM_LENGTH + sizeof TRSF_TEMP_SUFFIX - 1;
  const std::size_t component_max = static_cast<std::size_t>(trsf_component_max(name));
  const std::size_t path_room = static_cast<std::size_t>(TRSF_TEMP_NAME_MAX) - 1;
  if (decoration > component_max || directory_length + decoration > path_room) {
    errno = ENAMETOOLONG;
    return false;
  }
  std::size_t kept = std::strlen(component);
  if (kept > component_max - decoration) kept = component_max - decoration;
  if (kept > path_room - directory_length - decoration) kept = path_room - directory_length - decoration;
  char* at = buffer;
  std::memcpy(at, name, directory_length);
  at += directory_length;
  *at++ = '.';
  std::memcpy(at, component, kept);
  at += kept;
  *at++ = '.';
  random_part(at);
  at += RANDOM_LENGTH;
  std::memcpy(at, TRSF_TEMP_SUFFIX, sizeof TRSF_TEMP_SUFFIX);
  return true;
}

mode_t process_umask() {
  static const mode_t mask = [] {
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

// The bits the finished file gets: exactly those of the source, so that a
// rewritten private file stays private; without one, a new file's default.
mode_t final_mode(const char* mode_source) {
  struct stat st;
  if (mode_source != nullptr && stat(mode_source, &st) == 0) return st.st_mode & 07777;
  return 0666 & ~process_umask();
}

// Gives the open file the owner and group of `source` as far as this
// process may: all of it as root, else the group where the process belongs
// to it. What cannot be given is left as for a new file.
void keep_owner(int fd, const char* source) {
  struct stat st;
  if (source == nullptr || stat(source, &st) != 0) return;
  if (fchown(fd, st.st_uid, st.st_gid) == 0) return;
  (void)!fchown(fd, static_cast<uid_t>(-1), st.st_gid);
}

// Whether a failed link says the file system has no hard links for us (so a
// move must do), rather than that the backup name cannot be had.
bool links_unavailable(int error) {
  return error == EPERM || error == EOPNOTSUPP || error == ENOSYS || error == EMLINK;
}

}  // namespace

trsf_output::trsf_output(const char* name, trsf_temp_registry* temps) : name_(name), temps_(temps) {}

trsf_output::~trsf_output() { abandon(); }

int trsf_output::create() {
  error_ = 0;
  const int result = try_create();
  if (result != 0) error_ = errno;
  return result;
}

int trsf_output::try_create() {
  if (std::strlen(name_) >= static_cast<std::size_t>(TRSF_NAME_MAX)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (!make_temp_name(temp_name_, name_)) {
      temp_name_[0] = '\0';
      return -1;
    }
    int fd;
    int open_error = 0;
    {
      // Created and registered with no interruption in between.
      trsf_interrupt_hold hold;
      fd = open(temp_name_, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0) open_error = errno;
      if (fd >= 0) {
        slot_ = temps_ != nullptr ? temps_->add_file(temp_name_) : TRSF_NO_SLOT;
        if (slot_ < 0) {
          close(fd);
          unlink(temp_name_);
          temp_name_[0] = '\0';
          errno = EMFILE;
          return -1;
        }
      }
    }
    if (fd < 0) {
      if (open_error == EEXIST) continue;
      temp_name_[0] = '\0';
      errno = open_error;
      return -1;
    }
    stream_ = fdopen(fd, "wb");
    if (stream_ == nullptr) {
      const int error = errno;
      close(fd);
      abandon();
      errno = error;
      return -1;
    }
    return 0;
  }
  temp_name_[0] = '\0';
  errno = EEXIST;
  return -1;
}

int trsf_output::abandon() {
  if (stream_ != nullptr) {
    std::fclose(stream_);
    stream_ = nullptr;
  }
  if (slot_ < 0) return 0;
  const bool removed = unlink(temp_name_) == 0 || errno == ENOENT;
  if (temps_ != nullptr) temps_->clear(slot_);
  slot_ = -1;
  return removed ? 0 : -1;
}

int trsf_output::put_backup(const trsf_commit_plan& plan) {
  backup_moved_ = false;
  if (trsf_link_file(name_, plan.backup_name, plan.replace_backup) == 0) return 0;
  struct stat st;
  // A directory cannot be linked either, but must not be moved.
  if (!links_unavailable(errno) || lstat(name_, &st) != 0 || S_ISDIR(st.st_mode)) return -1;
  if (trsf_rename_file(name_, plan.backup_name, plan.replace_backup) != 0) return -1;
  backup_moved_ = true;
  return 0;
}

// After a failed rename: the old file is still under its name (a linked
// backup goes) or must come back to it (a moved one).
trsf_commit_result trsf_output::take_back_backup(const trsf_commit_plan& plan) {
  if (backup_moved_) {
    if (trsf_rename_file(plan.backup_name, name_, 1) == 0) return trsf_commit_result::rename_failed;
    cleanup_error_ = errno;
    return trsf_commit_result::rename_failed_unrestored;
  }
  if (unlink(plan.backup_name) == 0) return trsf_commit_result::rename_failed;
  cleanup_error_ = errno;
  return trsf_commit_result::rename_failed_backup_left;
}

trsf_commit_result trsf_output::commit(const trsf_commit_plan& plan) {
  trsf_commit_result result = sync(plan);
  if (result == trsf_commit_result::done) result = place(plan);
  if (result == trsf_commit_result::done) trsf_sync_directory(name_);  // the rename itself survives a power cut
  return result;
}

trsf_commit_result trsf_output::sync(const trsf_commit_plan& plan) {
  error_ = 0;
  if (stream_ == nullptr) return trsf_commit_result::write_failed;
  const int fd = fileno(stream_);
  // Buffered bytes reach the file only now: a full disk shows here.
  bool written = std::fflush(stream_) == 0;
  if (!written) error_ = errno;
  // A write that failed earlier and was not reported by its caller.
  if (written && std::ferror(stream_)) {
    written = false;
    error_ = EIO;
  }
  // The owner first, since changing it clears the set-user and set-group
  // bits; then the bits and the time, before the sync so that it covers
  // them too.
  if (written) keep_owner(fd, plan.owner_source);
  if (written && fchmod(fd, final_mode(plan.mode_source)) != 0) {
    written = false;
    error_ = errno;
  }
  struct stat source;
  if (written && plan.mtime_source != nullptr && stat(plan.mtime_source, &source) == 0) {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1] = source.st_mtim;
    futimens(fd, times);  // best effort: a time that cannot be set is no error
  }
  if (written && fsync(fd) != 0) {
    written = false;
    error_ = errno;
  }
  const bool closed = std::fclose(stream_) == 0;
  if (!closed && written) error_ = errno;
  stream_ = nullptr;
  if (!written || !closed) return trsf_commit_result::write_failed;
  return trsf_commit_result::done;
}

trsf_commit_result trsf_output::place(const trsf_commit_plan& plan) {
  error_ = 0;
  cleanup_error_ = 0;
  if (slot_ < 0) return trsf_commit_result::write_failed;
  trsf_interrupt_hold hold;
  if (hold.interrupted()) return trsf_commit_result::interrupted;
  if (plan.backup_name != nullptr && put_backup(plan) != 0) {
    error_ = errno;
    return trsf_commit_result::backup_failed;
  }
  if (rename(temp_name_, name_) != 0) {
    error_ = errno;
    return plan.backup_name != nullptr ? take_back_backup(plan) : trsf_commit_result::rename_failed;
  }
  if (temps_ != nullptr) temps_->clear(slot_);
  slot_ = -1;
  return trsf_commit_result::done;
}
