/*
 * Encodes the held image in memory for one parameter set and later writes the output, reusing the
 * winner's compressed data where it was kept. A trial reports abandonment and errors through its
 * result, so the search can run it on a worker and judge it afterwards in plan order. The search
 * stores the winner's data in file.kept; trsf_write_best then either passes that to
 * trsf_write_kept or encodes the rows again.
 */
#include "engine/search/trial.h"

#include <new>

#include "engine/search/limits.h"
#include "engine/file.h"
#include "engine/trap.h"

// For example, 100 x 50 RGB pixels at 8 bits give rows of 300 bytes, 50 * 301 = 15,050 filtered
// bytes and a limit of 15,050 + 1,881 = 16,931.
size_t trsf_keep_limit(const trsf_image_record& image) {
  int channels = 1;
  if (image.color_type == PNG_COLOR_TYPE_GRAY_ALPHA) channels = 2;
  else if (image.color_type == PNG_COLOR_TYPE_RGB) channels = 3;
  else if (image.color_type == PNG_COLOR_TYPE_RGB_ALPHA) channels = 4;
  // Rounds up to whole bytes: 10 grey pixels of 1 bit take 2. The product is 64-bit, so wide rows
  // do not overflow.
  const uint64_t row_bytes = (uint64_t{image.width} * channels * image.bit_depth + 7) / 8;
  const uint64_t filtered = uint64_t{image.height} * (row_bytes + 1);
  return static_cast<size_t>(filtered + filtered / 8);
}

trsf_trial_result trsf_run_trial_with(const trsf_trial_setup& setup, const trsf_encoding& encoding,
                                      const trsf_trial_image_data& image_data) {
  trsf_trial_result result{};
  trsf_write_context context = trsf_new_write_context(nullptr, setup.settings, nullptr);
  context.max_idat_size = setup.max_idat_size;
  context.shared_threshold = setup.shared_threshold;
  context.cancelled = setup.cancelled;
  context.keep_limit = setup.keep_limit;
  trsf_budget_lease idat_lease(setup.budget, setup.account);
  context.idat_lease = &idat_lease;
  // Warnings are held back because the search prints only those met before the threshold of the
  // earlier trials.
  context.collect_warnings = true;
  context.defer_panics = true;
  try {
    if (setup.cancelled != nullptr && setup.cancelled->load(std::memory_order_relaxed)) throw trsf_trial_stop{};
    // Thrown, not raised as a panic here: trsf_run_trials turns it into one once the workers have
    // let go of the search.
    if (setup.image->row_pointers == nullptr) throw trsf_internal_error{"No info in image"};
    trsf_png_writer writer(context);
    trsf_prepare_encoding(writer.png(), writer.info(), *setup.image, *setup.settings, encoding, false);
    // The header chunks apart from the image data, so that the warnings of
    // the image data can be told from theirs.
    png_write_info(writer.png(), writer.info());
    context.in_image_data = true;
    image_data(writer, context);
    result.outcome = trsf_trial_outcome::completed;
  } catch (const trsf_trial_stop&) {
    result.outcome = trsf_trial_outcome::abandoned;
  } catch (...) {
    result.outcome = trsf_trial_outcome::failed;
    result.error = std::current_exception();
  }
  // Read after the handlers, since the search compares the byte count of stopped and failed trials
  // with its threshold too.
  result.idat_size = context.out_idat_size;
  result.palette_bytes = context.out_palette_bytes;
  result.warnings = std::move(context.warnings);
  if (result.outcome == trsf_trial_outcome::completed && !context.idat_data_dropped) {
    result.data_kept = true;
    result.idat_data = std::move(context.idat_data);
    // The lease moves with the data it accounts for, so the budget stays charged while the result
    // holds it.
    result.idat_lease = std::move(idat_lease);
  }
  return result;
}

trsf_trial_result trsf_run_trial(const trsf_trial_setup& setup, const trsf_encoding& encoding) {
  // The rest of png_write_png's steps.
  return trsf_run_trial_with(setup, encoding, [](trsf_png_writer& writer, trsf_write_context&) {
    png_write_image(writer.png(), png_get_rows(writer.png(), writer.info()));
    png_write_end(writer.png(), writer.info());
  });
}

void trsf_write_kept(trsf_file& file, trsf_sink* sink, const trsf_kept_idat& kept) {
  if (!kept.valid || !trsf_valid_encoding(kept.encoding)) trsf_panic("Invalid encoding parameters");
  if (kept.data.size() != file.stats.best_idat_size) trsf_panic("Wrong guess of the output IDAT size");
  if (file.image.row_pointers == nullptr) trsf_panic("No info in image");
  try {
    trsf_png_writer writer(file, sink);
    png_structp png_ptr = writer.png();
    png_infop info_ptr = writer.info();
    trsf_prepare_encoding(png_ptr, info_ptr, file.image, file.settings, kept.encoding, true);
    png_write_info(png_ptr, info_ptr);
    // What png_write_image and png_write_end would have said and written.
    for (const trsf_write_warning& warning : kept.warnings)
      if (warning.in_image_data) trsf_print_warning(file.ui, warning.message.c_str());
    // The stored data goes out as one IDAT chunk. Because libpng's own image writing is bypassed,
    // png_write_end would find no IDAT written, so the trailing chunks and IEND are written by
    // hand.
    png_write_chunk(png_ptr, reinterpret_cast<png_const_bytep>("IDAT"), kept.data.data(), kept.data.size());
    png_unknown_chunkp unknowns = nullptr;
    const int count = png_get_unknown_chunks(png_ptr, info_ptr, &unknowns);
    for (int i = 0; i < count; ++i) {
      // The others have already gone out with png_write_info.
      if (!(unknowns[i].location & PNG_AFTER_IDAT)) continue;
      if (unknowns[i].size == 0) trsf_print_warning(file.ui, "Writing zero-length unknown chunk");
      png_write_chunk(png_ptr, unknowns[i].name, unknowns[i].data, unknowns[i].size);
    }
    png_write_chunk(png_ptr, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
  } catch (...) {
    file.stats.out_idat_size = TRSF_NO_IDAT_SIZE;
    throw;
  }
}

void trsf_write_best(trsf_file& file, trsf_sink* sink) {
  const trsf_file_stats& stats = file.stats;
  const trsf_kept_idat& kept = file.kept;
  const trsf_encoding& e = kept.encoding;
  // A lone planned combination that skips the search leaves file.kept invalid and best_idat_size
  // 0, so it is encoded here for the first time.
  if (kept.valid && e.compression_level == stats.best_zc && e.memory_level == stats.best_zm &&
      e.strategy == stats.best_zs && e.filter == stats.best_f && kept.data.size() == stats.best_idat_size)
    trsf_write_kept(file, sink, kept);
  else trsf_write_output(file, sink, stats.best_zc, stats.best_zm, stats.best_zs, stats.best_f);
}
