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
  int* rejected_in = nullptr;  // label_count: the rejected strings of each true class
  int labelled = 0;
  int correct = 0;
  int unlabelled = 0;
  bool rejecting = false;  // strings may be rejected: the counts show them
  int rejected = 0;        // labelled strings rejected
};

// The cell of true class `row` and recognised class `column` (label_count:
// no score; label_count + 1: rejected).
int confusion_count(const tally& counts, int row, int column);
// The labelled strings of class `row`.
int class_total(const tally& counts, int row);

// The index of `label` among the classes, or -1.
int label_index(const tally& counts, int label);

// A rejected string counts in its true class's row, in the rejected column,
// and never as correct.
tally build_tally(const int* model_ids, int model_count, const sequence* strings,
                  const recognition* results, int string_count, bool rejecting = false);
void release_tally(tally& counts);

// What a string's line holds beyond its number, labels and best score.
struct line_fields {
  const double* scores = nullptr;      // every class's score, or none
  bool runner_up = false;              // the runner-up class and the margin
  const double* posteriors = nullptr;  // every class's posterior, or none
};

// The margin per symbol between the best class and the runner-up; NaN
// without a runner-up or without symbols.
double margin_per_symbol(const recognition& result, int length);

// "nan" for a NaN, otherwise 6 decimals; posteriors with 6 significant digits.
void format_score(char* text, double score);
void format_posterior(char* text, double posterior);
// "12.50", or "-" when `whole` is 0.
void format_percent_value(char* text, int part, int whole);
inline constexpr int kFieldText = 32;

// One line for string `number` (from 1): number, true label, recognised
// label ("-" when no model gave a score, "rejected" for a rejected string)
// and best score, tab-separated; then every class's score, in the order of
// `model_ids`, the runner-up's label and the margin ("-" for none), and
// every class's posterior, as `fields` asks.
void write_string_line(std::FILE* out, int number, const sequence& string,
                       const recognition& result, const int* model_ids, int model_count,
                       const line_fields& fields);

void write_summary(std::FILE* out, const tally& counts);
