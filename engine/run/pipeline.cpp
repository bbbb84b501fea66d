#include "engine/run/pipeline.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/apng/animation.h"
#include "engine/files/commit.h"
#include "engine/search/copy.h"
#include "engine/fault_point.h"
#include "engine/files/fileops.h"
#include "engine/run/pipe.h"
#include "engine/read/read.h"
#include "engine/report.h"
#include "engine/search/representations.h"
#include "engine/file.h"
#include "engine/stream.h"
#include "engine/trap.h"
#include "engine/search/trial.h"
#include "engine/search/trials.h"
#include "engine/search/write.h"
#include "engine/strong/zopfli_pass.h"

namespace {

// The names of one file's run.
struct file_names {
  const char* input;
  const char* output;
  const char* backup;
  bool separate_output;
  char output_buffer[TRSF_NAME_MAX];
  char backup_buffer[TRSF_NAME_MAX];
};

void read_input(trsf_file& file, const char* input_name, trsf_representation_input* representation) {
  trsf_stream input(std::fopen(input_name, "rb"));
  if (!input) trsf_throw("Can't open the input file");
  try {
    trsf_read_file(file, input.get(), representation);
  } catch (const trsf_error& error) {
    if (error.message.empty()) trsf_panic(file.ui, "Mysterious error in trsf_read_file");
    throw;
  }
}

// What the file needs, from what the read step found.
void decide(trsf_file& file) {
  const trsf_settings& settings = file.settings;
  const trsf_ui& ui = file.ui;
  uint32_t& status = file.stats.status;

  if (status & TRSF_STATUS_DAMAGED) {
    ui.print_message("Recoverable errors found in input.");
    if (!settings.fix) {
      ui.print_message(" Rerun Tersify with -fix enabled.\n");
      trsf_throw("Previous error(s) not fixed");
    }
    ui.print_message(" Fixing...\n");
    status |= TRSF_STATUS_NEW_FILE;
  }
  if (status & TRSF_STATUS_DROPPED_DATA) status |= TRSF_STATUS_NEW_FILE;
  if (!(status & TRSF_STATUS_PNG_SIGNATURE)) status |= TRSF_STATUS_NEW_FILE;
  if (!(status & TRSF_STATUS_PNG_STREAM)) {
    status |= TRSF_STATUS_NEW_IDAT;
  } else if (settings.no_idat_recoding && (status & TRSF_STATUS_NEW_IDAT)) {
    ui.print_message("IDAT recoding is necessary, but is disabled by the user.\n");
    trsf_throw("Can't continue");
  }
  if (status & TRSF_STATUS_DSIG) {
    ui.print_message("Digital signature found in input.");
    if (!settings.force) {
      ui.print_message(" Rerun Tersify with -force enabled.\n");
      trsf_throw("Can't optimize digitally-signed files");
    }
    ui.print_message(" Erasing...\n");
    status |= TRSF_STATUS_NEW_FILE;
  }
  if ((status & TRSF_STATUS_MULTI_IMAGE) && !settings.snip && !(status & TRSF_STATUS_PNG_FILE)) {
    ui.print_message("Conversion to PNG requires snipping. Rerun Tersify with -snip enabled.\n");
    trsf_throw("Incompatible input format");
  }
  if ((status & TRSF_STATUS_APNG) && settings.snip) status |= TRSF_STATUS_NEW_FILE;
  if (status & TRSF_STATUS_STRIPPED) ui.print_message("Stripping metadata...\n");
}

void name_output(const trsf_file& file, file_names& names) {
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

void check_replacement(const trsf_file& file, const file_names& names) {
  const trsf_settings& settings = file.settings;
  if (trsf_test_file(names.output, "e") != 0) return;
  if (names.separate_output && !settings.backup && !settings.clobber) {
    file.ui.print_message("The output file exists. Rerun Tersify with -backup enabled\n");
    trsf_throw("Can't overwrite the output file");
  }
  if (trsf_test_file(names.output, "fw") != 0) trsf_throw("Can't back up the existing output file");
  if (!settings.clobber && trsf_test_file(names.backup, "e") == 0)
    trsf_throw("Can't back up the existing output file");
}

// The message of a file that could not be put in place, phrased by the step
// that a rewrite moving the old file aside first would have failed at.
[[noreturn]] void throw_not_placed(const file_names& names, bool old_output_exists) {
  if (!names.separate_output) trsf_throw("Can't back up the input file");
  if (old_output_exists) trsf_throw("Can't back up the output file");
  trsf_throw("Can't open the output file");
}

// Writes the new file aside and puts it under the output name (commit.h).
// On any failure the old files are under their names as they were, and the
// message is thrown.
// `zopfli`, when valid, holds the image data to write instead of the
// search's: the winner's filtered rows compressed again by zopfli.
void write_output(trsf_file& file, const file_names& names, bool old_output_exists) {
  const trsf_settings& settings = file.settings;
  const trsf_file_stats& stats = file.stats;
  const trsf_kept_idat& zopfli = file.zopfli;
  trsf_output output(names.output);
  if (output.create() != 0) {
    // A directory that refuses new entries refuses moving the old file too.
    if (old_output_exists && trsf_directory_writable(names.output) != 0)
      throw_not_placed(names, old_output_exists);
    // With no older output to restore, an output that could not be made
    // counts as one that could not be removed: the warning precedes the error.
    if (!old_output_exists) trsf_print_warning(file.ui, "Can't remove the broken output file");
    trsf_throw("Can't open the output file");
  }
  const auto abandon = [&output, &file] {
    if (output.abandon() != 0) trsf_print_warning(file.ui, "Can't remove the broken output file");
  };
  try {
    if (zopfli.valid)
      trsf_write_kept(file, output.stream(), zopfli);
    else if (stats.status & TRSF_STATUS_NEW_IDAT)
      trsf_write_best(file, output.stream());
    else
      trsf_copy_file(file, output.stream(), names.input);
  } catch (...) {
    abandon();
    throw;
  }

  trsf_commit_plan plan;
  // A rewritten file keeps the permissions of the file it replaces; a new
  // separate output takes the input's.
  plan.mode_source = old_output_exists ? names.output : names.input;
  if (settings.preserve) plan.mtime_source = names.input;
  // In place a backup is kept with -backup; a stale one that -clobber lets
  // go is replaced and then deleted, as a moved-aside input would have been.
  const bool backup_wanted = names.separate_output ? old_output_exists
                                                   : settings.backup || trsf_test_file(names.backup, "e") == 0;
  if (backup_wanted) plan.backup_name = names.backup;
  plan.replace_backup = settings.clobber;

  const trsf_commit_result result = output.commit(plan);
  if (result == trsf_commit_result::done) {
    if (!names.separate_output && !settings.backup && backup_wanted && trsf_delete_file(names.backup) != 0)
      trsf_print_warning(file.ui, "Can't remove the backup file");
    return;
  }
  abandon();
  switch (result) {
    case trsf_commit_result::backup_failed:
      throw_not_placed(names, true);
    case trsf_commit_result::rename_failed_unrestored:
      trsf_print_warning(file.ui, "Can't recover the original file from backup");
      throw_not_placed(names, old_output_exists);
    case trsf_commit_result::rename_failed_backup_left:
      trsf_print_warning(file.ui, "Can't remove the backup file");
      throw_not_placed(names, old_output_exists);
    case trsf_commit_result::rename_failed:
      throw_not_placed(names, old_output_exists);
    default:
      trsf_throw("Can't write the output file");
  }
}

}  // namespace

void trsf_prepare_file(trsf_file& file, const char* file_name) {
  file.stats = trsf_file_stats{};
  if (file.settings.force) file.stats.status |= TRSF_STATUS_NEW_IDAT;
  file.representation = trsf_representation_input{};
  const bool keep_input = file.settings.smallest || file.settings.clean_alpha;
  read_input(file, file_name, keep_input ? &file.representation : nullptr);
  if (trsf_fault_point("prepare", file_name)) trsf_panic(file.ui, "Inconsistent file record after reading");
  trsf_reduce_animation(file);
  decide(file);
}

void trsf_search_file(trsf_file& file) {
  trsf_file_stats& stats = file.stats;
  const trsf_settings& settings = file.settings;
  trsf_kept_idat& zopfli = file.zopfli;
  zopfli = trsf_kept_idat{};
  if (!settings.no_idat_recoding || (stats.status & TRSF_STATUS_NEW_IDAT)) {
    if (settings.clean_alpha) trsf_clean_transparent_pixels(file, file.representation);
    // An animation's frames share its representation: it is not ranked.
    if (settings.smallest && !file.animation.frames_read) {
      trsf_search_representations(file, file.representation);
    } else {
      trsf_plan_trials(file);
      trsf_run_trials(file);
      trsf_select_params(file);
    }
    zopfli.valid = trsf_zopfli_recompress(file, &zopfli.data);
    // The encoding only sets up libpng's compressor, which a ready stream
    // bypasses; when no zlib trial beat the input there is none to name.
    zopfli.encoding = {stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f};
    if (!trsf_valid_encoding(zopfli.encoding)) zopfli.encoding = {9, 8, 0, 0};
  }
  trsf_recompress_animation(file);
  if (stats.status & TRSF_STATUS_NEW_IDAT) {
    stats.status |= TRSF_STATUS_NEW_FILE;
    trsf_check_idat_limit(stats.best_idat_size);
  }
}

void trsf_run_pipeline(trsf_file& file, const char* file_name) {
  trsf_prepare_file(file, file_name);
  trsf_finish_file(file, file_name, nullptr);
}

void trsf_finish_file(trsf_file& file, const char* file_name, const std::function<void()>& searched) {
  trsf_file_stats& stats = file.stats;
  const trsf_settings& settings = file.settings;
  const trsf_ui& ui = file.ui;

  file_names names;
  names.input = file_name;
  name_output(file, names);
  if (!settings.simulate) check_replacement(file, names);

  if (stats.status & TRSF_STATUS_PNG_STREAM)
    ui.print_message("Input IDAT size = %" PRIu64 " bytes\n", stats.in_idat_size);
  trsf_print_animation_size(file, false);
  ui.print_message("Input file size = %" PRIu64 " bytes\n", stats.in_file_size);

  if (searched)
    searched();
  else
    trsf_search_file(file);

  if (!(stats.status & TRSF_STATUS_NEW_FILE)) {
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
  write_output(file, names, old_output_exists);

  ui.print_message("\nOutput IDAT size = %" PRIu64 " bytes", stats.out_idat_size);
  if (stats.status & TRSF_STATUS_PNG_STREAM) {
    ui.print_message(" (");
    trsf_print_size_change(ui, stats.in_idat_size, stats.out_idat_size, 0);
    ui.print_message(")");
  }
  trsf_print_animation_size(file, true);
  ui.print_message("\nOutput file size = %" PRIu64 " bytes (", stats.out_file_size);
  trsf_print_size_change(ui, stats.in_file_size, stats.out_file_size, 1);
  ui.print_message(")\n");
}
