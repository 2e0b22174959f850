/*
 * Deals each class's strings to the folds in turn and lists the held-out strings fold by fold.
 * plan_folds passes over the records twice: the first pass counts, the second puts each record at
 * its fold's next free slot, which keeps file order. gather_training_strings is the complement,
 * reading fold_of to leave one fold out.
 */
#include "folds.h"

#include <cstdlib>

#include "allocation.h"

fold_plan plan_folds(const sequence* records, int count, int max_class, int folds) {
  fold_plan plan;
  plan.fold_count = folds;
  plan.class_count = max_class > 0 ? max_class : 0;
  const std::size_t classes = static_cast<std::size_t>(plan.class_count);
  plan.fold_of = alloc_array<int>(static_cast<std::size_t>(count), "folds");
  plan.class_size = alloc_array<int>(classes, "folds");
  plan.fold_start = alloc_array<int>(static_cast<std::size_t>(folds) + 1, "folds");
  for (std::size_t c = 0; c < classes; ++c) plan.class_size[c] = 0;
  for (int f = 0; f <= folds; ++f) plan.fold_start[f] = 0;
  for (int r = 0; r < count; ++r) {
    const int label = records[r].class_id;
    if (label < 1) {
      plan.fold_of[r] = -1;
      continue;
    }
    // The class's count so far is the string's number j: with 3 folds, a class of 7 goes to 0, 1,
    // 2, 0, 1, 2, 0. Labels must not exceed max_class, the length of class_size.
    const int fold = plan.class_size[label - 1] % folds;
    ++plan.class_size[label - 1];
    plan.fold_of[r] = fold;
    // Counted one place up, so that the running sum below turns fold sizes 3, 2, 2 into the starts
    // 0, 3, 5, 7.
    ++plan.fold_start[fold + 1];
  }
  for (int f = 0; f < folds; ++f) plan.fold_start[f + 1] += plan.fold_start[f];
  const std::size_t held = static_cast<std::size_t>(plan.fold_start[folds]);
  plan.held = alloc_array<sequence>(held, "held-out strings");
  plan.held_record = alloc_array<int>(held, "held-out strings");
  int* next = alloc_array<int>(static_cast<std::size_t>(folds), "folds");
  for (int f = 0; f < folds; ++f) next[f] = plan.fold_start[f];
  for (int r = 0; r < count; ++r) {
    const int fold = plan.fold_of[r];
    if (fold < 0) continue;
    plan.held[next[fold]] = records[r];
    plan.held_record[next[fold]] = r;
    ++next[fold];
  }
  release_array(next);
  return plan;
}

void release_fold_plan(fold_plan& plan) {
  release_array(plan.fold_of);
  release_array(plan.class_size);
  release_array(plan.held);
  release_array(plan.fold_start);
  release_array(plan.held_record);
}

int first_short_class(const fold_plan& plan) {
  for (int c = 0; c < plan.class_count; ++c) {
    const int size = plan.class_size[c];
    if (size > 0 && size < plan.fold_count) return c + 1;
  }
  return 0;
}

int gather_training_strings(const fold_plan& plan, const sequence* records, int count, int class_id,
                            int fold, sequence* out) {
  int taken = 0;
  for (int r = 0; r < count; ++r) {
    if (records[r].class_id != class_id || plan.fold_of[r] == fold) continue;
    out[taken++] = records[r];
  }
  return taken;
}
