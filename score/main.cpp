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

namespace {

// Ends the program unless every string can be scored by every model.
void check_strings(const model_list& list, const sequence* strings, int count) {
  const int negative = first_negative_length(strings, count);
  if (negative >= 0) {
    std::fprintf(stderr, "string %d: length %d is negative\n", negative + 1,
                 strings[negative].length);
    fatal_exit(1);
  }
  symbol_fault fault;
  if (find_symbol_fault(list.models, list.count, strings, count, fault)) {
    const hmm& model = *list.models[fault.model_index];
    std::fprintf(stderr, "string %d: symbol %d is outside model %d's 0..%d\n",
                 fault.string_index + 1, fault.symbol, model.model_id, model.symbol_num - 1);
    fatal_exit(1);
  }
}

int* collect_model_ids(const model_list& list) {
  int* ids = alloc_array<int>(static_cast<std::size_t>(list.count), "model_ids");
  for (int j = 0; j < list.count; ++j) ids[j] = list.models[j]->model_id;
  return ids;
}

void write_listing(const score_options& options, const int* ids, int model_count,
                   const sequence* strings, const recognition* results,
                   const row_matrix<double>& scores, int count) {
  for (int s = 0; s < count; ++s) {
    const double* row = options.all_scores ? scores[s] : nullptr;
    write_string_line(stdout, s + 1, strings[s], results[s], ids, row, model_count);
  }
  if (count > 0) std::fputs("\n", stdout);
}

}  // namespace

int main(int argc, char** argv) {
  open_closed_standard_descriptors();
  const score_options options = parse_score_options(argc, argv);
  model_list list = load_model_list(options.model_file);
  sequence* strings = nullptr;
  int max_class = -1;
  const int count = load_str(options.test_file, &strings, &max_class);
  check_strings(list, strings, count);
  size_work_arrays(list.models, list.count, longest_length(strings, count));

  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), static_cast<std::size_t>(list.count), "scores");
  recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
  recognise(list.models, list.count, strings, count, scores, results);

  int* ids = collect_model_ids(list);
  if (options.list) write_listing(options, ids, list.count, strings, results, scores, count);
  tally counts = build_tally(ids, list.count, strings, results, count);
  write_summary(stdout, counts);

  release_tally(counts);
  release_array(ids);
  release_array(results);
  std::free(strings);
  release_model_list(list);
  if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
    fatal(1, "write to standard output failed\n");
  }
  return 0;
}
