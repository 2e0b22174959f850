// Forward and backward steps of two strings at once, one string per SSE2
// lane. Each lane repeats the scalar recurrence of its own string: the same
// operations on the same operands in the same order, so every value is the
// same double as when the string is processed alone. The number of states
// is a template argument so that a row stays in registers from one step to
// the next.
#pragma once

#if defined(__SSE2__)

#include <emmintrin.h>

#include <cstdint>

#include "pass_tables.h"
#include "string_work.h"

namespace lanes {

constexpr int kMaxStates = 12;  // beyond, a row and its sums no longer fit the registers

// (x for the first string, y for the second).
inline __m128d pair(double x, double y) {
  return _mm_set_pd(y, x);
}

inline void store_pair(double* first, double* second, __m128d value) {
  _mm_storel_pd(first, value);
  _mm_storeh_pd(second, value);
}

// The transition probabilities, each twice, for both lanes.
template <int N>
struct lane_transitions {
  alignas(16) double recur[2 * N];
  alignas(16) double next[2 * N];
  explicit lane_transitions(const pass_tables& p) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      recur[2 * i] = recur[2 * i + 1] = p.recur_trans[i];
      next[2 * i] = next[2 * i + 1] = p.next_trans[i];
    }
  }
};

// The forward rows of two strings, one per lane, kept in registers.
template <int N>
struct forward_lanes {
  string_scratch& a;
  string_scratch& b;
  const std::int16_t* string_a;
  const std::int16_t* string_b;
  __m128d now[N];

  void load(int t) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) now[i] = pair(a.alpha[t][i], b.alpha[t][i]);
  }

  // alpha[t + 1] and scale factor t + 1 of both strings.
  [[gnu::always_inline]] inline void step(const pass_tables& p, const lane_transitions<N>& x,
                                          int t) {
    const double* RA = p.recur_out + static_cast<std::size_t>(string_a[t]) * N;
    const double* RB = p.recur_out + static_cast<std::size_t>(string_b[t]) * N;
    const double* FA = p.next_out + static_cast<std::size_t>(string_a[t]) * N;
    const double* FB = p.next_out + static_cast<std::size_t>(string_b[t]) * N;
    __m128d sum[N];
    sum[0] = _mm_mul_pd(pair(RA[0], RB[0]), _mm_mul_pd(_mm_load_pd(x.recur), now[0]));
#pragma GCC unroll 16
    for (int i = 1; i < N; ++i) {
      const __m128d stay =
          _mm_mul_pd(pair(RA[i], RB[i]), _mm_mul_pd(_mm_load_pd(x.recur + 2 * i), now[i]));
      const __m128d move = _mm_mul_pd(pair(FA[i - 1], FB[i - 1]),
                                      _mm_mul_pd(_mm_load_pd(x.next + 2 * (i - 1)), now[i - 1]));
      sum[i] = _mm_add_pd(stay, move);
    }
    __m128d c = _mm_setzero_pd();
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) c = _mm_add_pd(c, sum[i]);
    double* row_a = a.alpha[t + 1];
    double* row_b = b.alpha[t + 1];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      now[i] = _mm_div_pd(sum[i], c);
      store_pair(row_a + i, row_b + i, now[i]);
    }
    store_pair(a.scales + t + 1, b.scales + t + 1, c);
  }
};

// The backward rows of two strings, each from its own end: at step k,
// string a is at t = end_a - 1 - k and string b at t = end_b - 1 - k.
template <int N>
struct backward_lanes {
  string_scratch& a;
  string_scratch& b;
  const std::int16_t* string_a;
  const std::int16_t* string_b;
  int end_a;
  int end_b;
  __m128d later[N];

