/*
 * Reads labelled utterances of feature vectors from text into three growing arrays: values, labels
 * and first-frame offsets. Each header gives the number of frame lines that read_frame then takes,
 * and the first frame in the file sets the dimension for the rest. Until the file is complete,
 * partial_file owns what has been read, so a failure that leaves by an exception frees it.
 */
#include "frames_file.h"

#include <cstdlib>
#include <string>

#include "allocation.h"
#include "fatal.h"
#include "load_str.h"
#include "text_lines.h"

namespace {

constexpr const char* kName = "frames";

// A growing array that reports a failed allocation as the others do.
template <class T>
void grow(T*& array, std::size_t& capacity, std::size_t needed) {
  if (needed <= capacity) return;
  // Doubles from at least 1024, so needing 3000 elements at first gives 1024, 2048, 4096. The test
  // before each doubling keeps next from wrapping round and the loop from running on.
  std::size_t next = capacity < 1024 ? 1024 : capacity;
  while (next < needed) {
    if (next > SIZE_MAX / 2) fatal_no_memory(kName);
    next *= 2;
  }
  std::size_t bytes = 0;
  if (!checked_product(next, sizeof(T), bytes)) fatal_no_memory(kName);
  // The result goes to a separate pointer because a failed realloc leaves the old block allocated;
  // array still refers to it and it can be released.
  void* moved = std::realloc(array, bytes);
  if (moved == nullptr) fatal_no_memory(kName);
  array = static_cast<T*>(moved);
  capacity = next;
}

// Capacities in elements, kept apart from the counts in frames_file, which tell how much is
// filled.
struct growing {
  std::size_t values = 0, labels = 0, firsts = 0;
};

// Reads one frame line into `file` (the first fixes the dimension).
void read_frame(const text_lines& lines, frames_file& file, std::size_t& capacity) {
  const char* at = lines.line();
  // Counts the numbers on a second pointer, so at still stands at the start of the line and the
  // loop below reads the same values again to store them.
  if (file.dimension == 0) {
    double ignored = 0;
    const char* count = at;
    while (text_lines::read_number(count, ignored)) ++file.dimension;
    if (file.dimension == 0 || *count != '\0') lines.fail("a frame must be real numbers");
  }
  const auto dim = static_cast<std::size_t>(file.dimension);
  grow(file.values, capacity, (file.frame_count + 1) * dim);
  // Taken after grow, which may have moved the array.
  double* row = file.values + file.frame_count * dim;
  for (std::size_t d = 0; d < dim; ++d) {
    if (!text_lines::read_number(at, row[d])) {
      lines.fail(("value " + std::to_string(d + 1) +
                  " is missing or not a finite number; every frame has " + std::to_string(dim))
                     .c_str());
    }
  }
  if (*at != '\0') lines.fail(("more than " + std::to_string(dim) + " values").c_str());
  ++file.frame_count;
}

}  // namespace

void release_frames_file(frames_file& file) {
  release_array(file.values);
  release_array(file.labels);
  release_array(file.first);
  file = frames_file{};
}

namespace {

// Releases a file read in part when a failure ends the reading by an
// exception (inside the Python module and the fuzz targets).
struct partial_file {
  frames_file& file;
  bool done = false;
  ~partial_file() {
    if (!done) release_frames_file(file);
  }
};

}  // namespace

frames_file read_frames_file(const char* file_name) {
  text_lines lines("frames", file_name);
  frames_file file;
  partial_file guard{file};
  growing room;
  // Entry 0 exists even for a file without utterances, so first[utterance_count] equals
  // frame_count there too.
  grow(file.first, room.firsts, 1);
  file.first[0] = 0;
  while (lines.next()) {
    if (lines.blank()) continue;
    const char* at = lines.line();
    long label = 0, frames = 0;
    if (!text_lines::read_word(at, "Utterance:") || !text_lines::read_int(at, label) ||
        !text_lines::read_word(at, "Frames:") || !text_lines::read_int(at, frames) || *at != '\0') {
      lines.fail("not a header \"Utterance: <label> Frames: <T>\"");
    }
    if (label > kMaxClassLabel || label < INT32_MIN) {
      lines.fail(("the label " + std::to_string(label) + " is above 65535").c_str());
    }
    if (frames < 0) lines.fail("a negative number of frames");
    if (file.utterance_count == INT32_MAX) lines.fail("too many utterances");
    const auto u = static_cast<std::size_t>(file.utterance_count);
    grow(file.labels, room.labels, u + 1);
    grow(file.first, room.firsts, u + 2);
    file.labels[u] = static_cast<std::int32_t>(label);
    for (long t = 0; t < frames; ++t) {
      // Blank lines are not skipped here: within an utterance each line counts as a frame.
      if (!lines.next()) lines.fail("the file ends inside an utterance");
      read_frame(lines, file, room.values);
    }
    ++file.utterance_count;
    // Closes utterance u and opens the next: utterances of 3, 0 and 2 frames give first = 0, 3, 3,
    // 5.
    file.first[u + 1] = file.frame_count;
  }
  // Must come before the return, or the guard's destructor would free the arrays being handed to
  // the caller.
  guard.done = true;
  return file;
}
