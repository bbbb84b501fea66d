// Putting a new file under a name without ever leaving part of it there.
// The bytes go to a temporary file beside the final name (same directory,
// so the last step is one rename), created exclusively and readable only by
// the owner. Committing flushes it to the device, gives it its final
// permission bits and modification time, moves the old file to its backup
// name if asked, renames the temporary file over the name and syncs the
// directory. Until that rename the name holds the old file, whole; after it,
// the new one, whole. An output abandoned or destroyed before committing
// deletes its temporary file.
//
// A temporary file is named ".NAME.XXXXXX.tersify-tmp" (NAME the final
// component, shortened where the component or the whole path would exceed
// the file system's limits; XXXXXX random): only a run killed outright
// leaves one behind, and such a file can be deleted.
//
// The finished file takes the permission bits, and where the process may
// set them the owner and group, of the file it replaces: an unprivileged
// process keeps the group where it belongs to it, and otherwise the file
// is its own, as any file it creates (no message: it cannot do otherwise).
//
// Threading: one trsf_output is used by one thread at a time; different
// threads may use different outputs concurrently. While its temporary file
// exists, its name is registered for the interruption handler (interrupt.h)
// when the output was given a registry.
#pragma once

#include <cstdio>

#include "files/interrupt.h"

// The fixed end of every temporary name.
constexpr char TRSF_TEMP_SUFFIX[] = ".tersify-tmp";

// How committing ends. On any failure the old file is under its name as it
// was and no backup made by the commit remains, except where a result says
// otherwise. The temporary file is left for abandon() (or the destructor)
// to delete.
enum class trsf_commit_result {
  done,
  write_failed,               // the bytes could not be flushed, synced or closed
  backup_failed,              // the old file could not be kept under the backup name
  rename_failed,              // the temporary file could not replace the name
  rename_failed_unrestored,   // and the old file stays under the backup name only
  rename_failed_backup_left,  // and a second name of the old file stays as backup
  interrupted,                // an interrupting signal arrived; nothing was changed
};

struct trsf_commit_plan {
  // The file whose permission bits the output takes; when null or missing,
  // the default of a new file (0666 narrowed by the umask).
  const char* mode_source = nullptr;
  // The file whose owner and group the output takes where the process may
  // give them, or null for those of a new file.
  const char* owner_source = nullptr;
  // The file whose modification time the output takes, or null to keep the
  // time of writing. Failing to copy it is not a failure of the commit.
  const char* mtime_source = nullptr;
  // Where the file now under the name goes just before the rename, or null.
  // The old file keeps its name until the rename replaces it: the backup is
  // a second link to it where the file system allows, else a move.
  const char* backup_name = nullptr;
  bool replace_backup = false;  // an existing file under backup_name may go
};

class trsf_output {
 public:
  // Nothing is created yet. `name` (and `temps`, when given) must outlive
  // the object.
  explicit trsf_output(const char* name, trsf_temp_registry* temps = nullptr);
  ~trsf_output();
  trsf_output(const trsf_output&) = delete;
  trsf_output& operator=(const trsf_output&) = delete;

  // Creates the temporary file. Returns 0, or -1 with errno set.
  int create();
  // The errno of the system call that made the last create(), sync() or
  // place() fail, else 0.
  int error() const { return error_; }
  // After rename_failed_unrestored or rename_failed_backup_left: the errno
  // of the call that failed to put the old file back or let its backup go.
  int cleanup_error() const { return cleanup_error_; }
  // The stream of the temporary file; null before create() and after commit.
  std::FILE* stream() const { return stream_; }
  // The temporary name (empty before create()).
  const char* temp_name() const { return temp_name_; }

  // sync(), place() and the directory's sync, one after another.
  trsf_commit_result commit(const trsf_commit_plan& plan);

  // The two halves of committing, for a caller that syncs several outputs
  // at once and their directories once for several renames. sync() puts
  // the bytes, permission bits and time on the device and closes the file
  // (done or write_failed); place() moves the old file to its backup name
  // if asked and renames the temporary file over the name, holding the
  // interrupting signals meanwhile; the rename is durable once the
  // directory holding the name has been synced (trsf_sync_directory).
  trsf_commit_result sync(const trsf_commit_plan& plan);
  trsf_commit_result place(const trsf_commit_plan& plan);
  // The final name.
  const char* name() const { return name_; }

  // Closes and deletes the temporary file, if there is one. Returns 0, or -1
  // when it exists but cannot be deleted.
  int abandon();

 private:
  int try_create();
  int put_backup(const trsf_commit_plan& plan);
  trsf_commit_result take_back_backup(const trsf_commit_plan& plan);

  const char* name_;
  trsf_temp_registry* temps_;
  char temp_name_[TRSF_TEMP_NAME_MAX] = "";
  std::FILE* stream_ = nullptr;
  int slot_ = -1;
  bool backup_moved_ = false;  // the backup was made by moving the old file
  int error_ = 0;
  int cleanup_error_ = 0;
};
