// The best state paths of strings under the records of a model list: for
// each string, one alignment per record of the class it is aligned to.
// No file I/O here.
#pragma once

#include <cstddef>

#include "load_str.h"
#include "model_list.h"
#include "work_pool.h"

struct alignment {
  int string_index = 0;
  int record = -1;       // the record's place in the file, -1: no record to align to
  double score = 0;      // the Viterbi log-probability; NaN when there is no path
  std::size_t arcs = 0;  // where its T arcs start in alignment_set::arcs
};

struct alignment_set {
  alignment* entries = nullptr;  // in string order, then record order
  std::size_t count = 0;
  unsigned char* arcs = nullptr;  // per symbol: 1 forward arc, 0 self-loop
};

// Aligns every string to the records of class class_of_string[s] (an index
// of `classes`, or -1 for none), each record in file order. The strings
// must have passed the scorer's checks. The pool's workers share the work
// with the calling thread (pool may be null); nothing depends on how many
// take part.
alignment_set align_strings(const model_list& list, const model_classes& classes,
                            const sequence* strings, int string_count, const int* class_of_string,
                            work_pool* pool);
void release_alignment_set(alignment_set& set);
