#include "files/optimize.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/memory/file_memory.h"
#include "engine/output/sink.h"
#include "engine/run/pipeline.h"
#include "engine/stream.h"
#include "engine/trap.h"
#include "files/commit.h"
#include "files/fileops.h"
#include "files/pipe.h"
#include "files/reason.h"
#include "files/walk.h"

namespace {

void abandon(const trsf_file& file, trsf_output& output) {
  if (output.abandon() != 0) trsf_warn_reason(file.ui, "Can't remove the broken output file", errno);
}

void name_output(const trsf_file& file, trsf_file_names& names) {
  const trsf_settings& settings = file.settings;
  const uint32_t status = file.stats.status;
  names.output = nullptr;
  if (!(status & TRSF_STATUS_PNG_FILE)) {
    names.output = trsf_change_extension(names.output_buffer, names.input, ".png");
    if (names.output == nullptr) trsf_throw("Can't create the output file (name too long)");
  }
  if (settings.out_name != nullptr) names.output = settings.out_name;
  if (settings.dir_name != nullptr) {
    const char* name = names.output != nullptr ? names.output : names.input;
    names.output = trsf_change_directory(names.output_buffer, name, settings.dir_name);
    if (names.output == nullptr) trsf_throw("Can't create the output file (name too long)");
  }
  if (names.output == nullptr) {
    names.separate_output = false;
    names.output = names.input;
  } else {
    const int same = trsf_same_file(names.input, names.output);
    names.separate_output = same == 1 ? false : same == 0 ? true : std::strcmp(names.input, names.output) != 0;
  }
  // The file that is rewritten is the one the name reaches: a symbolic
  // link stays a link to the new file.
  names.target = trsf_resolve_links(names.target_buffer, names.output);
  if (names.target == nullptr)
    trsf_throw_reason(names.separate_output ? "Can't open the output file" : "Can't open the input file", errno);
  if (names.separate_output && trsf_name_fits(names.target) != 0)
    trsf_throw("Can't create the output file (name too long)");
  // Built for every file; too long only matters where a backup is made.
  names.backup = trsf_backup_name(names.backup_buffer, names.target);
}

bool backup_exists(const trsf_file_names& names) {
  return names.backup != nullptr && trsf_test_file(names.backup, "e") == 0;
}

void check_replacement(const trsf_file& file, const trsf_file_names& names) {
  const trsf_settings& settings = file.settings;
  struct stat st;
  if (stat(names.target, &st) != 0) return;
  if (names.separate_output && !settings.backup && !settings.clobber) {
    file.ui.print_message("The output file exists. Rerun Tersify with -backup enabled\n");
    trsf_throw("Can't overwrite the output file");
  }
  // A device, FIFO or socket is never replaced by a file.
  if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode))
    trsf_throw(("Can't overwrite the output file: Not a regular file (" + std::string(trsf_file_kind(st.st_mode)) + ")")
                   .c_str());
  // A file its owner marked read-only is not rewritten (whoever runs the
  // program).
  if (!names.separate_output && trsf_test_file(names.target, "w") != 0)
    trsf_throw("Can't replace the input file: Read-only file");
  if (trsf_test_file(names.target, "fw") != 0) trsf_throw("Can't back up the existing output file");
  if (!settings.clobber && backup_exists(names)) trsf_throw("Can't back up the existing output file");
  // A backup will be made: its name must be one the file system takes.
  const bool backup_made = names.separate_output || settings.backup;
  if (backup_made && (names.backup == nullptr || trsf_name_fits(names.backup) != 0))
    trsf_throw("Can't create backup file (name too long)");
}

// The failure of putting the output under its name (`result`), after the
// temporary file was written.
[[noreturn]] void throw_not_placed(const trsf_pending_output& pending, trsf_commit_result result, int error) {
  const trsf_file_names& names = pending.names;
  if (result == trsf_commit_result::backup_failed)
    trsf_throw_reason(names.separate_output ? "Can't back up the output file" : "Can't back up the input file", error);
  if (!names.separate_output) trsf_throw_reason("Can't replace the input file", error);
  if (pending.old_output_exists) trsf_throw_reason("Can't replace the output file", error);
  trsf_throw_reason("Can't create the output file", error);
}

