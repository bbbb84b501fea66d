#include "files/optimize.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <sys/stat.h>

#include "engine/memory/file_memory.h"
#include "engine/output/sink.h"
#include "engine/run/pipeline.h"
#include "engine/stream.h"
#include "engine/trap.h"
#include "files/commit.h"
#include "files/fileops.h"
#include "files/pipe.h"

namespace {

void abandon(const trsf_file& file, trsf_output& output) {
  if (output.abandon() != 0) trsf_print_warning(file.ui, "Can't remove the broken output file");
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
  names.backup = trsf_backup_name(names.backup_buffer, names.separate_output ? names.output : names.input);
  if (names.backup == nullptr) trsf_throw("Can't create backup file (name too long)");
}

void check_replacement(const trsf_file& file, const trsf_file_names& names) {
  const trsf_settings& settings = file.settings;
  if (trsf_test_file(names.output, "e") != 0) return;
  if (names.separate_output && !settings.backup && !settings.clobber) {
    file.ui.print_message("The output file exists. Rerun Tersify with -backup enabled\n");
    trsf_throw("Can't overwrite the output file");
  }
  if (trsf_test_file(names.output, "fw") != 0) trsf_throw("Can't back up the existing output file");
  if (!settings.clobber && trsf_test_file(names.backup, "e") == 0) trsf_throw("Can't back up the existing output file");
}

// The message of a file that could not be put in place, phrased by the step
// that a rewrite moving the old file aside first would have failed at.
[[noreturn]] void throw_not_placed(const trsf_file_names& names, bool old_output_exists) {
  if (!names.separate_output) trsf_throw("Can't back up the input file");
  if (old_output_exists) trsf_throw("Can't back up the output file");
  trsf_throw("Can't open the output file");
}

// Writes the new file aside (commit.h): the temporary file with every
// byte, and the plan for putting it under the output name. On a failure
// the temporary file is gone, the old files are as they were, and the
// message is thrown.
// The failure of an output whose temporary file could not be made.
[[noreturn]] void throw_not_created(const trsf_file& file, const trsf_pending_output& pending) {
  const trsf_file_names& names = pending.names;
  const bool old_output_exists = pending.old_output_exists;
  // A directory that refuses new entries refuses moving the old file too.
  if (old_output_exists && trsf_directory_writable(names.output) != 0) throw_not_placed(names, old_output_exists);
  // With no older output to restore, an output that could not be made
  // counts as one that could not be removed: the warning precedes the error.
  if (!old_output_exists) trsf_print_warning(file.ui, "Can't remove the broken output file");
  trsf_throw("Can't open the output file");
}

void plan_commit(const trsf_file& file, trsf_pending_output& pending);

void start_output(const trsf_file_layer& layer, trsf_file& file, const trsf_input& input,
                  trsf_pending_output& pending) {
  const trsf_file_names& names = pending.names;
  pending.output = std::make_unique<trsf_output>(names.output, layer.temps);
  trsf_output& output = *pending.output;
  if (output.create() != 0) throw_not_created(file, pending);
  try {
    trsf_stream_sink sink(output.stream());
    trsf_write_file(file, input, &sink);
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
  // A rewritten file keeps the permissions of the file it replaces; a new
  // separate output takes the input's.
  plan.mode_source = old_output_exists ? names.output : names.input;
  if (settings.preserve) plan.mtime_source = names.input;
  // In place a backup is kept with -backup; a stale one that -clobber lets
  // go is replaced and then deleted, as a moved-aside input would have been.
  pending.backup_wanted =
      names.separate_output ? old_output_exists : settings.backup || trsf_test_file(names.backup, "e") == 0;
  if (pending.backup_wanted) plan.backup_name = names.backup;
  plan.replace_backup = settings.clobber;
}

}  // namespace

trsf_commit_result trsf_write_aside(const trsf_file_layer& layer, trsf_pending_output& pending, std::mutex* creating) {
  pending.output = std::make_unique<trsf_output>(pending.names.output, layer.temps);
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
    return trsf_commit_result::write_failed;
  }
  const bool written = pending.bytes.empty() || std::fwrite(pending.bytes.data(), 1, pending.bytes.size(),
                                                            output.stream()) == pending.bytes.size();
  pending.bytes = std::vector<unsigned char>{};
  if (!written) return trsf_commit_result::write_failed;
  return output.sync(pending.plan);
}

