#include "select_driver.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "candidate_table.h"
#include "fatal.h"
#include "final_model.h"
#include "fold_training.h"
#include "folds.h"
#include "hmm.h"
#include "load_str.h"
#include "model_output.h"
#include "program_output.h"
#include "report_streams.h"
#include "select_options.h"
#include "settings.h"
#include "string_checks.h"
#include "thread_setting.h"

void check_labelled_strings(const sequence* records, int count, int symbols) {
  bool labelled = false;
  for (int r = 0; r < count; ++r) {
    const sequence& record = records[r];
    if (record.class_id < 1) continue;
    labelled = true;
    if (record.length < 0) {
      report_err() << negative_length_message(r + 1, record.length) << "\n";
      fatal_exit(1);
    }
    for (int k = 0; k < record.length; ++k) {
      if (record.symbols[k] >= symbols) fatal(1, "A symbol is larger than the max_symbols\n");
      if (record.symbols[k] < 0) fatal(1, "A symbol is negative\n");
    }
  }
  if (!labelled) fatal(1, "no string has a class label of 1 or more: nothing to select\n");
}

void check_class_sizes(const fold_plan& plan) {
  const int short_class = first_short_class(plan);
  if (short_class == 0) return;
  std::cerr << "class " << short_class << " has " << plan.class_size[short_class - 1]
            << " strings, fewer than the " << plan.fold_count << " folds\n";
  fatal_exit(1);
}

namespace {

void write_folds(const fold_plan& plan, int level) {
  for (int f = 0; f < plan.fold_count; ++f) {
    std::printf("fold %d: %d strings", f + 1, plan.fold_start[f + 1] - plan.fold_start[f]);
    if (level >= 2) {
      std::fputs(", lines", stdout);
      for (int h = plan.fold_start[f]; h < plan.fold_start[f + 1]; ++h) {
        std::printf(" %d", plan.held_record[h] + 1);
      }
    }
    std::fputs("\n", stdout);
  }
}

void write_choice(const select_options& o, const candidate_result& chosen) {
  std::printf("chosen: %d states, ensemble of %d (seeds %d..%d), mean accuracy %.2f%%\n",
              chosen.states, chosen.ensemble_size, o.seed, o.seed + chosen.ensemble_size - 1,
              chosen.mean);
}

// Trains, scores and writes the table; returns the chosen candidate's row.
candidate_result cross_validate(const select_options& o, const sequence* records, int count,
                                const fold_plan& plan, int threads) {
  fold_setup setup;
  setup.states = o.states.data();
  setup.state_choices = static_cast<int>(o.states.size());
  setup.seed_count = o.ensemble_sizes.back();
  setup.first_seed = o.seed;
  setup.symbols = o.symbols;
  setup.threshold = static_cast<double>(o.threshold);
  fold_scores scores;
  const int failure = train_fold_models(records, count, plan, setup, threads, scores);
  if (failure != 0) fatal_exit(failure);
  candidate_table table =
      evaluate_candidates(plan, scores, o.states.data(), setup.state_choices,
                          o.ensemble_sizes.data(), static_cast<int>(o.ensemble_sizes.size()));
  std::printf(
      "cross-validation: %d folds; the j-th string of each class (from 0) is held out in "
      "fold 1 + j mod %d\n",
      plan.fold_count, plan.fold_count);
  write_candidate_table(stdout, table);
  const candidate_result chosen = table.rows[choose_candidate(table)];
  write_choice(o, chosen);
  candidate_result kept;
  kept.states = chosen.states;
  kept.ensemble_size = chosen.ensemble_size;
  release_candidate_table(table);
  release_fold_scores(scores);
  return kept;
}

}  // namespace

int run_select(int argc, char** argv) {
  const select_options o = parse_select_options(argc, argv);
  const int threads = training_thread_count();
  // Opened first, as trelm does, so that a wrong path fails before the work.
  std::FILE* model_file =
      o.model_file != nullptr ? open_model_output(o.model_file, o.sequence_file) : nullptr;
  sequence* records = nullptr;
  int max_class = -1;
  allow_reader_thread(threads > 1);
  const int count = load_str(o.sequence_file, &records, &max_class);
  report_totals(count, max_class);
  {
    // The model's own size check, before any work.
    hmm probe(o.states.front(), o.symbols, o.seed, 1);
  }
  check_labelled_strings(records, count, o.symbols);
  fold_plan plan = plan_folds(records, count, max_class, o.folds);
  check_class_sizes(plan);
  if (o.verbose >= 1) write_folds(plan, o.verbose);
  const candidate_result chosen = cross_validate(o, records, count, plan, threads);
  release_fold_plan(plan);
  check_standard_output();
  if (model_file != nullptr) {
    verbose = o.verbose;
    training_settings settings;
    settings.states = chosen.states;
    settings.symbols = o.symbols;
    settings.seed = o.seed;
    settings.threshold = o.threshold;
    const int failure = train_final_model(settings, records, count, max_class, chosen.ensemble_size,
                                          model_file, threads);
    if (failure != 0) fatal_exit(failure);
    finish_model_output();
    check_standard_output();
  }
  std::free(records);
  return 0;
}
