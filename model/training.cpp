// Re-estimation from the expected counts and the training loop.
#include <cmath>
#include <iostream>

#include "hmm.h"
#include "model_reports.h"

namespace {

// Replaces one parameter by its re-estimated value and returns how far it
// moved: the new value, unfloored by the accessors, against the floored
// old one. A value below `floor` (a prior's, above the accessors' own) is
// raised to it first, and moves as raised: otherwise the gap of every
// raised value would add to every pass's change, and training would not
// stop.
template <class Accessor>
double move_parameter(double updated, Accessor accessor, double floor = 0) {
  const double current = accessor(state::kReadOnly);
  const double raised = updated < floor ? floor : updated;
  const double moved = std::fabs(raised - current);
  accessor(raised);
  return moved;
}

// A ratio of the ordered totals, with the prior's pseudo-counts added once
// when there are any: `added` to the count, `added_total` (the count's
// share times the outcomes) to the total. Without them, the bare ratio.
double estimate(double count, double total, double added, double added_total) {
  if (added == 0) return count / total;
  return (count + added) / (total + added_total);
}

}  // namespace

double hmm::reestimate() {
  return reestimate(smoothing{});
}

double hmm::reestimate(const smoothing& prior) {
  double change = 0;
  const int N = state_num;
  const int M = symbol_num;
  const double C = prior.emission;
  const double D = prior.transition;
  const double emission_total = static_cast<double>(M) * C;
  const double transition_total = 2.0 * D;
  const double F = prior.floor;
  for (int i = 0; i < N; ++i) {
    state& s = *states[i];
    // The last state's self-loop is its only counted arc: no prior there.
    const double d = i == N - 1 ? 0 : D;
    change += move_parameter(estimate(a_numer_sum_recur[i], a_denom_sum_recur[i], d, 2.0 * d),
                             [&s](double v) { return s.set_recur_trans(v); });
    for (int k = 0; k < M; ++k) {
      change += move_parameter(
          estimate(b_number_sum_recur[i][k], a_numer_sum_recur[i], C, emission_total),
          [&s, k](double v) { return s.set_recur_out(k, v); }, F);
    }
    if (i == N - 1) break;  // the last state's forward transition is never used
    change +=
        move_parameter(estimate(a_numer_sum_next[i], a_denom_sum_next[i], D, transition_total),
                       [&s](double v) { return s.set_next_trans(v); });
    for (int k = 0; k < M; ++k) {
      change += move_parameter(
          estimate(b_number_sum_next[i][k], a_numer_sum_next[i], C, emission_total),
          [&s, k](double v) { return s.set_next_out(k, v); }, F);
    }
  }
  return change;
}

double hmm::batch_train(double threshold) {
  const model_reports& reports = current_model_reports();
  std::ostream& out = *reports.out;
  if (reports.reports() != 0) out << "\nlog(alpha)\tprob_sum\n----------\t--------\n";
  double change = 1e30;
  double last_total = 0;
  while (change > threshold) {
    set_cumulative_ab_counts();
    change = reestimate();
    if (reports.reports() >= 2) {
      double total = 0;
      for (int s = 0; s < string_num; ++s) total += test(strings[s], string_len[s]);
      out << total << "\t" << change << "\n";
      last_total = total;
    }
  }
  if (reports.reports() != 0) out << "----- Finish training model: " << model_id << " -----\n\n";
  return last_total;
}
