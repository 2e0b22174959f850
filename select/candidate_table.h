// The candidates of a selection (a number of states and an ensemble size),
// their accuracy on each fold, and the choice among them.
#pragma once

#include <cstdio>
#include <vector>

#include "fold_training.h"
#include "folds.h"
#include "selection_setup.h"

struct candidate_result {
  int states = 0;
  int ensemble_size = 0;
  bool segmental = false;  // initialised segmentally, not from seeds
  double* accuracy =
      nullptr;              // each fold's figure: percent recognised, or log-likelihood per symbol
  double mean = 0;          // of the folds' accuracies, added in fold order
  double deviation = 0;     // their sample standard deviation
  double seconds = 0;       // the training of all its models, added up
  double pseudo_count = 0;  // --pseudo-count of its training
  // Per class (index from 0), the figure of its own held-out strings over
  // every fold: the percent recognised, or their log-likelihood per symbol;
  // NaN for a class without a held-out string.
  double* class_figure = nullptr;
  // Per class, the log-likelihood per symbol of its own held-out strings
  // whatever the criterion: what breaks a tie of accuracies in the
  // per-class choice, where a class's few strings tie often.
  double* class_likelihood = nullptr;
};

struct candidate_table {
  candidate_result* rows = nullptr;  // by states, then by ensemble size
  int count = 0;
  int fold_count = 0;
  bool pseudo_counts = false;  // the candidates differ in pseudo-count: a column names it
  selection_criterion criterion = selection_criterion::accuracy;
  int class_count = 0;
};

// Every candidate evaluated from the fold models' scores: a held-out string
// is recognised as trelm-score recognises it with the candidate's model file
// (size K: the records of the seeds 0..K-1, seed after seed). Per number of
// states, the ensembles of `sizes` (none when size_choices is 0), then with
// `segmental` the one segmental model, the scores' last set.
// With the likelihood criterion, a fold's figure is the sum over its
// held-out strings of their own class's score (the sum of an ensemble's
// members, divided by its size), divided by their symbols; a fold with a
// string whose class has no model there gets NaN.
candidate_table evaluate_candidates(const fold_plan& plan, const fold_scores& scores,
                                    const int* states, int state_choices, const int* sizes,
                                    int size_choices, bool segmental = false,
                                    selection_criterion criterion = selection_criterion::accuracy);
void release_candidate_table(candidate_table& table);

// The tables of the same candidates trained with each of `count`
// pseudo-counts, `tables[p]` with `pseudo_counts[p]` (ascending), as one:
// each candidate's rows side by side in that order. The tables given are
// emptied.
candidate_table merge_pseudo_counts(candidate_table* tables, const double* pseudo_counts,
                                    int count);

// The index of the best mean; a tie goes to fewer states, then to the
// smaller ensemble, then to random initialisation, then to the smaller
// pseudo-count. A NaN mean is never the best unless every mean is.
int choose_candidate(const candidate_table& table);

// Per class (index from 0), the row whose class_figure is best, a tie of
// accuracies going to the better class_likelihood, then by the same rule;
// a class whose figures are all NaN (no string held out) takes row 0.
std::vector<int> choose_per_class(const candidate_table& table);

// The table, one row per candidate, the training seconds last; an init
// column when a candidate is segmental.
void write_candidate_table(std::FILE* out, const candidate_table& table);
