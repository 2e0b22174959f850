#include "held_out_scores.h"

#include "fatal.h"
#include "recogniser.h"
#include "row_matrix.h"

void score_strings(hmm& model, const sequence* strings, int count, double* out,
                   std::size_t stride) {
  hmm* models[1] = {&model};
  size_work_arrays(models, 1, longest_length(strings, count));
  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), 1, "scores");
  recognition* results = alloc_array<recognition>(static_cast<std::size_t>(count), "results");
  recognise(models, 1, strings, count, scores, results);
  release_array(results);
  for (int s = 0; s < count; ++s) out[static_cast<std::size_t>(s) * stride] = scores[s][0];
}

int recognise_by_ensemble(const double* const* members, int member_count, int classes,
                          double* sums) {
  for (int c = 0; c < classes; ++c) {
    double sum = members[0][c];
    for (int m = 1; m < member_count; ++m) sum += members[m][c];
    sums[c] = sum;
  }
  return best_model(sums, classes);
}
