// trelm-select's status line on a terminal during the cross-validation:
// the candidates and the folds done, and the fold models trained, with the
// time so far and an estimate of the time left.
#pragma once

#include <vector>

#include "progress_line.h"

class fold_progress {
 public:
  // For `state_choices` numbers of states, ensembles of the sizes
  // `sizes[0..size_choices-1]` (ascending), `seeds` seeds, `folds` folds
  // and `classes` classes; drawn only when `enabled`.
  fold_progress(bool enabled, int state_choices, const int* sizes, int size_choices, int seeds,
                int folds, int classes);

  // The model of that number of states, seed and fold (any class) is done.
  void model_done(int state_choice, int seed, int fold);
  // Draws the line if it is time to.
  void draw_if_due();
  void erase() { line_.erase(); }

  // The candidates whose models are all trained, and the folds (of a
  // number of states, every seed and class) whose models are.
  int candidates_done() const;
  int folds_done() const;

 private:
  int state_choices_;
  std::vector<int> sizes_;
  int seeds_;
  int folds_;
  int classes_;
  long long models_done_ = 0;
  std::vector<int> of_set_;   // per (states, seed): its models done
  std::vector<int> of_fold_;  // per (states, fold): its models done
  progress_line line_;
};
