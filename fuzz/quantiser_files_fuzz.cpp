// Fuzz target: trelm-vq's frames-file and codebook-file readers on
// arbitrary file contents. A file read whole must hold what its format
// promises: finite values, utterances that cover every frame.
#include <cmath>
#include <cstdint>
#include <string>

#include "codebook_file.h"
#include "frames_file.h"
#include "harness.h"

namespace {

// Set once at start-up and rewritten for each input. Both readers open this same path, so the same
// bytes are tried first as a frames file and then as a codebook.
std::string input_path;

void check_frames(const frames_file& file) {
  // Utterance u spans frames first[u] up to first[u + 1], so the array has one entry more than
  // there are utterances: 0, 3, 5 splits five frames into three and two.
  if (file.first[0] != 0 || file.first[file.utterance_count] != file.frame_count) {
    fuzz::fault("the utterances do not cover the frames");
  }
  for (int u = 0; u < file.utterance_count; ++u) {
    // Equal neighbours pass, so an utterance may be empty.
    if (file.first[u] > file.first[u + 1]) fuzz::fault("an utterance ends before it starts");
    if (file.labels[u] > 65535) fuzz::fault("a label above 65535");
  }
  const std::size_t values = file.frame_count * static_cast<std::size_t>(file.dimension);
  for (std::size_t e = 0; e < values; ++e) {
    if (!std::isfinite(file.values[e])) fuzz::fault("a value that is not finite");
  }
}

void check_codebook(const codebook& book) {
  // Comes before the casts below, where a negative size would become a huge count.
  if (book.size < 1 || book.dimension < 1) fuzz::fault("a codebook without centres or values");
  const std::size_t values =
      static_cast<std::size_t>(book.size) * static_cast<std::size_t>(book.dimension);
  for (std::size_t e = 0; e < values; ++e) {
    if (!std::isfinite(book.centres[e])) fuzz::fault("a centre that is not finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::install();
  input_path = fuzz::temp_path("input.frames");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::write_bytes(input_path, data, size);
  // The outcome is ignored because a reader may refuse the input by exiting. Separate guarded runs
  // let the codebook reader run even then.
  fuzz::guarded_run([&] {
    frames_file file = read_frames_file(input_path.c_str());
    check_frames(file);
    release_frames_file(file);
  });
  fuzz::guarded_run([&] {
    codebook book = read_codebook(input_path.c_str());
    check_codebook(book);
    release_codebook(book);
  });
  return 0;
}
