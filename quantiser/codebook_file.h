// The codebook file: a header line "Codebook: K Dimension: D", then one
// line per centre of D values, each written with "%.17g" (so that reading
// it back gives the same doubles) and separated by single blanks.
#pragma once

#include <cstdio>

struct codebook {
  int size = 0;
  int dimension = 0;
  double* centres = nullptr;  // size x dimension, row-major
};
void release_codebook(codebook& book);

// Writes `book` to `out`; false when a write failed.
bool write_codebook(std::FILE* out, const codebook& book);

// Reads a codebook file strictly: the header, then exactly K lines of D
// finite numbers; only white space may follow. Anything else ends the
// program with status 1 and "codebook file <f>: line <l>: <what>\n"; a
// file that cannot be opened with "open codebook file <f> failed!\n".
codebook read_codebook(const char* file_name);
