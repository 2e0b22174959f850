/*
 * Carries one selection from the checked strings to the trained models. The constructor checks the
 * input and plans the folds, and cross_validate turns them into a table of candidates and a
 * choice. The two training methods read that table, so cross_validate must run first; they also
 * give up the fold plan, so it cannot run again after them. The strings are only pointed to and
 * must outlive the object, while the setup is copied. Faults end in fatal_exit, which may throw,
 * so tables sit in owners that release them.
 */
#include "selection.h"

#include <vector>

#include "fatal.h"
#include "final_model.h"
#include "fold_training.h"
#include "hmm.h"
#include "report_streams.h"
#include "string_checks.h"
#include "training_settings.h"
#include "training_symbols.h"

// Strings with a class below 1 are passed over, so neither their length nor their symbols are
// checked here. The first fault found ends the run.
void check_labelled_strings(const sequence* records, int count, int symbols) {
  bool labelled = false;
  for (int r = 0; r < count; ++r) {
    const sequence& record = records[r];
    if (record.class_id < 1) continue;
    labelled = true;
    // This must come before the symbol loop, which would run zero times for a negative length and
    // let the string pass.
    if (record.length < 0) {
      report_err() << negative_length_message(r + 1, record.length) << "\n";
      fatal_exit(1);
    }
    for (int k = 0; k < record.length; ++k) check_training_symbol(record.symbols[k], symbols);
  }
  if (!labelled) fatal(1, "no string has a class label of 1 or more: nothing to select\n");
}

void check_class_sizes(const fold_plan& plan) {
  // Classes count from 1, which leaves 0 free to mean that no class is short. Class 3 has its size
  // in class_size[2].
  const int short_class = first_short_class(plan);
  if (short_class == 0) return;
  report_err() << "class " << short_class << " has " << plan.class_size[short_class - 1]
               << " strings, fewer than the " << plan.fold_count << " folds\n";
  fatal_exit(1);
}

selection::selection(const sequence* records, int count, int max_class,
                     const selection_setup& setup)
    : records_(records), count_(count), max_class_(max_class), setup_(setup) {
  {
    // The model's own size check, before any work.
    hmm probe(setup.states.front(), setup.training.symbols, setup.training.seed, 1);
  }
  check_labelled_strings(records, count, setup.training.symbols);
  // The plan goes straight into its owner. If the next check throws, the members already built are
  // still destroyed and the plan is released.
  plan_.table = plan_folds(records, count, max_class, setup.folds);
  check_class_sizes(plan_.table);
}

void selection::cross_validate() {
  // Without the random initialisation there are no seeds, so zero ensemble sizes are passed on.
  // With sizes {1, 5} and random starts, seed_count() is 5 and `sizes` is 2.
  const int sizes = setup_.seed_count() > 0 ? static_cast<int>(setup_.ensemble_sizes.size()) : 0;
  if (setup_.pseudo_counts.empty()) {
    owned<fold_scores, release_fold_scores> scores;
    const int failure = train_fold_models(records_, count_, plan_.table, setup_, scores.table);
    if (failure != 0) fatal_exit(failure);
    table_.table = evaluate_candidates(
        plan_.table, scores.table, setup_.states.data(), static_cast<int>(setup_.states.size()),
        setup_.ensemble_sizes.data(), sizes, setup_.segmental(), setup_.criterion);
  } else {
    // Every candidate once per pseudo-count, its folds trained with it.
    const std::size_t count = setup_.pseudo_counts.size();
    std::vector<owned<candidate_table, release_candidate_table>> tables(count);
    std::vector<candidate_table> plain(count);
    // setup_ is const, so a copy takes the changing pseudo-count; its other settings stay the same
    // from round to round.
    selection_setup tried = setup_;
    for (std::size_t p = 0; p < count; ++p) {
      tried.training.prior.emission = setup_.pseudo_counts[p];
      // Declared inside the loop, so one round's scores are released before the next round trains.
      owned<fold_scores, release_fold_scores> scores;
      const int failure = train_fold_models(records_, count_, plan_.table, tried, scores.table);
      if (failure != 0) fatal_exit(failure);
      tables[p].table = evaluate_candidates(
          plan_.table, scores.table, setup_.states.data(), static_cast<int>(setup_.states.size()),
          setup_.ensemble_sizes.data(), sizes, setup_.segmental(), setup_.criterion);
      plain[p] = tables[p].table;
    }
    // The merge works on `plain`, a contiguous array of shallow copies. Until these are copied
    // back, the owners in `tables` still point to accuracies that the merged table has taken over.
    table_.table =
        merge_pseudo_counts(plain.data(), setup_.pseudo_counts.data(), static_cast<int>(count));
    // The merged table owns the accuracies; the tables keep nothing.
    for (std::size_t p = 0; p < count; ++p) tables[p].table = plain[p];
  }
  chosen_ = choose_candidate(table_.table);
  if (setup_.per_class) per_class_ = choose_per_class(table_.table);
}

void selection::train_chosen_per_class(std::FILE* model_file) {
  // The owner's destructor releases the plan again later, so release_fold_plan must leave it fit
  // for a second call.
  release_fold_plan(plan_.table);
  for (int c = 1; c <= max_class_; ++c) {
    // Class c has its row index at c - 1. A class beyond the end of the list takes row 0: with
    // three entries, class 4 does.
    const candidate_result& chosen =
        table_.table.rows[c <= static_cast<int>(per_class_.size()) ? per_class_[c - 1] : 0];
    training_settings settings = setup_.training;
    settings.init = chosen.segmental ? initial_model::segmental : initial_model::random;
    settings.states = chosen.states;
    settings.single = c;
    // Without pseudo-counts in the table, the prior from the setup stays in force, as it did in
    // the folds.
    if (table_.table.pseudo_counts) settings.prior.emission = chosen.pseudo_count;
    const int failure = train_final_model(settings, records_, count_, max_class_,
                                          chosen.ensemble_size, model_file, setup_.threads);
    if (failure != 0) fatal_exit(failure);
  }
}

void selection::train_chosen(std::FILE* model_file) {
  release_fold_plan(plan_.table);
  const candidate_result& chosen = table_.table.rows[chosen_];
  // Unlike the per-class training, this leaves `single` as the setup has it and makes one call for
  // the whole model file.
  training_settings settings = setup_.training;
  settings.init = chosen.segmental ? initial_model::segmental : initial_model::random;
  settings.states = chosen.states;
  if (table_.table.pseudo_counts) settings.prior.emission = chosen.pseudo_count;
  const int failure = train_final_model(settings, records_, count_, max_class_,
                                        chosen.ensemble_size, model_file, setup_.threads);
  if (failure != 0) fatal_exit(failure);
}
