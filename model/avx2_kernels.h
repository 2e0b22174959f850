// The posterior gather of one string with four posteriors to an AVX2
// register, chosen at run time on processors that have AVX2. Each lane
// performs the scalar operations of its posterior in the same order, so the
// counts are the same doubles as on any other path; the default build still
// runs on every x86-64 processor.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

#include <atomic>
#include <cstdint>

#include "pass_tables.h"
#include "string_work.h"

namespace wide {

// values[j] = (weight[j] * a[j]) * b[j + shift] / end for j in [0, count).
template <int count, int shift>
[[gnu::target("avx2"), gnu::always_inline]] inline void posteriors(const double* weight,
                                                                   const double* a, const double* b,
                                                                   double end, double* values) {
  int j = 0;
  const __m256d divisor4 = _mm256_set1_pd(end);
#pragma GCC unroll 16
  for (; j + 4 <= count; j += 4) {
    const __m256d product =
        _mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(weight + j), _mm256_loadu_pd(a + j)),
                      _mm256_loadu_pd(b + j + shift));
    _mm256_store_pd(values + j, _mm256_div_pd(product, divisor4));
  }
  if constexpr (count % 4 >= 2) {
    const __m128d divisor2 = _mm_set1_pd(end);
    const __m128d product = _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(weight + j), _mm_loadu_pd(a + j)),
                                       _mm_loadu_pd(b + j + shift));
    _mm_store_pd(values + j, _mm_div_pd(product, divisor2));
    j += 2;
  }
  if constexpr (count % 2 == 1) values[j] = weight[j] * a[j] * b[j + shift] / end;
}

// total[j] += add[j] for j in [0, count).
template <int count>
[[gnu::target("avx2"), gnu::always_inline]] inline void add_to(double* total, const double* add) {
  int j = 0;
#pragma GCC unroll 16
  for (; j + 4 <= count; j += 4) {
    _mm256_storeu_pd(total + j, _mm256_add_pd(_mm256_loadu_pd(total + j), _mm256_load_pd(add + j)));
  }
#pragma GCC unroll 4
  for (; j < count; ++j) total[j] += add[j];
}

template <int N>
[[gnu::target("avx2")]] void gather(const pass_tables& p, string_scratch& scratch,
                                    const std::int16_t* string, int T, string_counts& counts) {
  alignas(32) double numer_recur[N + 4] = {}, numer_next[N + 4] = {}, denom[N + 4] = {};
  const double end = counts.end;
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    note_symbol(scratch, counts, o);
    const std::size_t base = static_cast<std::size_t>(o) * N;
    const double* a = scratch.alpha[t];
    const double* b = scratch.beta[t + 1];
    alignas(32) double loop[N + 4], forward[N + 4], both[N + 4];
    posteriors<N, 0>(p.recur_weight + base, a, b, end, loop);
    posteriors<N - 1, 1>(p.next_weight + base, a, b, end, forward);
    // The last state has only its self-loop.
#pragma GCC unroll 16
    for (int j = 0; j < N - 1; ++j) both[j] = loop[j] + forward[j];
    both[N - 1] = loop[N - 1];
    add_to<N>(numer_recur, loop);
    add_to<N - 1>(numer_next, forward);
    add_to<N>(denom, both);
    add_to<N>(scratch.dense_recur + base, loop);
    add_to<N - 1>(scratch.dense_next + base, forward);
  }
  for (int j = 0; j < N; ++j) {
    counts.numer_recur[j] = numer_recur[j];
    counts.numer_next[j] = j < N - 1 ? numer_next[j] : 0;
    counts.denom[j] = denom[j];
  }
}

using gather_kernel = void (*)(const pass_tables&, string_scratch&, const std::int16_t*, int,
                               string_counts&);

template <int... Ns>
struct kernel_table {
  static constexpr gather_kernel gathers[] = {nullptr, &gather<Ns>...};
};
using kernels = kernel_table<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12>;

// Whether the AVX2 kernels may be chosen; tests switch them off to check
// the other path on the same processor.
inline std::atomic<bool>& allowed() {
  static std::atomic<bool> allow{true};
  return allow;
}

inline bool available() {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 && allowed().load(std::memory_order_relaxed);
}

// The AVX2 gather for N states, or null when N has none or the processor
// lacks AVX2.
inline gather_kernel gather_for(int N) {
  return available() && N >= 1 && N <= 12 ? kernels::gathers[N] : nullptr;
}

}  // namespace wide

#endif
