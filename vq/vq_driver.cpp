/*
 * Runs one of two commands: training a codebook from a frames file, or turning the frames into
 * symbol strings with an existing codebook. Both check their input sizes before the costly work
 * and end the program with a message when these do not fit. Frames lie in one flat array, and
 * quantising cuts the resulting symbols back into utterances by the offsets in `first`.
 */
#include "vq_driver.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "allocation.h"
#include "codebook_file.h"
#include "fatal.h"
#include "frames_file.h"
#include "kmeans.h"
#include "load_str.h"
#include "model_output.h"
#include "program_output.h"
#include "report_streams.h"
#include "sequence_writer.h"
#include "text_lines.h"
#include "thread_setting.h"
#include "vq_options.h"

namespace {

frame_rows rows_of(const frames_file& frames) {
  return {frames.values, frames.frame_count, frames.dimension};
}

// A codebook written over the frames it was trained on would destroy them.
void refuse_codebook_over_frames(const char* codebook_name, const char* frames_name) {
  struct stat codebook {};
  struct stat frames {};
  // Device and inode are compared instead of names, so a link or another spelling of the path is
  // caught as well. A codebook that does not exist yet fails the first stat and passes, and so
  // does anything that is not a regular file.
  if (stat(codebook_name, &codebook) == 0 && S_ISREG(codebook.st_mode) &&
      stat(frames_name, &frames) == 0 && codebook.st_dev == frames.st_dev &&
      codebook.st_ino == frames.st_ino) {
    report_err() << "codebook file " << codebook_name << " is the frames file\n";
    fatal_exit(1);
  }
}

int train(const vq_options& options) {
  refuse_codebook_over_frames(options.codebook_file, options.frames_file);
  frames_file frames = read_frames_file(options.frames_file);
  // Checked before the output is opened, so a request for 256 centres from 100 frames ends without
  // touching the codebook file.
  if (frames.frame_count < static_cast<std::size_t>(options.kmeans.size)) {
    report_err() << "frames file " << options.frames_file << " holds " << frames.frame_count
                 << " frames, fewer than the " << options.kmeans.size << " centres\n";
    fatal_exit(1);
  }
  // The codebook replaces an old one only when it is complete.
  std::FILE* out = open_replacing_output(options.codebook_file);
  if (out == nullptr) {
    report_err() << "open " << options.codebook_file << " failed!\n";
    fatal_exit(255);
  }
  kmeans_result result = train_codebook(rows_of(frames), options.kmeans);
  const codebook book{result.size, result.dimension, result.centres};
  // The new file is finished only if every write succeeded; a failure of either step ends the run
  // before the summary is printed.
  if (!write_codebook(out, book) || !finish_replacing_output()) {
    report_err() << "write to codebook file " << options.codebook_file << " failed\n";
    fatal_exit(255);
  }
  report_err() << frames.frame_count << " frames of " << frames.dimension << " values in "
               << frames.utterance_count << " utterances: " << result.size << " centres after "
               << result.iterations << " iterations, distortion " << result.distortion << "\n";
  release_kmeans_result(result);
  release_frames_file(frames);
  return 0;
}

// One label per line, one per utterance.
std::int32_t* read_labels(const char* file_name, int utterances) {
  text_lines lines("labels", file_name);
  // Sized by the number of utterances, which the loop below must neither exceed nor fall short of.
  // The caller releases it.
  auto* labels = alloc_array<std::int32_t>(static_cast<std::size_t>(utterances), "labels");
  int count = 0;
  while (lines.next()) {
    const char* at = lines.line();
    long label = 0;
    // Blank lines are skipped and do not count as an utterance.
    if (lines.blank()) continue;
    if (!text_lines::read_int(at, label) || *at != '\0') lines.fail("not one integer label");
    // The range test comes before the cast, so the label fits 32 bits unchanged.
    if (label > kMaxClassLabel || label < INT32_MIN) lines.fail("a label above 65535");
    // Tested before the store, which keeps the write inside the array.
    if (count == utterances) lines.fail("more labels than the frames file's utterances");
    labels[count++] = static_cast<std::int32_t>(label);
  }
  if (count != utterances) {
    report_err() << "labels file " << file_name << ": " << count << " labels for " << utterances
                 << " utterances\n";
    fatal_exit(1);
  }
  return labels;
}

int quantise(const vq_options& options) {
  codebook book = read_codebook(options.codebook_file);
  frames_file frames = read_frames_file(options.frames_file);
  // A file without frames is let through whatever its dimension, since there is nothing to compare
  // with the centres.
  if (frames.frame_count > 0 && frames.dimension != book.dimension) {
    report_err() << "frames file " << options.frames_file << ": frames of " << frames.dimension
                 << " values, the codebook's centres have " << book.dimension << "\n";
    fatal_exit(1);
  }
  // The labels belong either to the frames file or to an array of their own; the release at the
  // end tells them apart by comparing the pointers.
  std::int32_t* labels = options.labels_file == nullptr
                             ? frames.labels
                             : read_labels(options.labels_file, frames.utterance_count);
  for (int u = 0; u < frames.utterance_count; ++u) {
    // `first` holds one offset more than there are utterances: offsets 0, 3, 7 mean lengths 3 and
    // 4. This check must precede the copying below, which fills each string's symbols without
    // testing the length again.
    const std::size_t length = frames.first[u + 1] - frames.first[u];
    if (length > static_cast<std::size_t>(kMaxSymbols)) {
      report_err() << "frames file " << options.frames_file << ": utterance " << u + 1 << " has "
                   << length << " frames, more than the 400 symbols a string holds\n";
      fatal_exit(1);
    }
  }
  auto* symbols = alloc_large_array<std::int32_t>(frames.frame_count, "symbols");
  quantise_frames(book.centres, book.size, rows_of(frames), options.kmeans.threads, symbols);
  // Every string is made before the first line goes out: a failure leaves
  // the standard output empty.
  auto* strings =
      alloc_large_array<sequence>(static_cast<std::size_t>(frames.utterance_count), "TotalBuf");
  for (int u = 0; u < frames.utterance_count; ++u) {
    sequence& s = strings[u];
    s.length = static_cast<std::int32_t>(frames.first[u + 1] - frames.first[u]);
    s.class_id = labels[u];
    for (int t = 0; t < s.length; ++t) {
      // With offsets 0, 3, 7, the symbol at t = 2 of the second utterance is symbols[5].
      s.symbols[t] =
          static_cast<std::int16_t>(symbols[frames.first[u] + static_cast<std::size_t>(t)]);
    }
  }
  // The count may be zero, in which case the loops above do nothing.
  if (!write_sequence_records(stdout, strings, frames.utterance_count)) check_standard_output();
  check_standard_output();
  release_array(strings);
  release_array(symbols);
  if (labels != frames.labels) release_array(labels);
  release_frames_file(frames);
  release_codebook(book);
  return 0;
}

}  // namespace

int run_vq(int argc, char** argv) {
  vq_options options = parse_vq_options(argc, argv);
  // A thread count given as an option wins over the general setting. Quantising uses the same
  // kmeans.threads field, so this must be settled before either command runs.
  if (!options.threads_given) options.kmeans.threads = training_thread_count();
  return options.command == vq_command::train ? train(options) : quantise(options);
}
