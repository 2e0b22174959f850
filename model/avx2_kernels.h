// The counting kernels that run on processors with AVX2, chosen at run time:
// one string's row of states in registers, four states to a register. Each
// lane performs the scalar operations of its state in the same order, so
// every value is the same double as on any other path; the default build
// still runs on every x86-64 processor.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "avx2_rows.h"
#include "pass_tables.h"
#include "string_work.h"

namespace wide {

inline std::size_t row_start(std::int16_t symbol, int N) {
  return static_cast<std::size_t>(symbol) * static_cast<std::size_t>(N);
}

// a[k] * (b[k] * x[k]) for every register.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> weigh(const row<N>& a, const row<N>& b,
                                                                const row<N>& x) {
  row<N> r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k)
    r.v[k] = _mm256_mul_pd(a.v[k], _mm256_mul_pd(b.v[k], x.v[k]));
  return r;
}

// (w[k] * a[k]) * b[k] for every register.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> product(const row<N>& w, const row<N>& a,
                                                                  const row<N>& b) {
  row<N> r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k)
    r.v[k] = _mm256_mul_pd(_mm256_mul_pd(w.v[k], a.v[k]), b.v[k]);
  return r;
}

template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> plus(const row<N>& a, const row<N>& b) {
  row<N> r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k) r.v[k] = _mm256_add_pd(a.v[k], b.v[k]);
  return r;
}

template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> divided(const row<N>& a, __m256d c) {
  row<N> r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k) r.v[k] = _mm256_div_pd(a.v[k], c);
  return r;
}

template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline void add_into(row<N>& total, const row<N>& x) {
  total = plus(total, x);
}

// The transition probabilities as rows.
template <int N>
struct transitions {
  row<N> recur;
  row<N> next;
};

template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline transitions<N> load_transitions(
    const pass_tables& p) {
  return {load_row<N>(p.recur_trans), load_row<N>(p.next_trans)};
}

// alpha[t + 1] and scale factor t + 1 from the row `now` = alpha[t]:
// next[i] = R_i * (r_i * now[i]) + F_{i-1} * (f_{i-1} * now[i - 1]), the
// first state without a predecessor; c is their sum over i in order.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline void forward_step(const pass_tables& p,
                                                                     const transitions<N>& x,
                                                                     string_scratch& s,
                                                                     const std::int16_t* string,
                                                                     int t, row<N>& now) {
  const std::size_t base = row_start(string[t], N);
  const row<N> stay = weigh(load_row<N>(p.recur_out + base), x.recur, now);
  const row<N> move = weigh(load_row<N>(p.next_out + base), x.next, now);
  row<N> sum = plus(stay, shift_up(move));
  take_lane<N, 0>(sum, stay);
  const __m128d c = sum_in_order(sum);
  now = divided(sum, _mm256_broadcastsd_pd(c));
  store_row(s.alpha[t + 1], now);
  _mm_store_sd(s.scales + t + 1, c);
}

// beta[t] from the row `later` = beta[t + 1]:
// now[i] = R_i * (r_i * later[i]) + F_i * (f_i * later[i + 1]), the last
// state with its self-loop only, each divided by scale factor t.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline void backward_step(const pass_tables& p,
                                                                      const transitions<N>& x,
                                                                      string_scratch& s,
                                                                      const std::int16_t* string,
                                                                      int t, row<N>& later) {
  const std::size_t base = row_start(string[t], N);
  const row<N> stay = weigh(load_row<N>(p.recur_out + base), x.recur, later);
  const row<N> move = weigh(load_row<N>(p.next_out + base), x.next, shift_down(later));
  row<N> sum = plus(stay, move);
  take_lane<N, N - 1>(sum, stay);
  later = divided(sum, _mm256_broadcast_sd(s.scales + t));
  store_row(s.beta[t], later);
}

// Forward steps 0 .. steps - 1 of G strings whose first rows are set. The
// strings' steps are interleaved so that the processor overlaps their
// dependency chains.
template <int N, int G>
[[gnu::target("avx2")]] void forward_group(const pass_tables& p, string_scratch* const* s,
                                           const std::int16_t* const* strings, int steps) {
  const transitions<N> x = load_transitions<N>(p);
  row<N> now[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) now[g] = load_row<N>(s[g]->alpha[0]);
  for (int t = 0; t < steps; ++t) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) forward_step(p, x, *s[g], strings[g], t, now[g]);
  }
}

