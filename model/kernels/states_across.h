// Kernels that hold one string's row of N states in registers of the lane
// type L, L::width states to a register: the forward and backward steps of
// G strings whose steps are interleaved (so that the processor overlaps
// their dependency chains), and the posterior gather of one string. Each
// lane performs the scalar operations of its state in the reference order.
//
// Loads and stores touch exactly N elements, so rows keep their stride of N
// in memory; the lanes past N in the last register are zero after a load.
// Internal linkage: see lane_types.h.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "lane_types.h"
#include "pass_tables.h"
#include "recurrence_terms.h"
#include "string_work.h"

namespace {

template <class L, int N>
struct row {
  static constexpr int registers = (N + L::width - 1) / L::width;
  typename L::reg v[registers];
};

// Elements 0 .. count - 1 of p into the lanes of a row of N; the rest zero.
template <class L, int N, int count = N>
[[gnu::always_inline]] inline row<L, N> load_row(const double* p) {
  static_assert(count >= 1 && count <= N);
  constexpr int W = L::width;
  row<L, N> r;
#pragma GCC unroll 16
  for (int k = 0; k < row<L, N>::registers; ++k) r.v[k] = L::zero();
#pragma GCC unroll 16
  for (int k = 0; k < count / W; ++k) r.v[k] = L::template load<W>(p + W * k);
  if constexpr (count % W != 0) r.v[count / W] = L::template load<count % W>(p + W * (count / W));
  return r;
}

template <class L, int N>
[[gnu::always_inline]] inline void store_row(double* p, const row<L, N>& r) {
  constexpr int W = L::width;
#pragma GCC unroll 16
  for (int k = 0; k < N / W; ++k) L::template store<W>(p + W * k, r.v[k]);
  if constexpr (N % W != 0) L::template store<N % W>(p + W * (N / W), r.v[N / W]);
}

// The lane-by-lane result of f on the registers of the rows.
template <class L, int N, class F, class... Rows>
[[gnu::always_inline]] inline row<L, N> each(F f, const Rows&... rows) {
  row<L, N> r;
#pragma GCC unroll 16
  for (int k = 0; k < row<L, N>::registers; ++k) r.v[k] = f(rows.v[k]...);
  return r;
}

template <class L, int N>
[[gnu::always_inline]] inline row<L, N> plus(const row<L, N>& a, const row<L, N>& b) {
  return each<L, N>([](auto x, auto y) { return x + y; }, a, b);
}

// Lane i of the result holds lane i - 1 of x; lane 0 is left undefined.
template <class L, int N>
[[gnu::always_inline]] inline row<L, N> shift_up(const row<L, N>& x) {
  row<L, N> r;
  r.v[0] = L::shift_up(x.v[0], x.v[0]);
#pragma GCC unroll 16
  for (int k = 1; k < row<L, N>::registers; ++k) r.v[k] = L::shift_up(x.v[k - 1], x.v[k]);
  return r;
}

// Lane i of the result holds lane i + 1 of x; lane N - 1 is left undefined.
template <class L, int N>
[[gnu::always_inline]] inline row<L, N> shift_down(const row<L, N>& x) {
  constexpr int last = row<L, N>::registers - 1;
  row<L, N> r;
#pragma GCC unroll 16
  for (int k = 0; k < last; ++k) r.v[k] = L::shift_down(x.v[k], x.v[k + 1]);
  r.v[last] = L::shift_down(x.v[last], x.v[last]);
  return r;
}

// x with lane `state` taken from y.
template <int state, class L, int N>
[[gnu::always_inline]] inline void take_lane(row<L, N>& x, const row<L, N>& y) {
  static_assert(state >= 0 && state < N);
  constexpr int k = state / L::width;
  x.v[k] = L::template take<state % L::width>(x.v[k], y.v[k]);
}

// ((0 + x[0]) + x[1]) + ... + x[N - 1].
template <class L, int N>
[[gnu::always_inline]] inline double sum_in_order(const row<L, N>& x) {
  constexpr int W = L::width;
  double c = 0;
#pragma GCC unroll 16
  for (int k = 0; k < N / W; ++k) c = L::template add_lanes<W>(c, x.v[k]);
  if constexpr (N % W != 0) c = L::template add_lanes<N % W>(c, x.v[N / W]);
  return c;
}

template <class L, int N>
struct transitions {
  row<L, N> recur;
  row<L, N> next;
};

template <class L, int N>
[[gnu::always_inline]] inline transitions<L, N> load_transitions(const pass_tables& p) {
  return {load_row<L, N>(p.recur_trans), load_row<L, N>(p.next_trans)};
}

[[gnu::always_inline]] inline std::size_t table_row(std::int16_t symbol, int N) {
  return static_cast<std::size_t>(symbol) * static_cast<std::size_t>(N);
}

// alpha[t + 1] and scale factor t + 1 from the row `now` = alpha[t]:
// next[i] = R_i * (r_i * now[i]) + F_{i-1} * (f_{i-1} * now[i - 1]), the
// first state without a predecessor; c is their sum over i in order.
template <class L, int N>
[[gnu::always_inline]] inline void forward_step(const pass_tables& p, const transitions<L, N>& x,
                                                string_scratch& s, std::int16_t symbol, int t,
                                                row<L, N>& now) {
  const std::size_t base = table_row(symbol, N);
  const auto term = [](auto out, auto trans, auto v) { return weigh(out, trans, v); };
  const row<L, N> stay = each<L, N>(term, load_row<L, N>(p.recur_out + base), x.recur, now);
  const row<L, N> move = each<L, N>(term, load_row<L, N>(p.next_out + base), x.next, now);
  row<L, N> sum = plus(stay, shift_up(move));
  take_lane<0>(sum, stay);
  const double c = sum_in_order(sum);
  const typename L::reg divisor = L::broadcast(c);
  now = each<L, N>([divisor](auto v) { return v / divisor; }, sum);
  store_row(s.alpha[t + 1], now);
  s.scales[t + 1] = c;
}

// beta[t] from the row `later` = beta[t + 1]:
// now[i] = R_i * (r_i * later[i]) + F_i * (f_i * later[i + 1]), the last
// state with its self-loop only, each divided by scale factor t.
template <class L, int N>
[[gnu::always_inline]] inline void backward_step(const pass_tables& p, const transitions<L, N>& x,
                                                 string_scratch& s, std::int16_t symbol, int t,
                                                 row<L, N>& later) {
  const std::size_t base = table_row(symbol, N);
  const auto term = [](auto out, auto trans, auto v) { return weigh(out, trans, v); };
  const row<L, N> stay = each<L, N>(term, load_row<L, N>(p.recur_out + base), x.recur, later);
  const row<L, N> move =
      each<L, N>(term, load_row<L, N>(p.next_out + base), x.next, shift_down(later));
  row<L, N> sum = plus(stay, move);
  take_lane<N - 1>(sum, stay);
  const typename L::reg divisor = L::broadcast(s.scales[t]);
  later = each<L, N>([divisor](auto v) { return v / divisor; }, sum);
  store_row(s.beta[t], later);
}

template <class L, int N, int G>
void states_forward(const pass_tables& p, string_scratch* const* s,
                    const std::int16_t* const* strings, int begin, int end) {
  const transitions<L, N> x = load_transitions<L, N>(p);
  row<L, N> now[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) now[g] = load_row<L, N>(s[g]->alpha[begin]);
  for (int t = begin; t < end; ++t) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) forward_step(p, x, *s[g], strings[g][t], t, now[g]);
  }
}

