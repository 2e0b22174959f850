/*
 * Runs the forward and backward passes on one string, as a group of one, then combines their
 * values into T rows of N state posteriors in out, which the caller provides. It returns the
 * string's log score.
 */
#include "state_posteriors.h"

#include <cmath>

#include "recurrence_terms.h"
#include "string_work.h"

double state_posteriors(const pass_tables& p, const std::int16_t* string, int T, double* out) {
  const int N = p.state_num;
  string_scratch scratch;
  alloc_forward_scratch(scratch, N, T);
  // The loop below reads beta up to row T, hence T + 1 rows.
  scratch.beta.allocate(static_cast<std::size_t>(T) + 1, static_cast<std::size_t>(N),
                        "state posteriors");
  string_scratch* group[1] = {&scratch};
  const std::int16_t* strings[1] = {string};
  const int lengths[1] = {T};
  forward_group_pass(p, group, strings, lengths, 1);
  backward_group_pass(p, group, strings, lengths, 1);
  const double end = scratch.alpha[T][N - 1];
  for (int t = 0; t < T; ++t) {
    const std::size_t k = static_cast<std::size_t>(string[t]) * static_cast<std::size_t>(N);
    const double* a = scratch.alpha[t];
    const double* b = scratch.beta[t + 1];
    double* row = out + static_cast<std::size_t>(t) * static_cast<std::size_t>(N);
    for (int i = 0; i < N; ++i) {
      const double loop = posterior(p.recur_weight[k + i], a[i], b[i], end);
      // The last state has only its self-loop; with N = 3, b[i + 1] for i = 2 would lie outside
      // the row.
      row[i] = i + 1 < N ? loop + posterior(p.next_weight[k + i], a[i], b[i + 1], end) : loop;
    }
  }
  // Must precede release_scratch, since log_likelihood reads the scratch.
  const double score = log_likelihood(scratch, T) + std::log(end);
  release_scratch(scratch);
  return score;
}
