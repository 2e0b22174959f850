#include "select_driver.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "candidate_table.h"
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
        std::printf(" %d", plan.held_record[h] + 1);
      }
    }
    std::fputs("\n", stdout);
  }
}

selection_setup setup_of(const select_options& o, int threads) {
  selection_setup setup;
  setup.states = o.states;
  setup.ensemble_sizes = o.ensemble_sizes;
  setup.symbols = o.symbols;
  setup.seed = o.seed;
  setup.threshold = o.threshold;
  setup.folds = o.folds;
  setup.threads = threads;
  // As trelm's: on a terminal, and not beside the reports of -v.
  setup.progress = o.verbose == 0 && isatty(STDERR_FILENO) == 1;
  setup.report_level = o.verbose;
  setup.rules = o.rules;
  setup.inits = o.inits;
  return setup;
}

}  // namespace

int run_select(int argc, char** argv) {
  const select_options o = parse_select_options(argc, argv);
  const int threads = training_thread_count();
  read_kernel_setting();
  // Opened first, as trelm does, so that a wrong path fails before the work.
  std::FILE* model_file =
      o.model_file != nullptr ? open_model_output(o.model_file, o.sequence_file) : nullptr;
  sequence* records = nullptr;
  int max_class = -1;
  allow_reader_thread(threads > 1);
  const int count = load_str(o.sequence_file, &records, &max_class);
  report_totals(count, max_class);
  selection run(records, count, max_class, setup_of(o, threads));
  if (o.verbose >= 1) write_folds(run.folds(), o.verbose);
  run.cross_validate();
  write_selection_report(stdout, o.format, run.table(), run.table().rows[run.chosen()], o.seed);
  check_standard_output();
  if (model_file != nullptr) {
    run.train_chosen(model_file);
    finish_model_output();
    check_standard_output();
  }
  std::free(records);
  return 0;
}