template <class L, int N, int G>
void states_backward(const pass_tables& p, string_scratch* const* s,
                     const std::int16_t* const* strings, const int* ends, int begin, int end) {
  const transitions<L, N> x = load_transitions<L, N>(p);
  row<L, N> later[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) later[g] = load_row<L, N>(s[g]->beta[ends[g] - begin]);
  for (int k = begin; k < end; ++k) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      const int t = ends[g] - 1 - k;
      backward_step(p, x, *s[g], strings[g][t], t, later[g]);
    }
  }
}

// The distinct symbols of a string in order of first occurrence, each with
// the row of the string's counts that it adds to, without a branch: each
// symbol is written at the end of the list either way, and the list grows
// only when the symbol is new. The count stays in a register over the
// whole string.
struct symbol_rows {
  std::int32_t* row_of;
  std::int32_t* symbols;
  std::int32_t count;

  [[gnu::always_inline]] std::int32_t row(std::int16_t symbol) {
    const std::int32_t known = row_of[symbol];
    const std::int32_t r = known < 0 ? count : known;
    symbols[count] = symbol;
    count += known < 0 ? 1 : 0;
    row_of[symbol] = r;
    return r;
  }
  // Forgets the string's symbols, leaving row_of as the next string needs it.
  void forget() const {
    for (std::int32_t d = 0; d < count; ++d) row_of[symbols[d]] = -1;
  }
};

