/*
 * Takes one image from input bytes to output, with the bits of stats.status carrying decisions
 * between the steps. trsf_prepare_file reads the input and marks what must change;
 * trsf_search_file looks for a better encoding and leaves its results in the record;
 * trsf_write_file picks among them or copies the input. The steps must run in that order on the
 * same record, and trsf_needs_new_file is final only after the search, which can still set
 * NEW_FILE.
 */
#include "engine/run/pipeline.h"

#include <cinttypes>

#include "engine/apng/animation.h"
#include "engine/fault_point.h"
#include "engine/file.h"
#include "engine/output/copy.h"
#include "engine/output/write.h"
#include "engine/read/read.h"
#include "engine/report.h"
#include "engine/search/representations.h"
#include "engine/search/trial.h"
#include "engine/search/trials.h"
#include "engine/strong/filtering_trials.h"
#include "engine/strong/zopfli_pass.h"
#include "engine/trap.h"

namespace {

void read_input(trsf_file& file, const trsf_input& input, trsf_representation_input* representation) {
  try {
    trsf_read_file(file, input, representation);
  } catch (const trsf_error& error) {
    // A trsf_error has to carry a message for the user, so an empty one is treated as an internal
    // fault.
    if (error.message.empty()) trsf_panic("Mysterious error in trsf_read_file");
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
    // trsf_needs_new_file looks at this bit alone, so a reason to rewrite the file has to set it.
    status |= TRSF_STATUS_NEW_FILE;
  }
  if (status & TRSF_STATUS_DROPPED_DATA) status |= TRSF_STATUS_NEW_FILE;
  if (!(status & TRSF_STATUS_PNG_SIGNATURE)) status |= TRSF_STATUS_NEW_FILE;
  // Without a PNG stream there is no IDAT to copy, so recoding goes ahead even under
  // no_idat_recoding. With one, a demand for new IDAT contradicts that setting: force combined
  // with optimization level 0 stops here.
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
  // Without snip, several images pass only from a PNG file or a GIF animation.
  if ((status & TRSF_STATUS_MULTI_IMAGE) && !settings.snip && !(status & TRSF_STATUS_PNG_FILE) &&
      !(status & TRSF_STATUS_GIF_ANIMATION)) {
    ui.print_message("Conversion to PNG requires snipping. Rerun Tersify with -snip enabled.\n");
    trsf_throw("Incompatible input format");
  }
  if ((status & TRSF_STATUS_APNG) && settings.snip) status |= TRSF_STATUS_NEW_FILE;
  if (status & TRSF_STATUS_STRIPPED) {
    // -strip all keeps its short line; a chosen list names what goes.
    if (settings.strip_all && !settings.strip_except) ui.print_message("Stripping metadata...\n");
    else ui.print_message("Stripping metadata: %s\n", trsf_describe_counts(file.stripped).c_str());
  }
}

}  // namespace

void trsf_prepare_file(trsf_file& file, const trsf_input& input) {
  file.stats = trsf_file_stats{};
  // Set after the reset, which would wipe it, and before decide, which checks it against
  // no_idat_recoding.
  if (file.settings.force) file.stats.status |= TRSF_STATUS_NEW_IDAT;
  file.representation = trsf_representation_input{};
  // Only the clean_alpha and smallest branches of the search use the representation, so otherwise
  // none is requested.
  const bool keep_input = file.settings.smallest || file.settings.clean_alpha;
  read_input(file, input, keep_input ? &file.representation : nullptr);
  if (trsf_fault_point("prepare", input.name)) trsf_panic("Inconsistent file record after reading");
  trsf_reduce_animation(file);
  decide(file);
}

void trsf_search_file(trsf_file& file) {
  trsf_file_stats& stats = file.stats;
  const trsf_settings& settings = file.settings;
  trsf_kept_idat& zopfli = file.zopfli;
  trsf_kept_idat& filtered = file.filtered;
  // A valid flag left from earlier would make trsf_write_file put out an old stream when the
  // branch below is skipped.
  zopfli = trsf_kept_idat{};
  filtered = trsf_kept_idat{};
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
    // trsf_write_file prefers a valid zopfli stream, so filterings are tried only when that pass
    // was not asked for.
    if (settings.smallest && !settings.zopfli && !file.animation.frames_read)
      filtered.valid = trsf_try_filterings(file, &filtered);
    zopfli.valid = trsf_zopfli_recompress(file, &zopfli.data, &zopfli.lease, &zopfli.filtering);
    // The encoding only sets up libpng's compressor, which a ready stream
    // bypasses; when no zlib trial beat the input there is none to name.
    trsf_encoding encoding = {stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f};
    if (!trsf_valid_encoding(encoding)) encoding = {9, 8, 0, 0};
    zopfli.encoding = filtered.encoding = encoding;
  }
  // Stands outside the branch so that an animation is handled even when the main image keeps its
  // IDAT.
  trsf_recompress_animation(file);
  if (stats.status & TRSF_STATUS_NEW_IDAT) {
    stats.status |= TRSF_STATUS_NEW_FILE;
    trsf_check_idat_limit(stats.best_idat_size);
  }
}

void trsf_print_input_sizes(const trsf_file& file) {
  const trsf_file_stats& stats = file.stats;
  const trsf_ui& ui = file.ui;
  if (stats.status & TRSF_STATUS_PNG_STREAM)
    ui.print_message("Input IDAT size = %" PRIu64 " bytes\n", stats.in_idat_size);
  trsf_print_animation_size(file, false);
  ui.print_message("Input file size = %" PRIu64 " bytes\n", stats.in_file_size);
}

bool trsf_needs_new_file(const trsf_file& file) { return (file.stats.status & TRSF_STATUS_NEW_FILE) != 0; }

void trsf_write_file(trsf_file& file, const trsf_input& input, trsf_sink* sink) {
  const trsf_kept_idat& zopfli = file.zopfli;
  // The first valid result wins: zopfli, then filtered, then the best trial. With neither stream
  // valid and NEW_IDAT clear, the image data is copied, so `input` must still be readable here.
  if (zopfli.valid) trsf_write_kept(file, sink, zopfli);
  else if (file.filtered.valid) trsf_write_kept(file, sink, file.filtered);
  else if (file.stats.status & TRSF_STATUS_NEW_IDAT) trsf_write_best(file, sink);
  else trsf_copy_file(file, sink, input);
}

void trsf_print_output_sizes(const trsf_file& file) {
  const trsf_file_stats& stats = file.stats;
  const trsf_ui& ui = file.ui;
  // Left without a newline so that the size change can follow on the same line; the file size line
  // below opens with the newline instead.
  ui.print_message("\nOutput IDAT size = %" PRIu64 " bytes", stats.out_idat_size);
  // Other inputs have no IDAT size to compare with.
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