// The failure of an output whose temporary file could not be made.
[[noreturn]] void throw_not_created(const trsf_pending_output& pending, int error) {
  if (!pending.names.separate_output) trsf_throw_reason("Can't create a temporary file beside the input file", error);
  trsf_throw_reason("Can't open the output file", error);
}

// Passes the writer's bytes to the temporary file and keeps the errno of
// the first write that failed, which the writer's own message lacks.
class reason_sink final : public trsf_sink {
 public:
  explicit reason_sink(std::FILE* stream) : stream_(stream) {}
  bool write(const void* data, size_t length) override { return kept(stream_.write(data, length)); }
  bool overwrite(uint64_t offset, const void* data, size_t length) override {
    return kept(stream_.overwrite(offset, data, length));
  }
  void flush() override { stream_.flush(); }
  int error() const { return error_; }

 private:
  bool kept(bool written) {
    if (!written && error_ == 0) error_ = errno != 0 ? errno : EIO;
    return written;
  }
  trsf_stream_sink stream_;
  int error_ = 0;
};

void plan_commit(const trsf_file& file, trsf_pending_output& pending);

// Writes the new file aside (commit.h): the temporary file with every
// byte, and the plan for putting it under the output name. On a failure
// the temporary file is gone, the old files are as they were, and the
// message is thrown.
void start_output(const trsf_file_layer& layer, trsf_file& file, const trsf_input& input,
                  trsf_pending_output& pending) {
  const trsf_file_names& names = pending.names;
  pending.output = std::make_unique<trsf_output>(names.target, layer.temps);
  trsf_output& output = *pending.output;
  if (output.create() != 0) throw_not_created(pending, output.error());
  try {
    reason_sink sink(output.stream());
    try {
      trsf_write_file(file, input, &sink);
    } catch (trsf_error& e) {
      if (sink.error() != 0) e.message = trsf_with_reason(e.message.c_str(), sink.error());
      throw;
    }
  } catch (...) {
    abandon(file, output);
    throw;
  }
  plan_commit(file, pending);
}

// How a written output goes into place.
void plan_commit(const trsf_file& file, trsf_pending_output& pending) {
  const trsf_settings& settings = file.settings;
  const trsf_file_names& names = pending.names;
  const bool old_output_exists = pending.old_output_exists;
  trsf_commit_plan& plan = pending.plan;
  // A rewritten file keeps the permissions and owner of the file it
  // replaces; a new separate output takes the input's permissions.
  plan.mode_source = old_output_exists ? names.target : names.input;
  plan.owner_source = old_output_exists ? names.target : nullptr;
  if (settings.preserve) plan.mtime_source = names.input;
  // In place a backup is kept with -backup; a stale one that -clobber lets
  // go is replaced and then deleted, as a moved-aside input would have been.
  pending.backup_wanted = names.separate_output ? old_output_exists : settings.backup || backup_exists(names);
  if (pending.backup_wanted) plan.backup_name = names.backup;
  plan.replace_backup = settings.clobber;
}

// An open file descriptor, closed with its holder.
struct owned_fd {
  int fd;
  explicit owned_fd(int descriptor) : fd(descriptor) {}
  ~owned_fd() {
    if (fd >= 0) close(fd);
  }
  owned_fd(const owned_fd&) = delete;
  owned_fd& operator=(const owned_fd&) = delete;
};

// Regular files are read; a directory is opened and reads as nothing; the
// rest is refused.
bool readable_kind(mode_t mode) { return S_ISREG(mode) || S_ISDIR(mode); }

[[noreturn]] void throw_not_regular(mode_t mode) {
  trsf_throw(("Can't open the input file: Not a regular file (" + std::string(trsf_file_kind(mode)) + ")").c_str());
}

// An input that could not be opened with `error`; a name that is a link
// to nothing says so.
[[noreturn]] void throw_unopened(const char* name, int error) {
  struct stat st;
  char target[TRSF_NAME_MAX];
  if (error == ENOENT && lstat(name, &st) == 0 && S_ISLNK(st.st_mode) && trsf_resolve_links(target, name) != nullptr)
    trsf_throw(("Can't open the input file: Dangling symbolic link to " + std::string(target)).c_str());
  trsf_throw_reason("Can't open the input file", error);
}

}  // namespace

