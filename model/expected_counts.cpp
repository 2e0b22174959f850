// Transition posteriors and the expected counts of one Baum-Welch pass,
// string by string as the recurrences are written: the reference that every
// faster pass is held to.
#include <algorithm>
#include <cstring>
#include <iostream>

#include "accumulators.h"
#include "hmm.h"
#include "model_reports.h"

namespace {
// Passed where a new probability would go, this value makes the set_ calls below serve as reads of
// the state's parameters.
constexpr double kRead = state::kReadOnly;

void warn_forward_count(int i) {
  *current_model_reports().err << "WARNING: gamma_next[t][" << i << "] shouldn't be requested\n";
}

}  // namespace

// Needs the alpha and beta rows of this same string, so alpha_F and then beta_I must have run on
// it. Entry [t][j] becomes the probability, given the whole string, that symbol t is emitted on
// state j's self-loop (recur) or on its step to j + 1 (next). A negative T stands for max_len - 1.
void hmm::compute_gamma(const std::int16_t* string, int T) {
  if (T < 0) T = max_len - 1;
  const int N = state_num;
  for (int t = 0; t < T; ++t) {
    for (int j = 0; j < N; ++j) gamma_recur[t][j] = gamma_next[t][j] = 0;
  }
  // One division is enough: alpha[t] carries factors 0 .. t, beta[t + 1] carries t + 1 .. T, and
  // end carries all of them. With two states, T = 1, outputs 0.2 and transitions 0.5, alpha[1] is
  // {0.5, 0.5} with factor 0.2 and beta[1] is {0, 5}, so gamma_next[0][0] = 0.2 * 0.5 * 1 * 5 /
  // 0.5 = 1: the only path moves on.
  const double end = alpha[T][N - 1];
  for (int t = 0; t < T; ++t) {
    const int o = string[t];
    for (int j = 0; j <= N - 2; ++j) {
      state& s = *states[j];
      // The factors are multiplied from left to right and divided last; regrouping them can change
      // the rounding and break bit-for-bit agreement with the faster passes.
      gamma_next[t][j] = s.set_next_out(o, kRead) * s.set_next_trans(kRead) * alpha[t][j] *
                         beta[t + 1][j + 1] / end;
      gamma_recur[t][j] =
          s.set_recur_out(o, kRead) * s.set_recur_trans(kRead) * alpha[t][j] * beta[t + 1][j] / end;
    }
    state& last = *states[N - 1];
    gamma_recur[t][N - 1] = last.set_recur_out(o, kRead) * last.set_recur_trans(kRead) *
                            alpha[t][N - 1] * beta[t + 1][N - 1] / end;
    gamma_next[t][N - 1] = 0;
  }
}

// Sums one column of the posteriors over time. j only selects the column: j == i takes the
// self-loop, any other j the forward step.
double hmm::a_numer(int i, int j, int T) {
  if (T < 0) T = max_len - 1;
  double sum = 0;
  for (int t = 0; t < T; ++t) {
    if (j == i) {
      sum += gamma_recur[t][i];
    } else if (i >= state_num - 1) {
      // The last state has no forward step, so the request is reported once and 0 comes back; with
      // T = 0 the loop never gets here.
      warn_forward_count(i);
      return sum;
    } else {
      sum += gamma_next[t][i];
    }
  }
  return sum;
}

// Expected number of times state i is left by either transition. j plays no part, so the self-loop
// and the forward step of a state share one denominator.
double hmm::a_denom(int i, int /*j*/, int T) {
  if (T < 0) T = max_len - 1;
  double sum = 0;
  for (int t = 0; t < T; ++t) {
    if (i < state_num - 1) {
      sum += gamma_recur[t][i] + gamma_next[t][i];
    } else {
      sum += gamma_recur[t][i];
    }
  }
  return sum;
}

// Like a_numer, but only over the times at which symbol k is emitted, so summing the result over
// all k gives a_numer up to rounding.
double hmm::b_numer(int i, int j, int k, const std::int16_t* string, int T) {
  if (T < 0) T = max_len - 1;
  double sum = 0;
  for (int t = 0; t < T; ++t) {
    if (string[t] != k) continue;
    if (j == i) {
      sum += gamma_recur[t][i];
    } else if (i >= state_num - 1) {
      warn_forward_count(i);
      return sum;
    } else {
      sum += gamma_next[t][i];
    }
  }
  return sum;
}

