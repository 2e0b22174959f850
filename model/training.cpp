// Re-estimation from the expected counts and the training loop.
#include <cmath>
#include <iostream>

#include "hmm.h"
#include "model_reports.h"

namespace {

// Replaces one parameter by its re-estimated value and returns how far it
// moved: the unfloored new value against the floored old one.
template <class Accessor>
double move_parameter(double updated, Accessor accessor) {
  const double current = accessor(state::kReadOnly);
  const double moved = std::fabs(updated - current);
  accessor(updated);
  return moved;
}

}  // namespace

double hmm::reestimate() {
  double change = 0;
  const int N = state_num;
  const int M = symbol_num;
  for (int i = 0; i < N; ++i) {
    state& s = *states[i];
    change += move_parameter(a_numer_sum_recur[i] / a_denom_sum_recur[i],
                             [&s](double v) { return s.set_recur_trans(v); });
    for (int k = 0; k < M; ++k) {
      change += move_parameter(b_number_sum_recur[i][k] / a_numer_sum_recur[i],
                               [&s, k](double v) { return s.set_recur_out(k, v); });
    }
    if (i == N - 1) break;  // the last state's forward transition is never used
    change += move_parameter(a_numer_sum_next[i] / a_denom_sum_next[i],
                             [&s](double v) { return s.set_next_trans(v); });
    for (int k = 0; k < M; ++k) {
      change += move_parameter(b_number_sum_next[i][k] / a_numer_sum_next[i],
                               [&s, k](double v) { return s.set_next_out(k, v); });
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
