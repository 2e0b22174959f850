// Kernels that run P * L::width strings side by side, one string per lane
// of the lane type L: register i of a set holds state i of L::width
// strings, and the P sets' independent dependency chains overlap. Each lane
// repeats the scalar recurrence of its own string, so every value is the
// same double as when the string is run alone. Internal linkage: see
// lane_types.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lane_types.h"
#include "pass_tables.h"
#include "recurrence_terms.h"
#include "string_work.h"

namespace {

// The transition probabilities, each in every lane.
template <class L, int N>
struct lane_transitions {
  typename L::reg recur[N];
  typename L::reg next[N];

  [[gnu::always_inline]] explicit lane_transitions(const pass_tables& p) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      recur[i] = L::broadcast(p.recur_trans[i]);
      next[i] = L::broadcast(p.next_trans[i]);
    }
  }
};

// The table rows of the symbols of the lanes' strings at their own times.
template <class L>
struct lane_symbols {
  const double* recur[L::width];
  const double* next[L::width];
};

template <class L, int N>
[[gnu::always_inline]] inline lane_symbols<L> symbols_at(const pass_tables& p,
                                                         const std::int16_t* const* strings,
                                                         const int* times) {
  lane_symbols<L> rows;
#pragma GCC unroll 4
  for (int l = 0; l < L::width; ++l) {
    const std::size_t base = static_cast<std::size_t>(strings[l][times[l]]) * N;
    rows.recur[l] = p.recur_out + base;
    rows.next[l] = p.next_out + base;
  }
  return rows;
}

// One forward step of the lanes' strings, all at time t: `now` holds row t
// and becomes row t + 1, whose values and scale factors are stored.
template <class L, int N>
[[gnu::always_inline]] inline void lanes_forward_step(const pass_tables& p,
                                                      const lane_transitions<L, N>& x,
                                                      string_scratch* const* s,
                                                      const std::int16_t* const* strings, int t,
                                                      typename L::reg* now) {
  int times[L::width];
#pragma GCC unroll 4
  for (int l = 0; l < L::width; ++l) times[l] = t;
  const lane_symbols<L> o = symbols_at<L, N>(p, strings, times);
  typename L::reg sum[N];
  sum[0] = weigh(L::gather(o.recur, 0), x.recur[0], now[0]);
#pragma GCC unroll 16
  for (int i = 1; i < N; ++i) {
    sum[i] = weigh(L::gather(o.recur, i), x.recur[i], now[i]) +
             weigh(L::gather(o.next, i - 1), x.next[i - 1], now[i - 1]);
  }
  typename L::reg c = L::zero();
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) c = c + sum[i];
  double* rows[L::width];
  double* scales[L::width];
#pragma GCC unroll 4
  for (int l = 0; l < L::width; ++l) {
    rows[l] = s[l]->alpha[t + 1];
    scales[l] = s[l]->scales + t + 1;
  }
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    now[i] = sum[i] / c;
    L::scatter(rows, i, now[i]);
  }
  L::scatter(scales, 0, c);
}

// One backward step, lane l's string at t = ends[l] - 1 - k: `later` holds
// its row t + 1 and becomes row t.
template <class L, int N>
[[gnu::always_inline]] inline void lanes_backward_step(
    const pass_tables& p, const lane_transitions<L, N>& x, string_scratch* const* s,
    const std::int16_t* const* strings, const int* ends, int k, typename L::reg* later) {
  int times[L::width];
#pragma GCC unroll 4
  for (int l = 0; l < L::width; ++l) times[l] = ends[l] - 1 - k;
  const lane_symbols<L> o = symbols_at<L, N>(p, strings, times);
  typename L::reg sum[N];
#pragma GCC unroll 16
  for (int i = 0; i < N - 1; ++i) {
    sum[i] = weigh(L::gather(o.recur, i), x.recur[i], later[i]) +
             weigh(L::gather(o.next, i), x.next[i], later[i + 1]);
  }
  sum[N - 1] = weigh(L::gather(o.recur, N - 1), x.recur[N - 1], later[N - 1]);
  const double* scales[L::width];
  double* rows[L::width];
#pragma GCC unroll 4
  for (int l = 0; l < L::width; ++l) {
    scales[l] = s[l]->scales + times[l];
    rows[l] = s[l]->beta[times[l]];
  }
  const typename L::reg c = L::gather(scales, 0);
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    later[i] = sum[i] / c;
    L::scatter(rows, i, later[i]);
  }
}

template <class L, int N, int P>
void strings_forward(const pass_tables& p, string_scratch* const* s,
                     const std::int16_t* const* strings, int begin, int end) {
  constexpr int W = L::width;
  const lane_transitions<L, N> x(p);
  typename L::reg now[P][N];
#pragma GCC unroll 4
  for (int q = 0; q < P; ++q) {
    const double* rows[W];
#pragma GCC unroll 4
    for (int l = 0; l < W; ++l) rows[l] = s[W * q + l]->alpha[begin];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) now[q][i] = L::gather(rows, i);
  }
  for (int t = begin; t < end; ++t) {
#pragma GCC unroll 4
    for (int q = 0; q < P; ++q) lanes_forward_step(p, x, s + W * q, strings + W * q, t, now[q]);
  }
}

template <class L, int N, int P>
void strings_backward(const pass_tables& p, string_scratch* const* s,
                      const std::int16_t* const* strings, const int* ends, int begin, int end) {
  constexpr int W = L::width;
  const lane_transitions<L, N> x(p);
  typename L::reg later[P][N];
#pragma GCC unroll 4
  for (int q = 0; q < P; ++q) {
    const double* rows[W];
#pragma GCC unroll 4
    for (int l = 0; l < W; ++l) rows[l] = s[W * q + l]->beta[ends[W * q + l] - begin];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) later[q][i] = L::gather(rows, i);
  }
  for (int k = begin; k < end; ++k) {
#pragma GCC unroll 4
    for (int q = 0; q < P; ++q) {
      lanes_backward_step(p, x, s + W * q, strings + W * q, ends + W * q, k, later[q]);
    }
  }
}

}  // namespace
