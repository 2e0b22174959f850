#include "selection_run.h"

#include "candidate_table.h"
#include "final_model.h"
#include "fold_training.h"
#include "folds.h"
#include "hmm.h"
#include "memory_file.h"
#include "select_driver.h"

namespace {

// Releases one of the selection's tables when it goes out of scope.
template <class Table, void (*release)(Table&)>
struct held {
  Table table{};
  held() = default;
  held(const held&) = delete;
  held& operator=(const held&) = delete;
  ~held() { release(table); }
};

void copy_table(const candidate_table& table, selection_result& result) {
  result.fold_count = table.fold_count;
  for (int r = 0; r < table.count; ++r) {
    const candidate_result& row = table.rows[r];
    result.states.push_back(row.states);
    result.ensemble_sizes.push_back(row.ensemble_size);
    result.accuracy.insert(result.accuracy.end(), row.accuracy, row.accuracy + table.fold_count);
    result.mean.push_back(row.mean);
    result.deviation.push_back(row.deviation);
    result.seconds.push_back(row.seconds);
  }
}

}  // namespace

selection_result select_records(const sequence* records, int count, int max_class,
                                const selection_settings& settings) {
  selection_result result;
  result.warnings = call_library("selection", [&] {
    {
      // The model's own size check, before any work.
      hmm probe(settings.states.front(), settings.symbols, settings.seed, 1);
    }
    check_labelled_strings(records, count, settings.symbols);
    held<fold_plan, release_fold_plan> plan;
    plan.table = plan_folds(records, count, max_class, settings.folds);
    check_class_sizes(plan.table);
    for (int r = 0; r < count; ++r) result.fold_of.push_back(plan.table.fold_of[r]);

    fold_setup setup;
    setup.states = settings.states.data();
    setup.state_choices = static_cast<int>(settings.states.size());
    setup.seed_count = settings.ensemble_sizes.back();
    setup.first_seed = settings.seed;
    setup.symbols = settings.symbols;
    setup.threshold = static_cast<double>(static_cast<float>(settings.threshold));
    held<fold_scores, release_fold_scores> scores;
    const int failure =
        train_fold_models(records, count, plan.table, setup, settings.threads, scores.table);
    if (failure != 0) fatal_exit(failure);
    held<candidate_table, release_candidate_table> table;
    table.table = evaluate_candidates(plan.table, scores.table, settings.states.data(),
                                      setup.state_choices, settings.ensemble_sizes.data(),
                                      static_cast<int>(settings.ensemble_sizes.size()));
    copy_table(table.table, result);
    result.chosen = choose_candidate(table.table);
    if (!settings.train_chosen) return;

    memory_file file;
    training_settings chosen;
    chosen.states = result.states[result.chosen];
    chosen.symbols = settings.symbols;
    chosen.seed = settings.seed;
    chosen.threshold = static_cast<float>(settings.threshold);
    const int final_failure =
        train_final_model(chosen, records, count, max_class, result.ensemble_sizes[result.chosen],
                          file.get(), settings.threads);
    if (final_failure != 0) fatal_exit(final_failure);
    result.model_file = file.close();
  });
  return result;
}
