// Cross-validation's models: for every number of states, seed, fold and
// class, a model trained on the class's strings outside the fold, with
// trelm's training, and its scores of every string held out in the fold.
#pragma once

#include <atomic>
#include <cstddef>

#include "folds.h"
#include "selection_setup.h"

struct fold_scores {
  int seed_count = 0;  // sets of models per number of states: the seeds, then segmental
  int fold_count = 0;
  int held_total = 0;
  int class_count = 0;
  // Per (states, set) and held-out string, the score of every class's
  // model of that string's fold.
  double* scores = nullptr;
  // Per model, the seconds its training took.
  double* seconds = nullptr;

  // The class scores of held-out string `held` (its index in the plan).
  const double* row(int state_choice, int seed, int held) const {
    const std::size_t set = static_cast<std::size_t>(state_choice) * seed_count + seed;
    return scores + (set * held_total + held) * class_count;
  }
  double model_seconds(int state_choice, int seed, int fold, int class_index) const {
    const std::size_t set = static_cast<std::size_t>(state_choice) * seed_count + seed;
    return seconds[(set * fold_count + fold) * class_count + class_index];
  }
};

// Trains and scores every model on a pool of setup.threads workers; models are
// built one at a time (the random generator is one instance), trained side
// by side, and when they are fewer than twice the threads they also share
// the strings of their passes. The results do not depend on the number of
// threads. Returns 0,
// or the exit status of the first model (in the order states, seed, fold,
// class) that failed, after writing its messages to the error stream.
// With trained_only, a class without a string longer than N outside a
// fold gets no model there: its scores of the fold are NaN, so it is never
// recognised.
int train_fold_models(const sequence* records, int count, const fold_plan& plan,
                      const selection_setup& setup, fold_scores& out);

void release_fold_scores(fold_scores& scores);
