// Writing strings in the training-sequence file format, for the programs
// and the Python module that make sequence files.
#pragma once

#include <cstdio>

#include "load_str.h"

// Writes one line per record to `out`: the length, the class label and
// the symbols, separated by single blanks, ending in a newline. The
// records must hold what the reader takes (0..400 symbols, labels up to
// kMaxClassLabel). False when a write failed.
bool write_sequence_records(std::FILE* out, const sequence* records, int count);
