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

// Joint forward steps t = 0 .. steps-1 of both strings; row 0 of both
// alpha matrices is already set.
template <int N>
void forward(const pass_tables& p, string_scratch& a, const std::int16_t* string_a,
             string_scratch& b, const std::int16_t* string_b, int steps) {
  alignas(16) double recur[2 * N], next[2 * N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    recur[2 * i] = recur[2 * i + 1] = p.recur_trans[i];
    next[2 * i] = next[2 * i + 1] = p.next_trans[i];
  }
  __m128d now[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) now[i] = pair(a.alpha[0][i], b.alpha[0][i]);
  for (int t = 0; t < steps; ++t) {
    const double* RA = p.recur_out + static_cast<std::size_t>(string_a[t]) * N;
    const double* RB = p.recur_out + static_cast<std::size_t>(string_b[t]) * N;
    const double* FA = p.next_out + static_cast<std::size_t>(string_a[t]) * N;
    const double* FB = p.next_out + static_cast<std::size_t>(string_b[t]) * N;
    __m128d sum[N];
    sum[0] = _mm_mul_pd(pair(RA[0], RB[0]), _mm_mul_pd(_mm_load_pd(recur), now[0]));
#pragma GCC unroll 16
    for (int i = 1; i < N; ++i) {
      const __m128d stay =
          _mm_mul_pd(pair(RA[i], RB[i]), _mm_mul_pd(_mm_load_pd(recur + 2 * i), now[i]));
      const __m128d move = _mm_mul_pd(pair(FA[i - 1], FB[i - 1]),
                                      _mm_mul_pd(_mm_load_pd(next + 2 * (i - 1)), now[i - 1]));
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
}

// Joint backward steps k = 0 .. steps-1, string a at t = end_a - 1 - k and
// string b at t = end_b - 1 - k; rows end_a and end_b are already set.
template <int N>
void backward(const pass_tables& p, string_scratch& a, const std::int16_t* string_a, int end_a,
              string_scratch& b, const std::int16_t* string_b, int end_b, int steps) {
  alignas(16) double recur[2 * N], next[2 * N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) {
    recur[2 * i] = recur[2 * i + 1] = p.recur_trans[i];
    next[2 * i] = next[2 * i + 1] = p.next_trans[i];
  }
  __m128d later[N];
#pragma GCC unroll 16
  for (int i = 0; i < N; ++i) later[i] = pair(a.beta[end_a][i], b.beta[end_b][i]);
  for (int k = 0; k < steps; ++k) {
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
          _mm_mul_pd(pair(RA[i], RB[i]), _mm_mul_pd(_mm_load_pd(recur + 2 * i), later[i]));
      const __m128d move =
          _mm_mul_pd(pair(FA[i], FB[i]), _mm_mul_pd(_mm_load_pd(next + 2 * i), later[i + 1]));
      sum[i] = _mm_add_pd(stay, move);
    }
    sum[N - 1] = _mm_mul_pd(pair(RA[N - 1], RB[N - 1]),
                            _mm_mul_pd(_mm_load_pd(recur + 2 * (N - 1)), later[N - 1]));
    const __m128d c = pair(a.scales[ta], b.scales[tb]);
    double* row_a = a.beta[ta];
    double* row_b = b.beta[tb];
#pragma GCC unroll 16
    for (int i = 0; i < N; ++i) {
      later[i] = _mm_div_pd(sum[i], c);
      store_pair(row_a + i, row_b + i, later[i]);
    }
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
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    // Without a branch: the symbol is listed when it is new.
    counts.symbols[counts.symbol_count] = o;
    counts.symbol_count += scratch.seen[o] ^ 1;
    scratch.seen[o] = 1;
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
                                string_scratch&, const std::int16_t*, int);
using backward_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*, int,
                                 string_scratch&, const std::int16_t*, int, int);

using gather_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*, int,
                               string_counts&);

template <int... Ns>
struct kernel_table {
  static constexpr forward_kernel forwards[] = {nullptr, &forward<Ns>...};
  static constexpr backward_kernel backwards[] = {nullptr, &backward<Ns>...};
  static constexpr gather_kernel gathers[] = {nullptr, &gather<Ns>...};
};
using kernels = kernel_table<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>;

// The kernels for N states, or null when N has none.
inline forward_kernel forward_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::forwards[N] : nullptr;
}
inline backward_kernel backward_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::backwards[N] : nullptr;
}
inline gather_kernel gather_for(int N) {
  return N >= 1 && N <= kMaxStates ? kernels::gathers[N] : nullptr;
}

}  // namespace lanes

#endif
