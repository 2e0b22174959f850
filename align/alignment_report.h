// The text of trelm-align's results: one tab-separated line per alignment.
#pragma once

#include <cstdio>

#include "alignments.h"
#include "load_str.h"
#include "model_list.h"

// For each entry: the string's number (from 1) and true label, the class
// and the record (its place in the model file, from 1) it is aligned to,
// the Viterbi log-probability, the path's runs "state:first-last" (symbols
// counted from 0) separated by blanks, and one letter per symbol, s for
// the self-loop and f for the forward arc. "-" stands for what does not
// exist: no record, or no path (the log-probability is then "nan").
void write_alignments(std::FILE* out, const alignment_set& set, const model_list& list,
                      const sequence* strings);