  void load(int k) {
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) later[i] = pair(a.beta[end_a - k][i], b.beta[end_b - k][i]);
  }

  [[gnu::always_inline]] inline void step(const pass_tables& p, const lane_transitions<N>& x,
                                          int k) {
    const int ta = end_a - 1 - k;
    const int tb = end_b - 1 - k;
    const double* RA = p.recur_out + static_cast<std::size_t>(string_a[ta]) * N;
    const double* RB = p.recur_out + static_cast<std::size_t>(string_b[tb]) * N;
    const double* FA = p.next_out + static_cast<std::size_t>(string_a[ta]) * N;
    const double* FB = p.next_out + static_cast<std::size_t>(string_b[tb]) * N;
    __m128d sum[N];
#pragma GCC unroll 16
    for (int i = 0; i < N - 1; ++i) {
      const __m128d stay =
          _mm_mul_pd(pair(RA[i], RB[i]), _mm_mul_pd(_mm_load_pd(x.recur + 2 * i), later[i]));
      const __m128d move =
          _mm_mul_pd(pair(FA[i], FB[i]), _mm_mul_pd(_mm_load_pd(x.next + 2 * i), later[i + 1]));
      sum[i] = _mm_add_pd(stay, move);
    }
    sum[N - 1] = _mm_mul_pd(pair(RA[N - 1], RB[N - 1]),
                            _mm_mul_pd(_mm_load_pd(x.recur + 2 * (N - 1)), later[N - 1]));
    const __m128d c = pair(a.scales[ta], b.scales[tb]);
    double* row_a = a.beta[ta];
    double* row_b = b.beta[tb];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      later[i] = _mm_div_pd(sum[i], c);
      store_pair(row_a + i, row_b + i, later[i]);
    }
  }
};

// Joint forward steps t = begin .. end - 1 of two strings; row `begin` of
// both alpha matrices is set.
template <int N>
void forward(const pass_tables& p, string_scratch& a, const std::int16_t* string_a,
             string_scratch& b, const std::int16_t* string_b, int begin, int end) {
  const lane_transitions<N> x(p);
  forward_lanes<N> lanes{a, b, string_a, string_b, {}};
  lanes.load(begin);
  for (int t = begin; t < end; ++t) lanes.step(p, x, t);
}

// Joint backward steps k = begin .. end - 1 (see backward_lanes).
template <int N>
void backward(const pass_tables& p, string_scratch& a, const std::int16_t* string_a, int end_a,
              string_scratch& b, const std::int16_t* string_b, int end_b, int begin, int end) {
  const lane_transitions<N> x(p);
  backward_lanes<N> lanes{a, b, string_a, string_b, end_a, end_b, {}};
  lanes.load(begin);
  for (int k = begin; k < end; ++k) lanes.step(p, x, k);
}

// Four strings: two pairs of lanes whose independent dependency chains the
// processor overlaps. s[0], s[1] form the first pair, s[2], s[3] the second.
template <int N>
void forward_quad(const pass_tables& p, string_scratch* const* s,
                  const std::int16_t* const* strings, int steps) {
  const lane_transitions<N> x(p);
  forward_lanes<N> first{*s[0], *s[1], strings[0], strings[1], {}};
  forward_lanes<N> second{*s[2], *s[3], strings[2], strings[3], {}};
  first.load(0);
  second.load(0);
  for (int t = 0; t < steps; ++t) {
    first.step(p, x, t);
    second.step(p, x, t);
  }
}

template <int N>
void backward_quad(const pass_tables& p, string_scratch* const* s,
                   const std::int16_t* const* strings, const int* ends, int steps) {
  const lane_transitions<N> x(p);
  backward_lanes<N> first{*s[0], *s[1], strings[0], strings[1], ends[0], ends[1], {}};
  backward_lanes<N> second{*s[2], *s[3], strings[2], strings[3], ends[2], ends[3], {}};
  first.load(0);
  second.load(0);
  for (int k = 0; k < steps; ++k) {
    first.step(p, x, k);
    second.step(p, x, k);
  }
}