trsf_commit_result trsf_write_aside(const trsf_file_layer& layer, trsf_pending_output& pending, std::mutex* creating) {
  pending.output = std::make_unique<trsf_output>(pending.names.target, layer.temps);
  trsf_output& output = *pending.output;
  int created;
  if (creating != nullptr) {
    std::lock_guard<std::mutex> lock(*creating);
    created = output.create();
  } else {
    created = output.create();
  }
  if (created != 0) {
    pending.create_failed = true;
    pending.error = output.error();
    return trsf_commit_result::write_failed;
  }
  errno = 0;
  const bool written = pending.bytes.empty() || std::fwrite(pending.bytes.data(), 1, pending.bytes.size(),
                                                            output.stream()) == pending.bytes.size();
  if (!written) pending.error = errno != 0 ? errno : EIO;
  pending.bytes = std::vector<unsigned char>{};
  if (!written) return trsf_commit_result::write_failed;
  return output.sync(pending.plan);
}

void trsf_finish_output(trsf_file& file, trsf_pending_output& pending, trsf_commit_result result) {
  const trsf_file_names& names = pending.names;
  trsf_output& output = *pending.output;
  const int error = pending.error != 0 ? pending.error : output.error();
  if (pending.create_failed) throw_not_created(pending, error);
  if (result == trsf_commit_result::done) {
    if (!names.separate_output && !file.settings.backup && pending.backup_wanted && trsf_delete_file(names.backup) != 0)
      trsf_warn_reason(file.ui, "Can't remove the backup file", errno);
    file.disposition = trsf_file::disposition_t::written;
    trsf_print_output_sizes(file);
    return;
  }
  abandon(file, output);
  switch (result) {
    case trsf_commit_result::backup_failed:
    case trsf_commit_result::rename_failed: throw_not_placed(pending, result, error);
    case trsf_commit_result::rename_failed_unrestored:
      trsf_warn_reason(file.ui, "Can't recover the original file from backup", output.cleanup_error());
      throw_not_placed(pending, result, error);
    case trsf_commit_result::rename_failed_backup_left:
      trsf_warn_reason(file.ui, "Can't remove the backup file", output.cleanup_error());
      throw_not_placed(pending, result, error);
    case trsf_commit_result::interrupted: trsf_throw("Can't write the output file");
    default: trsf_throw_reason("Can't write the output file", error);
  }
}

void trsf_finish_file(const trsf_file_layer& layer, trsf_file& file, const char* file_name, const trsf_input& input,
                      const std::function<void()>& searched, std::unique_ptr<trsf_pending_output>* deferred) {
  const trsf_settings& settings = file.settings;
  const trsf_ui& ui = file.ui;

  std::unique_ptr<trsf_pending_output> pending = std::make_unique<trsf_pending_output>();
  trsf_file_names& names = pending->names;
  names.input = file_name;
  name_output(file, names);
  file.output_name = trsf_shown_name(file, names.output);
  if (!settings.simulate) check_replacement(file, names);

  trsf_print_input_sizes(file);

  if (searched) searched();
  else trsf_search_file(file);

  if (!trsf_needs_new_file(file)) {
    ui.print_message("\n%s is already optimized.\n", trsf_shown_name(file, file_name));
    if (!names.separate_output) {
      file.disposition = trsf_file::disposition_t::kept;
      return;
    }
  }
  if (settings.simulate) {
    // Written into nothing, for the sizes a real run would print.
    trsf_counting_sink sink;
    trsf_write_file(file, input, &sink);
    file.disposition = trsf_file::disposition_t::simulated;
    trsf_print_output_sizes(file);
    ui.print_message("\nNo output: simulation mode.\n");
    return;
  }

  bool old_output_exists = true;  // in place, the input itself
  if (names.separate_output) {
    ui.print_message("\nOutput file: %s\n", trsf_shown_name(file, names.output));
    if (settings.dir_name != nullptr) trsf_make_directory(settings.dir_name);  // a failure shows at the open
    old_output_exists = trsf_test_file(names.target, "e") == 0;
  }
  pending->old_output_exists = old_output_exists;
  if (deferred != nullptr) {
    // Written in memory; the caller writes it aside on a thread of its own.
    trsf_memory_sink sink;
    trsf_write_file(file, input, &sink);
    pending->bytes = std::move(sink.bytes);
    plan_commit(file, *pending);
    *deferred = std::move(pending);
    return;
  }
  start_output(layer, file, input, *pending);
  trsf_finish_output(file, *pending, pending->output->commit(pending->plan));
}

