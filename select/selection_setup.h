// What a selection tries and how. trelm-select's parser and the Python
// module fill it once; the folds and the final training read it as it is.
#pragma once

#include <atomic>
#include <vector>

#include "training_settings.h"

// What a candidate is judged by: the percent of held-out strings
// recognised, or the held-out log-likelihood per symbol of each class's own
// strings under that class's models.
enum class selection_criterion { accuracy, likelihood };

struct selection_setup {
  // The training of every candidate: the symbols, the first seed of every
  // ensemble, the threshold, --trained-only, --max-passes, --min-gain, the
  // final training's report level (the folds report nothing) and the
  // interrupt (the Python module's Ctrl-C). The number of states and the
  // initialisation are each candidate's own.
  training_settings training;
  std::vector<int> states{4, 6, 8, 10, 12};  // the numbers of states to try, ascending, each once
  std::vector<int> ensemble_sizes{1};        // ascending, each once
  int folds = 5;
  int threads = 1;        // of the cross-validation and the final training
  bool progress = false;  // a status line on the error stream during the cross-validation
  // The initialisations to try, each once, random first: the random one
  // with every ensemble size, the segmental one alone.
  std::vector<initial_model> inits{initial_model::random};
  // The pseudo-counts to try, ascending, each once; empty: training.prior's
  // alone, and the table names none.
  std::vector<double> pseudo_counts;
  selection_criterion criterion = selection_criterion::accuracy;
  bool per_class = false;  // each class its own candidate

  // The random seeds of the folds' models: training.seed .. + seed_count() - 1
  // (none without the random initialisation).
  int seed_count() const {
    return inits.front() == initial_model::random ? ensemble_sizes.back() : 0;
  }
  // One more set of models per number of states, initialised segmentally,
  // after the seeds.
  bool segmental() const { return inits.back() == initial_model::segmental; }
  int set_count() const { return seed_count() + (segmental() ? 1 : 0); }
};

// The most folds; more would leave too little to train on.
inline constexpr int kMaxFolds = 1000;