// Backward steps 0 .. steps - 1 of G strings, each from its own end: at
// step k, string g is at t = ends[g] - 1 - k; rows ends[g] are set.
template <int N, int G>
[[gnu::target("avx2")]] void backward_group(const pass_tables& p, string_scratch* const* s,
                                            const std::int16_t* const* strings, const int* ends,
                                            int steps) {
  const transitions<N> x = load_transitions<N>(p);
  row<N> later[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) later[g] = load_row<N>(s[g]->beta[ends[g]]);
  for (int k = 0; k < steps; ++k) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) backward_step(p, x, *s[g], strings[g], ends[g] - 1 - k, later[g]);
  }
}

// The posteriors of every time step of one string, added to its counts:
// loop[j] = R_j(o) r_j * alpha[t][j] * beta[t+1][j] / end and
// forward[j] = F_j(o) f_j * alpha[t][j] * beta[t+1][j+1] / end, the last
// state having no forward step.
template <int N>
[[gnu::target("avx2")]] void gather(const pass_tables& p, string_scratch& scratch,
                                    const std::int16_t* string, int T, string_counts& counts) {
  row<N> numer_recur{}, numer_next{}, denom{};
  const __m256d end = _mm256_set1_pd(counts.end);
  symbol_lister list(scratch, counts);
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    list.note(o);
    const std::size_t base = row_start(o, N);
    const row<N> a = load_row<N>(scratch.alpha[t]);
    const row<N> b = load_row<N>(scratch.beta[t + 1]);
    const row<N> loop = divided(product(load_row<N>(p.recur_weight + base), a, b), end);
    row<N> forward = loop;  // one state: no forward step at all
    if constexpr (N > 1) {
      const row<N> b_next = load_row<N, N - 1>(scratch.beta[t + 1] + 1);
      forward = divided(product(load_row<N>(p.next_weight + base), a, b_next), end);
    }
    clear_lane<N, N - 1>(forward);
    row<N> both = plus(loop, forward);
    take_lane<N, N - 1>(both, loop);
    add_into(numer_recur, loop);
    add_into(numer_next, forward);
    add_into(denom, both);
    double* dense_recur = scratch.dense_recur + base;
    double* dense_next = scratch.dense_next + base;
    store_row(dense_recur, plus(load_row<N>(dense_recur), loop));
    store_row(dense_next, plus(load_row<N>(dense_next), forward));
  }
  counts.symbol_count = list.count;
  store_row(counts.numer_recur, numer_recur);
  store_row(counts.numer_next, numer_next);
  store_row(counts.denom, denom);
}

using gather_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*, int,
                               string_counts&);
using forward_group_kernel = void (*)(const pass_tables&, string_scratch* const*,
                                      const std::int16_t* const*, int);
using backward_group_kernel = void (*)(const pass_tables&, string_scratch* const*,
                                       const std::int16_t* const*, const int*, int);

constexpr int kMaxStates = 12;
constexpr int kGroup = 4;  // strings whose passes are interleaved

template <int... Ns>
struct kernel_table {
  static constexpr gather_kernel gathers[] = {nullptr, &gather<Ns>...};
  static constexpr forward_group_kernel forwards[] = {nullptr, &forward_group<Ns, kGroup>...};
  static constexpr backward_group_kernel backwards[] = {nullptr, &backward_group<Ns, kGroup>...};
};
using kernels = kernel_table<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>;

// Whether the AVX2 kernels may be chosen; tests switch them off to check
// the other paths on the same processor.
inline std::atomic<bool>& allowed() {
  static std::atomic<bool> allow{true};
  return allow;
}

inline bool available() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && allowed().load(std::memory_order_relaxed);
}

inline bool has_kernels(int N) {
  return available() && N >= 1 && N <= kMaxStates;
}

// Below these numbers of states the forward and backward steps of one
// string per SSE2 lane are faster: a row of few states leaves most of an
// AVX2 register empty.
constexpr int kWideForwardFrom = 6;
constexpr int kWideBackwardFrom = 4;

// The kernels for N states, or null when the processor lacks AVX2 or
// another kernel serves N better.
inline gather_kernel gather_for(int N) {
  return has_kernels(N) ? kernels::gathers[N] : nullptr;
}
inline forward_group_kernel forward_group_for(int N) {
  return has_kernels(N) && N >= kWideForwardFrom ? kernels::forwards[N] : nullptr;
}
inline backward_group_kernel backward_group_for(int N) {
  return has_kernels(N) && N >= kWideBackwardFrom ? kernels::backwards[N] : nullptr;
}

}  // namespace wide

#endif
