/*
 * Gets the scores of one model from the recogniser, and the class of an ensemble from the sums of
 * such scores.
 */
#include "held_out_scores.h"

#include "forward_scorer.h"
#include "model_list.h"
#include "recogniser.h"
#include "row_matrix.h"

void score_strings(hmm& model, const sequence* strings, int count, double* out,
                   std::size_t stride) {
  model_list list;
  add_model(list, model);
  row_matrix<double> scores;
  scores.allocate(static_cast<std::size_t>(count), 1, "scores");
  score_strings(list.models, 1, strings, count, nullptr, scores);
  release_model_list(list);
  // The stride lets a caller fill one column of a wider table: with stride 3 the scores go to
  // out[0], out[3] and out[6].
  for (int s = 0; s < count; ++s) out[static_cast<std::size_t>(s) * stride] = scores[s][0];
}

int recognise_by_ensemble(const double* const* members, int member_count, int classes,
                          double* sums) {
  for (int c = 0; c < classes; ++c) {
    // Starting from the first member needs member_count to be at least 1; a NaN from one member
    // makes the class's whole sum NaN.
    double sum = members[0][c];
    for (int m = 1; m < member_count; ++m) sum += members[m][c];
    sums[c] = sum;
  }
  return best_model(sums, classes);
}
