// Transition posteriors and the expected counts of one Baum-Welch pass.
#include <cstring>
#include <iostream>

#include "hmm.h"
#include "pass_tables.h"

namespace {
constexpr double kRead = state::kReadOnly;
}

void hmm::compute_gamma(const std::int16_t* string, int T) {
  if (T < 0) T = max_len - 1;
  const int N = state_num;
  for (int t = 0; t < T; ++t) {
    for (int j = 0; j < N; ++j) gamma_recur[t][j] = gamma_next[t][j] = 0;
  }
  const double end = alpha[T][N - 1];
  for (int t = 0; t < T; ++t) {
    const int o = string[t];
    for (int j = 0; j <= N - 2; ++j) {
      state& s = *states[j];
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

void hmm::warn_forward_count(int i) {
  std::cerr << "WARNING: gamma_next[t][" << i << "] shouldn't be requested\n";
}

double hmm::a_numer(int i, int j, int T) {
  if (T < 0) T = max_len - 1;
  double sum = 0;
  for (int t = 0; t < T; ++t) {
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

void hmm::clear_totals() {
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t NM = N * static_cast<std::size_t>(symbol_num);
  for (std::size_t i = 0; i < N; ++i) {
    a_numer_sum_recur[i] = a_denom_sum_recur[i] = 0;
    a_numer_sum_next[i] = a_denom_sum_next[i] = 0;
  }
  std::memset(b_number_sum_recur.data(), 0, NM * sizeof(double));
  std::memset(b_number_sum_next.data(), 0, NM * sizeof(double));
}

void hmm::save_totals() {
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t NM = N * static_cast<std::size_t>(symbol_num);
  std::memcpy(a_numer_save_recur, a_numer_sum_recur, N * sizeof(double));
  std::memcpy(a_numer_save_next, a_numer_sum_next, N * sizeof(double));
  std::memcpy(a_denom_save_recur, a_denom_sum_recur, N * sizeof(double));
  std::memcpy(a_denom_save_next, a_denom_sum_next, N * sizeof(double));
  std::memcpy(b_number_save_recur.data(), b_number_sum_recur.data(), NM * sizeof(double));
  std::memcpy(b_number_save_next.data(), b_number_sum_next.data(), NM * sizeof(double));
}

// Adds one string's counts, taken from the posterior matrices by the
// per-count operations, to the totals, or sets each total to its saved copy
// plus the count.
void hmm::add_literal_counts(const std::int16_t* string, int T, bool from_saved) {
  const int N = state_num;
  const int M = symbol_num;
  auto add = [from_saved](double& total, double saved, double count) {
    total = (from_saved ? saved : total) + count;
  };
  for (int i = 0; i <= N - 2; ++i) {
    add(a_numer_sum_recur[i], a_numer_save_recur[i], a_numer(i, i, T));
    add(a_numer_sum_next[i], a_numer_save_next[i], a_numer(i, i + 1, T));
    add(a_denom_sum_recur[i], a_denom_save_recur[i], a_denom(i, i, T));
    add(a_denom_sum_next[i], a_denom_save_next[i], a_denom(i, i + 1, T));
    for (int k = 0; k < M; ++k) {
      add(b_number_sum_recur[i][k], b_number_save_recur[i][k], b_numer(i, i, k, string, T));
      add(b_number_sum_next[i][k], b_number_save_next[i][k], b_numer(i, i + 1, k, string, T));
    }
  }
  const int last = N - 1;
  add(a_numer_sum_recur[last], a_numer_save_recur[last], a_numer(last, last, T));
  add(a_denom_sum_recur[last], a_denom_save_recur[last], a_denom(last, last, T));
  for (int k = 0; k < M; ++k) {
    add(b_number_sum_recur[last][k], b_number_save_recur[last][k],
        b_numer(last, last, k, string, T));
  }
}

double hmm::set_cumulative_ab_counts_literal() {
  clear_totals();
  double total = 0;
  for (int s = 0; s < string_num; ++s) {
    const int T = string_len[s];
    total += alpha_F(strings[s], T);
    beta_I(strings[s], T);
    compute_gamma(strings[s], T);
    add_literal_counts(strings[s], T, false);
  }
  save_totals();
  return total;
}

double hmm::set_ab_counts(const std::int16_t* string, int T) {
  const double end = alpha_F(string, T);
  beta_I(string, T);
  compute_gamma(string, T);
  add_literal_counts(string, T, true);
  return end;
}

// One scan over the time steps of a string forms every posterior and adds
// it to that string's counts; the finished counts then go to the totals.
// Each count is summed over t in increasing order from 0, exactly as the
// per-count operations sum it, and a symbol absent from the string would
// add only zeros, so the totals are the same doubles.
void hmm::accumulate_string(const std::int16_t* string, int T) {
  const int N = state_num;
  pass_tables& p = *tables;
  for (int i = 0; i < N; ++i) p.numer_recur[i] = p.numer_next[i] = p.denom[i] = 0;
  const double end = alpha[T][N - 1];
  for (int t = 0; t < T; ++t) {
    const int o = string[t];
    if (!p.symbol_seen[o]) {
      p.symbol_seen[o] = 1;
      p.seen_symbols[p.seen_count++] = o;
    }
    const std::size_t base = static_cast<std::size_t>(o) * N;
    const double* Rr = p.recur_weight + base;
    const double* Ff = p.next_weight + base;
    double* count_recur = p.count_recur + base;
    double* count_next = p.count_next + base;
    const double* a = alpha[t];
    const double* b = beta[t + 1];
    for (int j = 0; j <= N - 2; ++j) {
      const double forward = Ff[j] * a[j] * b[j + 1] / end;
      const double loop = Rr[j] * a[j] * b[j] / end;
      p.numer_recur[j] += loop;
      p.numer_next[j] += forward;
      p.denom[j] += loop + forward;
      count_recur[j] += loop;
      count_next[j] += forward;
    }
    const double loop = Rr[N - 1] * a[N - 1] * b[N - 1] / end;
    p.numer_recur[N - 1] += loop;
    p.denom[N - 1] += loop;
    count_recur[N - 1] += loop;
  }
  for (int i = 0; i <= N - 2; ++i) {
    a_numer_sum_recur[i] += p.numer_recur[i];
    a_numer_sum_next[i] += p.numer_next[i];
    a_denom_sum_recur[i] += p.denom[i];
    a_denom_sum_next[i] += p.denom[i];
  }
  a_numer_sum_recur[N - 1] += p.numer_recur[N - 1];
  a_denom_sum_recur[N - 1] += p.denom[N - 1];
  for (int s = 0; s < p.seen_count; ++s) {
    const int k = p.seen_symbols[s];
    const std::size_t base = static_cast<std::size_t>(k) * N;
    for (int i = 0; i <= N - 2; ++i) {
      b_number_sum_recur[i][k] += p.count_recur[base + i];
      b_number_sum_next[i][k] += p.count_next[base + i];
      p.count_recur[base + i] = p.count_next[base + i] = 0;
    }
    b_number_sum_recur[N - 1][k] += p.count_recur[base + N - 1];
    p.count_recur[base + N - 1] = 0;
    p.symbol_seen[k] = 0;
  }
  p.seen_count = 0;
}

double hmm::set_cumulative_ab_counts() {
  clear_totals();
  load_pass_tables(*tables, states);
  double total = 0;
  for (int s = 0; s < string_num; ++s) {
    const int T = string_len[s];
    total += fast_forward(strings[s], T);
    fast_backward(strings[s], T);
    accumulate_string(strings[s], T);
  }
  save_totals();
  return total;
}