namespace {

// Reads the input, leasing its bytes for `file` when one is given: a
// regular file's size beforehand, what else the buffer came to afterwards.
void load_input(const char* file_name, std::vector<unsigned char>* bytes, trsf_file* file) {
  bytes->clear();
  if (file != nullptr) file->input_memory.release();
  // Looked at before it is opened: opening a FIFO would wait for a writer,
  // and opening a device can act on it.
  struct stat st;
  if (stat(file_name, &st) != 0) throw_unopened(file_name, errno);
  if (!readable_kind(st.st_mode)) throw_not_regular(st.st_mode);
  const owned_fd input(open(file_name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (input.fd < 0) throw_unopened(file_name, errno);
  // And again once open, in case the name changed hands in between.
  if (fstat(input.fd, &st) != 0) trsf_throw_reason("Can't open the input file", errno);
  if (!readable_kind(st.st_mode)) throw_not_regular(st.st_mode);
  // What a directory holds is no image the readers recognise: it reads as
  // nothing.
  if (S_ISDIR(st.st_mode)) return;
  const uint64_t leased = S_ISREG(st.st_mode) && st.st_size > 0 ? uint64_t(st.st_size) : 0;
  if (file != nullptr) {
    if (!trsf_lease_file_memory(*file, file->input_memory, leased)) trsf_throw("Out of memory");
    bytes->reserve(static_cast<size_t>(leased));
  }
  unsigned char buffer[65536];
  for (;;) {
    const ssize_t n = read(input.fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      trsf_throw_reason("Can't read the input file", errno);
    }
    bytes->insert(bytes->end(), buffer, buffer + n);
  }
  if (file != nullptr && bytes->capacity() > leased &&
      !trsf_lease_file_memory(*file, file->input_memory, bytes->capacity() - leased)) {
    *bytes = std::vector<unsigned char>{};
    trsf_throw("Out of memory");
  }
}

}  // namespace

void trsf_load_input(const char* file_name, std::vector<unsigned char>* bytes) {
  load_input(file_name, bytes, nullptr);
}

void trsf_load_input(trsf_file& file, const char* file_name, std::vector<unsigned char>* bytes) {
  load_input(file_name, bytes, &file);
}

void trsf_run_file_pipeline(const trsf_file_layer& layer, trsf_file& file, const char* file_name,
                            std::vector<unsigned char>* bytes, std::unique_ptr<trsf_pending_output>* deferred) {
  trsf_refuse_directory(layer.engine->settings, file_name);
  trsf_load_input(file, file_name, bytes);
  trsf_input input;
  input.data = bytes->data();
  input.size = bytes->size();
  input.name = file_name;
  trsf_prepare_file(file, input);
  trsf_finish_file(layer, file, file_name, input, nullptr, deferred);
}

void trsf_report_internal_error(const trsf_file_layer& layer, const trsf_file_outcome& outcome) {
  if (outcome.kind == trsf_file_outcome::internal_error && layer.internal_error != nullptr)
    layer.internal_error(outcome.message.c_str());
}

trsf_file_outcome trsf_optimize_file(const trsf_file_layer& layer, const char* file_name) {
  trsf_file file;
  trsf_start_file(*layer.engine, &file);
  std::vector<unsigned char> input;
  const trsf_file_outcome outcome = trsf_process_file(*layer.engine, file, file_name,
                                                      [&] { trsf_run_file_pipeline(layer, file, file_name, &input); });
  trsf_report_internal_error(layer, outcome);
  return outcome;
}
