// One selection, the pipeline of trelm-select and of the Python module:
// the checks of the strings, the folds, the cross-validation of every
// candidate, the choice, and the chosen candidate trained on every string.
// The caller reports or copies what it needs between the steps.
#pragma once

#include <atomic>
#include <cstdio>
#include <vector>

#include "candidate_table.h"
#include "fold_training.h"
#include "folds.h"
#include "load_str.h"
#include "selection_setup.h"

class selection {
 public:
  // Checks the sizes of the models (the model's own check), the strings
  // (check_labelled_strings) and the classes against the folds, and plans
  // the folds; each fault ends the program with its message.
  selection(const sequence* records, int count, int max_class, const selection_setup& setup);
  selection(const selection&) = delete;
  selection& operator=(const selection&) = delete;

  const fold_plan& folds() const { return plan_.table; }

  // Trains and scores every fold model and evaluates every candidate; a
  // failed model ends the program with its exit status.
  void cross_validate();
  // After cross_validate: every candidate's row, and the chosen one's index.
  const candidate_table& table() const { return table_.table; }
  int chosen() const { return chosen_; }
  // With per_class: the row chosen for each class (index from 0).
  const std::vector<int>& chosen_per_class() const { return per_class_; }

  // Appends the chosen candidate's records, trained on every string as
  // trelm-select -o trains them, to `model_file`; releases the folds first.
  // A failed class ends the program with its exit status.
  void train_chosen(std::FILE* model_file);
  // With per_class: each class's chosen candidate trained on its strings,
  // class by class, as trelm -i c trains it (K records for an ensemble of
  // K, seed after seed), into `model_file`; releases the folds first.
  void train_chosen_per_class(std::FILE* model_file);

 private:
  // A table released when it goes, also when a check ends the program by
  // throwing (as in the Python module).
  template <class Table, void (*release)(Table&)>
  struct owned {
    Table table{};
    owned() = default;
    owned(const owned&) = delete;
    owned& operator=(const owned&) = delete;
    ~owned() { release(table); }
  };

  const sequence* records_;
  int count_;
  int max_class_;
  const selection_setup setup_;
  owned<fold_plan, release_fold_plan> plan_;
  owned<candidate_table, release_candidate_table> table_;
  int chosen_ = 0;
  std::vector<int> per_class_;
};

// The strings that cross-validation scores must suit every model, as
// trelm-score demands; a bad symbol gets trelm's message. Ends the program
// when no string has a class to select for.
void check_labelled_strings(const sequence* records, int count, int symbols);

// Ends the program when a class has fewer strings than folds.
void check_class_sizes(const fold_plan& plan);