void clear_totals(hmm& m) {
  const std::size_t N = static_cast<std::size_t>(m.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(m.symbol_num);
  for (std::size_t i = 0; i < N; ++i) {
    m.a_numer_sum_recur[i] = m.a_denom_sum_recur[i] = 0;
    m.a_numer_sum_next[i] = m.a_denom_sum_next[i] = 0;
  }
  // One call clears all N rows, which relies on their lying back to back with M doubles each.
  std::memset(m.b_number_sum_recur.data(), 0, NM * sizeof(double));
  std::memset(m.b_number_sum_next.data(), 0, NM * sizeof(double));
}

void save_totals(hmm& m) {
  const std::size_t N = static_cast<std::size_t>(m.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(m.symbol_num);
  std::memcpy(m.a_numer_save_recur, m.a_numer_sum_recur, N * sizeof(double));
  std::memcpy(m.a_numer_save_next, m.a_numer_sum_next, N * sizeof(double));
  std::memcpy(m.a_denom_save_recur, m.a_denom_sum_recur, N * sizeof(double));
  std::memcpy(m.a_denom_save_next, m.a_denom_sum_next, N * sizeof(double));
  std::memcpy(m.b_number_save_recur.data(), m.b_number_sum_recur.data(), NM * sizeof(double));
  std::memcpy(m.b_number_save_next.data(), m.b_number_sum_next.data(), NM * sizeof(double));
}

namespace {

// Adds one string's counts, taken from the posterior matrices by the
// per-count operations, to the totals, or sets each total to its saved copy
// plus the count.
void add_literal_counts(hmm& m, const std::int16_t* string, int T, bool from_saved) {
  const int N = m.state_num;
  const int M = m.symbol_num;
  // With saved 5, total 7 and count 2, the total becomes 9 when accumulating and 7 when starting
  // from the saved copy.
  auto add = [from_saved](double& total, double saved, double count) {
    total = (from_saved ? saved : total) + count;
  };
  for (int i = 0; i <= N - 2; ++i) {
    add(m.a_numer_sum_recur[i], m.a_numer_save_recur[i], m.a_numer(i, i, T));
    add(m.a_numer_sum_next[i], m.a_numer_save_next[i], m.a_numer(i, i + 1, T));
    add(m.a_denom_sum_recur[i], m.a_denom_save_recur[i], m.a_denom(i, i, T));
    add(m.a_denom_sum_next[i], m.a_denom_save_next[i], m.a_denom(i, i + 1, T));
    // Each b_numer call scans the whole string, so this costs two scans per state and symbol;
    // clarity is preferred to speed here.
    for (int k = 0; k < M; ++k) {
      add(m.b_number_sum_recur[i][k], m.b_number_save_recur[i][k], m.b_numer(i, i, k, string, T));
      add(m.b_number_sum_next[i][k], m.b_number_save_next[i][k], m.b_numer(i, i + 1, k, string, T));
    }
  }
  // The last state adds to its self-loop totals only; its forward totals are left as they stand.
  const int last = N - 1;
  add(m.a_numer_sum_recur[last], m.a_numer_save_recur[last], m.a_numer(last, last, T));
  add(m.a_denom_sum_recur[last], m.a_denom_save_recur[last], m.a_denom(last, last, T));
  for (int k = 0; k < M; ++k) {
    add(m.b_number_sum_recur[last][k], m.b_number_save_recur[last][k],
        m.b_numer(last, last, k, string, T));
  }
}

}  // namespace

// For each string the order is fixed: beta_I divides by the scale factors that alpha_F leaves, and
// compute_gamma reads both matrices, which the next string overwrites. The result sums the scaled
// end values of alpha_F, not likelihoods or their logarithms.
double hmm::set_cumulative_ab_counts() {
  clear_totals(*this);
  double total = 0;
  for (int s = 0; s < string_num; ++s) {
    const int T = string_len[s];
    total += alpha_F(strings[s], T);
    beta_I(strings[s], T);
    compute_gamma(strings[s], T);
    add_literal_counts(*this, strings[s], T, false);
  }
  save_totals(*this);
  return total;
}

// Sets the totals to the saved ones plus this string alone. The saved twins are not changed, so
// successive calls do not build on each other; save_totals must have run before the first.
double hmm::set_ab_counts(const std::int16_t* string, int T) {
  const double end = alpha_F(string, T);
  beta_I(string, T);
  compute_gamma(string, T);
  add_literal_counts(*this, string, T, true);
  return end;
}
