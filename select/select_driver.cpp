/*
 * Runs the program from the command line to the chosen model: options, loading, cross-validation,
 * the report and, with a model file, the final training. One selection object carries the folds,
 * the table and the choice from step to step, so cross_validate must come before whatever reads
 * the choice. The report is written and checked before the final training starts, and the states
 * file follows the finished model file.
 */
#include "select_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "candidate_table.h"
#include "fatal.h"
#include "file_replacement.h"
#include "kernel_set.h"
#include "load_str.h"
#include "model_output.h"
#include "program_output.h"
#include "select_options.h"
#include "selection.h"
#include "selection_report.h"
#include "thread_setting.h"

namespace {

void write_folds(const fold_plan& plan, int level) {
  for (int f = 0; f < plan.fold_count; ++f) {
    std::printf("fold %d: %d strings", f + 1, plan.fold_start[f + 1] - plan.fold_start[f]);
    if (level >= 2) {
      std::fputs(", lines", stdout);
      for (int h = plan.fold_start[f]; h < plan.fold_start[f + 1]; ++h) {
        // Records count from 0, the printed lines from 1.
        std::printf(" %d", plan.held_record[h] + 1);
      }
    }
    std::fputs("\n", stdout);
  }
}

// The states file of a per-class choice, "<model_file>.states": one line
// "label states" for every label 1..max_class, as --states-file reads it.
void write_states_file(const char* model_file, const candidate_table& table,
                       const std::vector<int>& per_class, int max_class) {
  const std::string name = std::string(model_file) + ".states";
  std::string lines;
  for (int c = 1; c <= max_class; ++c) {
    // A label past the end of per_class falls back to row 0 of the table, so that every label up
    // to max_class gets its line; the table must have at least one row.
    const int row = c <= static_cast<int>(per_class.size()) ? per_class[c - 1] : 0;
    lines += std::to_string(c) + " " + std::to_string(table.rows[row].states) + "\n";
  }
  // The text is complete before this call, so the file is replaced in one go.
  if (!replace_file_whole(name.c_str(), lines)) {
    std::fprintf(stderr, "write to %s failed\n", name.c_str());
    fatal_exit(255);
  }
}

}  // namespace

int run_select(int argc, char** argv) {
  select_options o = parse_select_options(argc, argv);
  const int threads = training_thread_count();
  read_kernel_setting();
  const int level = o.setup.training.report_level;
  o.setup.threads = threads;
  // As trelm's: on a terminal, and not beside the reports of -v.
  o.setup.progress = level == 0 && isatty(STDERR_FILENO) == 1;
  // Opened first, as trelm does, so that a wrong path fails before the work.
  std::FILE* model_file =
      o.model_file != nullptr ? open_model_output(o.model_file, o.sequence_file) : nullptr;
  sequence* records = nullptr;
  int max_class = -1;
  allow_reader_thread(threads > 1);
  const int count = load_str(o.sequence_file, &records, &max_class);
  report_totals(count, max_class);
  selection run(records, count, max_class, o.setup);
  if (level >= 1) write_folds(run.folds(), level);
  run.cross_validate();
  write_selection_report(stdout, o.format, o.table, run.table(), run.table().rows[run.chosen()],
                         o.setup.training.seed);
  if (o.setup.per_class) write_per_class_choice(stdout, run.table(), run.chosen_per_class());
  check_standard_output();
  if (model_file != nullptr && o.setup.per_class) {
    run.train_chosen_per_class(model_file);
    finish_model_output();
    write_states_file(o.model_file, run.table(), run.chosen_per_class(), max_class);
    check_standard_output();
  } else if (model_file != nullptr) {
    run.train_chosen(model_file);
    finish_model_output();
    check_standard_output();
  }
  // The selection was given this array, so it is freed only after the last training.
  std::free(records);
  return 0;
}