void trsf_finish_output(trsf_file& file, trsf_pending_output& pending, trsf_commit_result result) {
  const trsf_file_names& names = pending.names;
  const bool old_output_exists = pending.old_output_exists;
  if (pending.create_failed) throw_not_created(file, pending);
  if (result == trsf_commit_result::done) {
    if (!names.separate_output && !file.settings.backup && pending.backup_wanted && trsf_delete_file(names.backup) != 0)
      trsf_print_warning(file.ui, "Can't remove the backup file");
    trsf_print_output_sizes(file);
    return;
  }
  abandon(file, *pending.output);
  switch (result) {
    case trsf_commit_result::backup_failed: throw_not_placed(names, true);
    case trsf_commit_result::rename_failed_unrestored:
      trsf_print_warning(file.ui, "Can't recover the original file from backup");
      throw_not_placed(names, old_output_exists);
    case trsf_commit_result::rename_failed_backup_left:
      trsf_print_warning(file.ui, "Can't remove the backup file");
      throw_not_placed(names, old_output_exists);
    case trsf_commit_result::rename_failed: throw_not_placed(names, old_output_exists);
    default: trsf_throw("Can't write the output file");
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
  if (!settings.simulate) check_replacement(file, names);

  trsf_print_input_sizes(file);

  if (searched) searched();
  else trsf_search_file(file);

  if (!trsf_needs_new_file(file)) {
    ui.print_message("\n%s is already optimized.\n", trsf_shown_name(file, file_name));
    if (!names.separate_output) return;
  }
  if (settings.simulate) {
    ui.print_message("\nNo output: simulation mode.\n");
    return;
  }

  bool old_output_exists = true;  // in place, the input itself
  if (names.separate_output) {
    ui.print_message("\nOutput file: %s\n", trsf_shown_name(file, names.output));
    if (settings.dir_name != nullptr) trsf_make_directory(settings.dir_name);  // a failure shows at the open
    old_output_exists = trsf_test_file(names.output, "e") == 0;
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

void load(std::FILE* input, std::vector<unsigned char>* bytes) {
  // What cannot be read (a directory, say) reads as nothing, and is then
  // not an image the readers recognise.
  unsigned char buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, input)) > 0) bytes->insert(bytes->end(), buffer, buffer + n);
}

}  // namespace

void trsf_load_input(const char* file_name, std::vector<unsigned char>* bytes) {
  bytes->clear();
  trsf_stream input(std::fopen(file_name, "rb"));
  if (!input) trsf_throw("Can't open the input file");
  load(input.get(), bytes);
}

void trsf_load_input(trsf_file& file, const char* file_name, std::vector<unsigned char>* bytes) {
  bytes->clear();
  file.input_memory.release();
  trsf_stream input(std::fopen(file_name, "rb"));
  if (!input) trsf_throw("Can't open the input file");
  // A regular file is read into a buffer of its size, leased beforehand; a
  // pipe or device's bytes are leased as they come.
  struct stat st;
  const uint64_t size = fstat(fileno(input.get()), &st) == 0 && S_ISREG(st.st_mode) ? uint64_t(st.st_size) : 0;
  if (!trsf_lease_file_memory(file, file.input_memory, size)) trsf_throw("Out of memory");
  bytes->reserve(static_cast<size_t>(size));
  load(input.get(), bytes);
  if (bytes->capacity() > size && !trsf_lease_file_memory(file, file.input_memory, bytes->capacity() - size)) {
    *bytes = std::vector<unsigned char>{};
    trsf_throw("Out of memory");
  }
}

void trsf_run_file_pipeline(const trsf_file_layer& layer, trsf_file& file, const char* file_name,
                            std::vector<unsigned char>* bytes, std::unique_ptr<trsf_pending_output>* deferred) {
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
