/*
 * Trains one model by repeating count_pass, which fills the totals, and reestimate, which turns
 * them into new parameters and returns the change. The loop ends when the change is no longer
 * above the threshold, the log-likelihood per symbol gains too little, the pass limit is reached
 * or training is cancelled. Reports and the optional history see the state after each pass; a
 * model with no stored strings runs no pass and keeps its parameters.
 */
#include "training_loop.h"

#include <cmath>
#include <ostream>

#include "stop_point.h"

namespace {

void warn_no_usable_string(const hmm& model, const pass_context& context, int class_strings) {
  std::ostream& err = *context.err;
  err << "Warning: model " << model.model_id;
  if (class_strings > 0) {
    err << " has no string longer than " << model.state_num << " symbols";
  } else {
    err << " has no training string";
  }
  err << "; writing its initial model\n";
}

// The rule that ended training after `passes` passes, said as it applies.
void report_stop(std::ostream& out, const training_settings& settings, int passes, double change,
                 double gain) {
  const double threshold = settings.threshold;
  out << "stopped after " << passes << " passes: ";
  // Tested in this order, so when both rules hold the change is the one reported. A gain that is
  // still NaN fails the second test and falls through to the pass limit.
  if (!(change > threshold)) {
    out << "the change " << change << " is not above the threshold " << threshold << "\n";
  } else if (gain < settings.min_gain) {
    out << "the log-likelihood per symbol gained " << gain << ", less than " << settings.min_gain
        << "\n";
  } else {
    out << "the most passes\n";
  }
}

// The threads that share the passes stay with the engine until training
// ends, however it ends.
struct team_keeper {
  pass_engine& engine;
  explicit team_keeper(pass_engine& e) : engine(e) { engine.keep_team(true); }
  team_keeper(const team_keeper&) = delete;
  team_keeper& operator=(const team_keeper&) = delete;
  ~team_keeper() { engine.keep_team(false); }
};

}  // namespace

double batch_train(pass_engine& engine, const training_settings& settings, int class_strings) {
  // The threshold is held in single precision and compared as a double.
  const double threshold = settings.threshold;
  team_keeper keeper(engine);
  hmm& model = engine.model();
  const pass_context& context = engine.context();
  std::ostream& out = *context.out;
  if (model.string_num == 0) warn_no_usable_string(model, context, class_strings);
  if (context.reports() != 0) out << "\nlog(alpha)\tprob_sum\n----------\t--------\n";
  pass_history* history = context.history;
  const bool scored =
      context.reports() >= 2 || (history != nullptr && history->wants_log_likelihood());
  // The gain rule reads the log-likelihood that each pass's own forward
  // passes give, under the parameters the pass started from.
  const bool gain_rule = !std::isnan(settings.min_gain);
  engine.total_log_likelihood(gain_rule);
  double symbols = 0;
  for (int s = 0; s < model.string_num; ++s) symbols += model.string_len[s];
  double change = 1e30;
  // NaN compares false with everything, so the gain rule cannot stop training before two passes
  // have given a difference, nor at all when min_gain is NaN.
  double gain = std::nan("");
  double per_symbol = std::nan("");
  double last_total = 0;
  int passes = 0;
  while (model.string_num > 0 && change > threshold && !(gain < settings.min_gain)) {
    if (context.cancelled()) throw_training_cancelled();
    // Reached only if neither rule has ended the loop, so a last allowed pass that meets one gives
    // no warning.
    if (passes == settings.max_passes) {
      *context.err << "Warning: model " << model.model_id << " stopped after "
                   << settings.max_passes << " passes without converging\n";
      break;
    }
    engine.count_pass();
    if (gain_rule) {
      // With 1000 symbols, totals of -2300 and then -2250 give -2.3 and -2.25, a gain of 0.05; a
      // min_gain of 0.1 then stops training after the second pass.
      const double before = per_symbol;
      per_symbol = engine.counted_log_likelihood() / symbols;
      gain = per_symbol - before;
    }
    change = model.reestimate(settings.prior);
    ++passes;
    stop_point("pass");
    // Runs after reestimate, so this total belongs to the new parameters, while the gain above
    // belongs to those before them.
    const double total = scored ? engine.score_pass() : std::nan("");
    if (context.reports() >= 2) {
      out << total << "\t" << change << "\n";
      last_total = total;
    }
    if (history != nullptr) history->pass_done(passes, total, change);
  }
  const bool converged = passes > 0 && (change <= threshold || gain < settings.min_gain);
  if (history != nullptr) history->training_done(passes, converged);
  // Without strings the change is still 1e30 and the gain NaN, which would be reported as the most
  // passes.
  if (context.reports() != 0 && settings.report_stop && model.string_num > 0)
    report_stop(out, settings, passes, change, gain);
  if (context.reports() != 0)
    out << "----- Finish training model: " << model.model_id << " -----\n\n";
  return last_total;
}
