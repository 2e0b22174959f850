// Scaled forward and backward passes and the log-likelihood score.
//
// Every forward row is normalised to sum 1 and its divisor kept as the
// row's scale factor; the backward rows are divided by the same factors, so
// the factors cancel in the transition posteriors.
#include <cmath>

#include "hmm.h"
#include "trelm_log.h"

namespace {
constexpr double kRead = state::kReadOnly;
}

// Leaves row t summing to 1 and its former sum in scaling_factors[t]: {0.1, 0.3} becomes {0.25,
// 0.75} with factor 0.4. The sum must not be zero.
void hmm::rescale_alphas(int t) {
  double* row = alpha[t];
  scaling_factors[t] = 0;
  for (int i = 0; i < state_num; ++i) scaling_factors[t] += row[i];
  for (int i = 0; i < state_num; ++i) row[i] /= scaling_factors[t];
}

// Uses the factor of the forward row, so a beta row need not sum to 1.
void hmm::rescale_betas(int t) {
  double* row = beta[t];
  for (int i = 0; i < state_num; ++i) row[i] /= scaling_factors[t];
}

// Returns the last state's share of the final normalised row, not the string's likelihood.
double hmm::alpha_F(const std::int16_t* string, int T) {
  if (T < 0) T = max_len - 1;
  const int N = state_num;
  for (int t = 0; t < max_len; ++t) {
    for (int i = 0; i < N; ++i) alpha[t][i] = 0;
  }
  alpha[0][0] = 1;
  rescale_alphas(0);
  for (int t = 0; t < T; ++t) {
    const int o = string[t];
    const double* now = alpha[t];
    double* next = alpha[t + 1];
    for (int i = N - 1; i >= 1; --i) {
      state& s = *states[i];
      state& before = *states[i - 1];
      // The inner products come first; the AVX2 steps group them the same way to get the same
      // double.
      next[i] = s.set_recur_out(o, kRead) * (s.set_recur_trans(kRead) * now[i]) +
                before.set_next_out(o, kRead) * (before.set_next_trans(kRead) * now[i - 1]);
    }
    next[0] = states[0]->set_recur_out(o, kRead) * (states[0]->set_recur_trans(kRead) * now[0]);
    rescale_alphas(t + 1);
  }
  return alpha[T][N - 1];
}

double hmm::beta_I(const std::int16_t* string, int T) {
  if (T < 0) T = max_len - 1;
  const int N = state_num;
  for (int t = 0; t < max_len; ++t) {
    for (int i = 0; i < N; ++i) beta[t][i] = 0;
  }
  // Paths must end in the last state. Row T is divided by factor T too, which the cancellation in
  // compute_gamma counts on.
  beta[T][N - 1] = 1;
  rescale_betas(T);
  for (int t = T - 1; t >= 0; --t) {
    const int o = string[t];
    const double* later = beta[t + 1];
    double* now = beta[t];
    for (int i = 0; i <= N - 2; ++i) {
      state& s = *states[i];
      now[i] = s.set_recur_out(o, kRead) * (s.set_recur_trans(kRead) * later[i]) +
               s.set_next_out(o, kRead) * (s.set_next_trans(kRead) * later[i + 1]);
    }
    state& last = *states[N - 1];
    now[N - 1] = last.set_recur_out(o, kRead) * (last.set_recur_trans(kRead) * later[N - 1]);
    rescale_betas(t);
  }
  return beta[0][0];
}

// The product of the factors is the probability of the symbols over paths ending in any state, not
// just the last. Factor 0 is 1, as row 0 starts as a single 1.
double hmm::test(const std::int16_t* string, int T) {
  alpha_F(string, T);
  if (T < 0) T = max_len - 1;
  double score = 0;
  for (int t = 0; t <= T; ++t) score += trelm_log(scaling_factors[t]);
  return score;
}