// The posteriors of every time step of one string, added to its counts.
// The string's transition counts stay in registers over the whole string;
// the per-symbol counts go to the scratch's dense arrays.
template <int N>
void gather(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
            string_counts& counts) {
  constexpr int kPairs = (N - 1) / 2;  // pairs of states that both have a forward step
  __m128d numer_recur[kPairs], numer_next[kPairs], denom[kPairs];
#pragma GCC unroll 16
  for (int q = 0; q < kPairs; ++q) numer_recur[q] = numer_next[q] = denom[q] = _mm_setzero_pd();
  double rest_recur[2] = {0, 0}, rest_next = 0, rest_denom[2] = {0, 0};
  const __m128d divisor = _mm_set1_pd(counts.end);
  const double end = counts.end;
  symbol_lister list(scratch, counts);
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    list.note(o);
    const std::size_t base = static_cast<std::size_t>(o) * N;
    const double* Rr = p.recur_weight + base;
    const double* Ff = p.next_weight + base;
    double* dense_recur = scratch.dense_recur + base;
    double* dense_next = scratch.dense_next + base;
    const double* a = scratch.alpha[t];
    const double* b = scratch.beta[t + 1];
#pragma GCC unroll 16
    for (int q = 0; q < kPairs; ++q) {
      const int j = 2 * q;
      const __m128d alpha_j = _mm_loadu_pd(a + j);
      const __m128d forward = _mm_div_pd(
          _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(Ff + j), alpha_j), _mm_loadu_pd(b + j + 1)), divisor);
      const __m128d loop = _mm_div_pd(
          _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(Rr + j), alpha_j), _mm_loadu_pd(b + j)), divisor);
      numer_recur[q] = _mm_add_pd(numer_recur[q], loop);
      numer_next[q] = _mm_add_pd(numer_next[q], forward);
      denom[q] = _mm_add_pd(denom[q], _mm_add_pd(loop, forward));
      _mm_storeu_pd(dense_recur + j, _mm_add_pd(_mm_loadu_pd(dense_recur + j), loop));
      _mm_storeu_pd(dense_next + j, _mm_add_pd(_mm_loadu_pd(dense_next + j), forward));
    }
    if constexpr (N % 2 == 0) {
      // State N - 2 has a forward step, state N - 1 only its self-loop.
      constexpr int j = N - 2;
      const double forward = Ff[j] * a[j] * b[j + 1] / end;
      const __m128d loop = _mm_div_pd(
          _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(Rr + j), _mm_loadu_pd(a + j)), _mm_loadu_pd(b + j)),
          divisor);
      alignas(16) double loops[2];
      _mm_store_pd(loops, loop);
      rest_recur[0] += loops[0];
      rest_next += forward;
      rest_denom[0] += loops[0] + forward;
      rest_recur[1] += loops[1];
      rest_denom[1] += loops[1];
      dense_recur[j] += loops[0];
      dense_next[j] += forward;
      dense_recur[j + 1] += loops[1];
    } else {
      constexpr int j = N - 1;
      const double loop = Rr[j] * a[j] * b[j] / end;
      rest_recur[0] += loop;
      rest_denom[0] += loop;
      dense_recur[j] += loop;
    }
  }
  counts.symbol_count = list.count;
#pragma GCC unroll 16
  for (int q = 0; q < kPairs; ++q) {
    _mm_storeu_pd(counts.numer_recur + 2 * q, numer_recur[q]);
    _mm_storeu_pd(counts.numer_next + 2 * q, numer_next[q]);
    _mm_storeu_pd(counts.denom + 2 * q, denom[q]);
  }
  if constexpr (N % 2 == 0) {
    counts.numer_recur[N - 2] = rest_recur[0];
    counts.numer_next[N - 2] = rest_next;
    counts.denom[N - 2] = rest_denom[0];
    counts.numer_recur[N - 1] = rest_recur[1];
    counts.denom[N - 1] = rest_denom[1];
  } else {
    counts.numer_recur[N - 1] = rest_recur[0];
    counts.denom[N - 1] = rest_denom[0];
  }
  counts.numer_next[N - 1] = 0;
}

using forward_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*,
                                string_scratch&, const std::int16_t*, int, int);
using backward_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*, int,
                                 string_scratch&, const std::int16_t*, int, int, int);
using forward_quad_kernel = void (*)(const pass_tables&, string_scratch* const*,
                                     const std::int16_t* const*, int);
using backward_quad_kernel = void (*)(const pass_tables&, string_scratch* const*,
                                      const std::int16_t* const*, const int*, int);

using gather_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*, int,
                               string_counts&);

template <int... Ns>
struct kernel_table {
  static constexpr forward_kernel forwards[] = {nullptr, &forward<Ns>...};
  static constexpr backward_kernel backwards[] = {nullptr, &backward<Ns>...};
  static constexpr gather_kernel gathers[] = {nullptr, &gather<Ns>...};
  static constexpr forward_quad_kernel forward_quads[] = {nullptr, &forward_quad<Ns>...};
  static constexpr backward_quad_kernel backward_quads[] = {nullptr, &backward_quad<Ns>...};
};
using kernels = kernel_table<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>;

// The kernels for N states, or null when N has none.
inline forward_kernel forward_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::forwards[N] : nullptr;
}
inline backward_kernel backward_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::backwards[N] : nullptr;
}
inline forward_quad_kernel forward_quad_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::forward_quads[N] : nullptr;
}
inline backward_quad_kernel backward_quad_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::backward_quads[N] : nullptr;
}
inline gather_kernel gather_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::gathers[N] : nullptr;
}

}  // namespace lanes

#endif