// The string's rows of per-symbol counts, zero before its first time step.
inline void clear_symbol_rows(string_counts& counts, int N) {
  const std::size_t values = static_cast<std::size_t>(counts.rows) * static_cast<std::size_t>(N);
  std::fill(counts.count_recur, counts.count_recur + values, 0.0);
  std::fill(counts.count_next, counts.count_next + values, 0.0);
}

// The posteriors of every time step of one string, added to its counts,
// the per-symbol ones straight into the string's own row of its symbol:
// loop[j] = R_j(o) r_j * alpha[t][j] * beta[t+1][j] / end and
// forward[j] = F_j(o) f_j * alpha[t][j] * beta[t+1][j+1] / end for the
// states j < N - 1 that have a forward step. The forward posteriors take a
// row of N - 1 when that needs one register fewer than a row of N.
template <class L, int N>
void states_gather(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
                   string_counts& counts) {
  constexpr int F = N > 1 && row<L, N - 1>::registers < row<L, N>::registers ? N - 1 : N;
  row<L, N> numer_recur{}, denom{};
  row<L, F> numer_next{};
  const typename L::reg end = L::broadcast(counts.end);
  const auto share = [end](auto w, auto a, auto b) { return posterior(w, a, b, end); };
  clear_symbol_rows(counts, N);
  symbol_rows list{scratch.row_of, counts.symbols, 0};
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    const std::size_t at = static_cast<std::size_t>(list.row(o)) * N;
    const std::size_t base = table_row(o, N);
    const row<L, N> a = load_row<L, N>(scratch.alpha[t]);
    const row<L, N> b = load_row<L, N>(scratch.beta[t + 1]);
    const row<L, N> loop = each<L, N>(share, load_row<L, N>(p.recur_weight + base), a, b);
    double* symbol_recur = counts.count_recur + at;
    store_row(symbol_recur, plus(load_row<L, N>(symbol_recur), loop));
    numer_recur = plus(numer_recur, loop);
    if constexpr (N == 1) {
      denom = plus(denom, loop);
    } else {
      row<L, F> forward;
      if constexpr (F == N) {
        // Lane N - 1 holds no posterior: +0, whatever `end` is.
        forward = each<L, N>(share, load_row<L, N>(p.next_weight + base), a,
                             load_row<L, N, N - 1>(scratch.beta[t + 1] + 1));
        take_lane<N - 1>(forward, row<L, N>{});
      } else {
        forward =
            each<L, F>(share, load_row<L, F>(p.next_weight + base),
                       load_row<L, F>(scratch.alpha[t]), load_row<L, F>(scratch.beta[t + 1] + 1));
      }
      double* symbol_next = counts.count_next + at;
      store_row(symbol_next, plus(load_row<L, F>(symbol_next), forward));
      numer_next = plus(numer_next, forward);
      row<L, N> wide;
#pragma GCC unroll 16
      for (int k = 0; k < row<L, F>::registers; ++k) wide.v[k] = forward.v[k];
      if constexpr (F < N) wide.v[row<L, N>::registers - 1] = L::zero();
      row<L, N> both = plus(loop, wide);
      take_lane<N - 1>(both, loop);
      denom = plus(denom, both);
    }
  }
  counts.symbol_count = list.count;
  list.forget();
  store_row(counts.numer_recur, numer_recur);
  store_row(counts.denom, denom);
  if constexpr (N > 1) store_row(counts.numer_next, numer_next);
  counts.numer_next[N - 1] = 0;
}

template <class L, int N>
void states_fold(const string_counts& counts, const std::int32_t* rows, int row_count,
                 double* total_recur, double* total_next, int) {
  for (int r = 0; r < row_count; ++r) {
    const int d = rows[r];
    const std::size_t base = static_cast<std::size_t>(counts.symbols[d]) * N;
    const std::size_t from = static_cast<std::size_t>(d) * N;
    double* recur = total_recur + base;
    double* next = total_next + base;
    store_row(recur, plus(load_row<L, N>(recur), load_row<L, N>(counts.count_recur + from)));
    store_row(next, plus(load_row<L, N>(next), load_row<L, N>(counts.count_next + from)));
  }
}

}  // namespace
