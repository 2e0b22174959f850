// The frames file: feature vectors of utterances as text. Each utterance
// is a header line "Utterance: <label> Frames: <T>" followed by T lines of
// D real numbers separated by white space, D the same for the whole file;
// lines of white space only may stand between utterances. The label is an
// integer of at most 65535, as a training-sequence file's.
#pragma once

#include <cstddef>
#include <cstdint>

struct frames_file {
  double* values = nullptr;  // every frame in file order, D values each
  std::size_t frame_count = 0;
  int dimension = 0;  // 0 when the file has no frame
  int utterance_count = 0;
  std::int32_t* labels = nullptr;  // per utterance
  std::size_t* first = nullptr;    // per utterance its first frame; first[count] = frame_count
};
void release_frames_file(frames_file& file);

// Reads a frames file. A line that is not right ends the program with
// status 1 and "frames file <f>: line <l>: <what>\n"; a file that cannot
// be opened with "open frames file <f> failed!\n".
frames_file read_frames_file(const char* file_name);
