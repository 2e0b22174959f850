/*
 * Carries one run from the command line to the report: options, models and their classes, test
 * strings, checks, recognition, optional rejection, counts, output, release. Each step uses what
 * the earlier ones produced, and one worker pool is lent to those that can share their work.
 */
#include "score_driver.h"

#include <cstdio>
#include <cstdlib>

#include "allocation.h"
#include "identical_classes.h"
#include "kernel_set.h"
#include "load_str.h"
#include "model_list.h"
#include "program_output.h"
#include "recogniser.h"
#include "report.h"
#include "score_options.h"
#include "score_report.h"
#include "string_checks.h"
#include "thread_setting.h"
#include "work_pool.h"

int run_score(int argc, char** argv) {
  const score_options options = parse_score_options(argc, argv);
  const int threads = training_thread_count();
  read_kernel_setting();
  // The workers start while the model file is read.
  work_pool pool(threads - 1);
  // With a single thread the steps get a null pool and the calling thread does the work alone.
  work_pool* shared = threads > 1 ? &pool : nullptr;
  model_list list = load_model_list(options.model_file);
  model_classes classes = classes_of(list);
  warn_identical_classes(stderr, list, classes);
  sequence* strings = nullptr;
  int max_class = -1;
  // The pool is lent for this one load_str call and withdrawn straight after it.
  share_reading(shared);
  const int count = load_str(options.test_file, &strings, &max_class);
  share_reading(nullptr);
  // Must come before recognise, which expects strings whose lengths and symbols have been checked.
  check_scored_strings(list, strings, count, shared);

  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(classes.count),
                  "scores");
  recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
  recognise(list, classes, strings, count, shared, scores, results);
  // Has to precede build_tally, which reads the `rejected` mark of each result to choose the
  // column.
  if (options.rejecting) reject_below(strings, count, options.reject_below, results);

  tally counts =
      build_tally(classes.labels, classes.count, strings, results, count, options.rejecting);
  write_score_report(stdout, options, {&classes, strings, count, results, &scores, &counts},
                     shared);

  release_tally(counts);
  release_array(results);
  // load_str handed over this array, and it goes back through free, unlike the results from
  // alloc_array.
  std::free(strings);
  release_model_classes(classes);
  release_model_list(list);
  check_standard_output();
  return 0;
}
