// The training-sequence file: labelled strings of codebook symbols.
//
// Each line holds a length L, a class label and L symbols as decimal
// integers separated by white space. The number of strings is the number of
// newline characters in the file.
#pragma once

#include <cstdint>

constexpr int kMaxSymbols = 400;

// One training string as loaded.
struct sequence {
  std::int16_t symbols[kMaxSymbols];  // only the first `length` are set
  std::int32_t length;
  std::int32_t class_id;
};

// Reads the whole file into one array of records. Returns the number of
// records; `records` receives the array (owned by the caller, released with
// std::free) and `max_class` the largest label, at least -1. Every failure
// ends the program with a message.
int load_str(const char* file_name, sequence** records, int* max_class);

// Lets load_str map the pages of a large record array on a second thread
// while it reads (off by default).
void allow_reader_thread(bool allowed);
