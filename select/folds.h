// The folds of cross-validation, fixed without a seed: the j-th string
// (from 0, in file order) of each class goes to fold j mod k. Strings
// labelled below 1 belong to no class and to no fold.
#pragma once

#include "load_str.h"

struct fold_plan {
  int fold_count = 0;
  int class_count = 0;        // classes 1..class_count, the largest label
  int* fold_of = nullptr;     // per record, -1 for a string of no class
  int* class_size = nullptr;  // strings of class c at [c - 1]
  // The held-out strings of each fold, in file order, one array for all:
  // fold f holds held[fold_start[f]] .. held[fold_start[f + 1] - 1].
  sequence* held = nullptr;
  int* fold_start = nullptr;   // fold_count + 1 entries
  int* held_record = nullptr;  // the record index of every held-out string
};

// Assigns the records of `records` to `folds` folds. Allocation failure
// ends the program with the memory message.
fold_plan plan_folds(const sequence* records, int count, int max_class, int folds);
void release_fold_plan(fold_plan& plan);

// The first class (in label order) that has strings but fewer than the
// folds, or 0 when there is none. A label without any string is no class
// to hold out; its model is trained on nothing, as trelm trains it.
int first_short_class(const fold_plan& plan);

// The strings of class `class_id` outside fold `fold`, in file order, into
// `out` (room for the class's size); returns their number.
int gather_training_strings(const fold_plan& plan, const sequence* records, int count, int class_id,
                            int fold, sequence* out);
