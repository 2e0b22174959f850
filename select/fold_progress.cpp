/*
 * Counts finished fold models per seed set and per fold, and derives from those counts how many
 * candidates and folds are complete when the status line is drawn. The counters have no lock of
 * their own, so callers on several threads must serialise model_done and draw_if_due.
 */
#include "fold_progress.h"

#include <string>

fold_progress::fold_progress(bool enabled, int state_choices, const int* sizes, int size_choices,
                             int seeds, int folds, int classes)
    : state_choices_(state_choices),
      sizes_(sizes, sizes + size_choices),
      seeds_(seeds),
      folds_(folds),
      classes_(classes),
      of_set_(static_cast<std::size_t>(state_choices) * seeds, 0),
      of_fold_(static_cast<std::size_t>(state_choices) * folds, 0),
      line_(enabled, static_cast<long long>(state_choices) * seeds * folds * classes) {}

// Call once per finished model: the totals are compared for equality, so an extra call would make
// a complete set or fold look unfinished.
void fold_progress::model_done(int state_choice, int seed, int fold) {
  ++models_done_;
  ++of_set_[static_cast<std::size_t>(state_choice) * seeds_ + seed];
  ++of_fold_[static_cast<std::size_t>(state_choice) * folds_ + fold];
}

int fold_progress::candidates_done() const {
  int done = 0;
  const int per_set = folds_ * classes_;
  for (int s = 0; s < state_choices_; ++s) {
    // A candidate of K seeds is done when its first K seeds are.
    int seeds_done = 0;
    // Stops at the first incomplete seed, so a later seed that finished early does not count yet.
    // With seeds 0, 1 and 3 complete, seeds_done is 2: size 2 is done, size 4 is not.
    while (seeds_done < seeds_ &&
           of_set_[static_cast<std::size_t>(s) * seeds_ + seeds_done] == per_set) {
      ++seeds_done;
    }
    for (int size : sizes_) done += size <= seeds_done ? 1 : 0;
  }
  return done;
}

int fold_progress::folds_done() const {
  int done = 0;
  for (int count : of_fold_) done += count == seeds_ * classes_ ? 1 : 0;
  return done;
}

void fold_progress::draw_if_due() {
  // Returns before counting, so the scans and string building cost nothing between draws.
  if (!line_.due()) return;
  progress_line::text what;
  const long long candidates = static_cast<long long>(state_choices_) * sizes_.size();
  what.head =
      std::to_string(candidates_done()) + " of " + std::to_string(candidates) + " candidates done";
  const long long models = static_cast<long long>(state_choices_) * seeds_ * folds_ * classes_;
  what.details = {std::to_string(folds_done()) + " of " +
                  std::to_string(static_cast<long long>(state_choices_) * folds_) +
                  " folds done, " + std::to_string(models_done_) + " of " + std::to_string(models) +
                  " fold models trained"};
  what.short_details = {std::to_string(folds_done()) + " of " +
                        std::to_string(static_cast<long long>(state_choices_) * folds_) +
                        " folds done"};
  line_.show(what, models_done_);
}
