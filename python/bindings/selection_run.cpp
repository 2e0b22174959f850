/*
 * Runs the cross-validation, the choice and the optional training of the chosen candidate as one
 * interruptible call. The fold assignment is copied out as soon as the selection exists;
 * cross_validate then fills the table that copy_table turns into columns, and the chosen row is
 * read after that. The model file stays empty unless training was asked for.
 */
#include "selection_run.h"

#include "interruptible_call.h"
#include "memory_file.h"
#include "selection.h"

namespace {

void copy_table(const candidate_table& table, selection_result& result) {
  result.fold_count = table.fold_count;
  for (int r = 0; r < table.count; ++r) {
    const candidate_result& row = table.rows[r];
    result.states.push_back(row.states);
    result.ensemble_sizes.push_back(row.ensemble_size);
    result.segmental.push_back(row.segmental);
    result.pseudo_counts.push_back(row.pseudo_count);
    // Appends one row of fold_count values, so fold f of row r lands at r * fold_count + f; with 5
    // folds, row 2 starts at 10.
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
  result.warnings = call_interruptible("selection", [&](const std::atomic<bool>* interrupt) {
    selection_setup setup = settings.setup;
    setup.training.interrupt = interrupt;
    selection run(records, count, max_class, setup);
    for (int r = 0; r < count; ++r) result.fold_of.push_back(run.folds().fold_of[r]);
    run.cross_validate();
    copy_table(run.table(), result);
    result.chosen = run.chosen();
    if (!settings.train_chosen) return;

    memory_file file;
    run.train_chosen(file.get());
    result.model_file = file.close();
  });
  return result;
}
