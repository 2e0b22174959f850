// Re-estimation from the expected counts and the training loop.
#include <cmath>
#include <iostream>

#include "hmm.h"
#include "pass_tables.h"
#include "settings.h"
#include "stop_point.h"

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

void hmm::warn_no_usable_string() {
  *context.err << "Warning: model " << model_id;
  if (class_strings > 0) {
    *context.err << " has no string longer than " << state_num << " symbols";
  } else {
    *context.err << " has no training string";
  }
  *context.err << "; writing its initial model\n";
}

double hmm::batch_train(double threshold) {
  stopping_rule rule;
  rule.threshold = threshold;
  return batch_train(rule);
}

void hmm::report_stop(const stopping_rule& rule, int passes, double change, double gain) {
  std::ostream& out = *context.out;
  out << "stopped after " << passes << " passes: ";
  if (passes > 0 && !(change > rule.threshold)) {
    out << "the change " << change << " is not above the threshold " << rule.threshold << "\n";
  } else if (gain < rule.min_gain) {
    out << "the log-likelihood per symbol gained " << gain << ", less than " << rule.min_gain
        << "\n";
  } else {
    out << "the most passes\n";
  }
}

double hmm::batch_train(const stopping_rule& rule) {
  // The threads that share the passes stay with the model until training
  // ends, however it ends.
  struct team_keeper {
    hmm& model;
    explicit team_keeper(hmm& m) : model(m) { model.keep_pass_team = true; }
    ~team_keeper() {
      model.keep_pass_team = false;
      model.end_pass_team();
    }
  } keeper(*this);
  if (string_num == 0) warn_no_usable_string();
  if (context.reports() != 0) *context.out << "\nlog(alpha)\tprob_sum\n----------\t--------\n";
  pass_history* history = context.history;
  const bool scored =
      context.reports() >= 2 || (history != nullptr && history->wants_log_likelihood());
  // The gain rule reads the log-likelihood that each pass's own forward
  // passes give, under the parameters the pass started from.
  scored_pass = !std::isnan(rule.min_gain);
  double symbols = 0;
  for (int s = 0; s < string_num; ++s) symbols += string_len[s];
  const double threshold = rule.threshold;
  double change = 1e30;
  double gain = std::nan("");
  double per_symbol = std::nan("");
  double last_total = 0;
  int passes = 0;
  while (string_num > 0 && change > threshold && !(gain < rule.min_gain)) {
    if (context.cancelled()) throw_training_cancelled();
    if (passes == rule.max_passes) {
      *context.err << "Warning: model " << model_id << " stopped after " << rule.max_passes
                   << " passes without converging\n";
      break;
    }
    set_cumulative_ab_counts();
    if (scored_pass) {
      const double before = per_symbol;
      per_symbol = pass_log_likelihood / symbols;
      gain = per_symbol - before;
    }
    change = reestimate();
    ++passes;
    stop_point("pass");
    const double total = scored ? score_all_strings() : std::nan("");
    if (context.reports() >= 2) {
      *context.out << total << "\t" << change << "\n";
      last_total = total;
    }
    if (history != nullptr) history->pass_done(passes, total, change);
  }
  const bool converged = passes > 0 && (change <= threshold || gain < rule.min_gain);
  if (history != nullptr) history->training_done(passes, converged);
  if (context.reports() != 0 && rule.report && string_num > 0)
    report_stop(rule, passes, change, gain);
  if (context.reports() != 0)
    *context.out << "----- Finish training model: " << model_id << " -----\n\n";
  return last_total;
}
