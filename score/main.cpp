// trelm-score: recognises labelled symbol strings with the models of a
// model file and reports how often the model of the right class wins.
#include <cstdio>
#include <cstdlib>

#include "fatal.h"
#include "load_str.h"
#include "model_list.h"
#include "recogniser.h"
#include "report.h"
#include "score_options.h"
#include "standard_descriptors.h"
#include "string_checks.h"
#include "thread_setting.h"
#include "work_pool.h"

namespace {

void write_listing(const score_options& options, const model_classes& classes,
                   const sequence* strings, const recognition* results,
                   const row_matrix<double>& scores, int count) {
  for (int s = 0; s < count; ++s) {
    const double* row = options.all_scores ? scores[s] : nullptr;
    write_string_line(stdout, s + 1, strings[s], results[s], classes.labels, row, classes.count);
  }
  if (count > 0) std::fputs("\n", stdout);
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  const score_options options = parse_score_options(argc, argv);
  const int threads = training_thread_count();
  model_list list = load_model_list(options.model_file);
  model_classes classes = classes_of(list);
  sequence* strings = nullptr;
  int max_class = -1;
  const int count = load_str(options.test_file, &strings, &max_class);
  check_scored_strings(list, strings, count);

  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(classes.count),
                  "scores");
  recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
  {
    work_pool pool(threads - 1);
    recognise(list, classes, strings, count, threads > 1 ? &pool : nullptr, scores, results);
  }

  if (options.list) write_listing(options, classes, strings, results, scores, count);
  tally counts = build_tally(classes.labels, classes.count, strings, results, count);
  write_summary(stdout, counts);

  release_tally(counts);
  release_array(results);
  std::free(strings);
  release_model_classes(classes);
  release_model_list(list);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fatal(1, "write to standard output failed\n");
  }
  return 0;
}
