/*
 * Carries one run from the command line to the printed alignments: settings and inputs are read
 * first, then each string gets a class index, then the paths are computed and written. The array
 * of class indexes joins these steps; it is filled either from the strings' own labels or from the
 * recogniser, and -1 in it means no class. Writing still needs the model list and the strings, so
 * they are released only afterwards.
 */
#include "align_driver.h"

#include <cstdio>
#include <cstdlib>

#include "align_options.h"
#include "alignment_report.h"
#include "alignments.h"
#include "allocation.h"
#include "fatal.h"
#include "kernel_set.h"
#include "load_str.h"
#include "model_list.h"
#include "program_output.h"
#include "recogniser.h"
#include "string_checks.h"
#include "thread_setting.h"
#include "work_pool.h"

namespace {

// The class of each string's own label, or -1 when no record carries it.
void own_classes(const model_classes& classes, const sequence* strings, int count, int* chosen) {
  for (int s = 0; s < count; ++s) {
    chosen[s] = -1;
    for (int c = 0; c < classes.count; ++c) {
      // Labels below 1 match no class, even if a record carried the same number, so such a string
      // keeps -1.
      if (classes.labels[c] == strings[s].class_id && strings[s].class_id >= 1) chosen[s] = c;
    }
  }
}

// The class that trelm-score recognises for each string, or -1.
void recognised_classes(const model_list& list, const model_classes& classes,
                        const sequence* strings, int count, work_pool* pool, int* chosen) {
  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(classes.count),
                  "scores");
  recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
  recognise(list, classes, strings, count, pool, scores, results);
  for (int s = 0; s < count; ++s) chosen[s] = results[s].best;
  release_array(results);
}

}  // namespace

int run_align(int argc, char** argv) {
  const align_options options = parse_align_options(argc, argv);
  const int threads = training_thread_count();
  read_kernel_setting();
  model_list list = load_model_list(options.model_file);
  model_classes classes = classes_of(list);
  sequence* strings = nullptr;
  int max_class = -1;
  const int count = load_str(options.test_file, &strings, &max_class);
  // align_strings requires strings that have passed this check, whichever way their classes are
  // chosen.
  check_scored_strings(list, strings, count);

  int* chosen = alloc_array<int>(static_cast<std::size_t>(count), "classes");
  alignment_set set;
  {
    // The calling thread works too, so 4 threads mean 3 pool workers; with 1 thread a null pointer
    // is passed on instead of the pool.
    work_pool pool(threads - 1);
    work_pool* workers = threads > 1 ? &pool : nullptr;
    if (options.recognised) {
      recognised_classes(list, classes, strings, count, workers, chosen);
    } else {
      own_classes(classes, strings, count, chosen);
    }
    set = align_strings(list, classes, strings, count, chosen, workers);
  }
  write_alignments(stdout, set, list, strings);

  release_alignment_set(set);
  release_array(chosen);
  std::free(strings);
  release_model_classes(classes);
  release_model_list(list);
  check_standard_output();
  return 0;
}
