// The text of trelm-score's results: the per-string lines and the summary
// of accuracy, per-class accuracy and confusion matrix.
#pragma once

#include <cstdio>

#include "load_str.h"
#include "recogniser.h"

// Counts over the strings, by class. The classes are the distinct model
// numbers of the model file in ascending order; a string is labelled when
// its label is 1 or more and some model carries it.
struct tally {
  int* labels = nullptr;  // distinct model numbers, ascending
  int label_count = 0;
  // label_count rows (true class) by label_count + 1 columns (recognised
  // class; the last column: no model gave a score).
  int* confusion = nullptr;
  int labelled = 0;
  int correct = 0;
  int unlabelled = 0;
};

// The index of `label` among the classes, or -1.
int label_index(const tally& counts, int label);

tally build_tally(const int* model_ids, int model_count, const sequence* strings,
                  const recognition* results, int string_count);
void release_tally(tally& counts);

// One line for string `number` (from 1): number, true label, recognised
// label ("-" when no model gave a score) and best score, tab-separated;
// with `scores`, every class's score follows, in the order of `model_ids`.
void write_string_line(std::FILE* out, int number, const sequence& string,
                       const recognition& result, const int* model_ids, const double* scores,
                       int model_count);

void write_summary(std::FILE* out, const tally& counts);
