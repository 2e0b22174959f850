// A row of N doubles held in AVX2 registers, four states to a register,
// and the lane moves that the recurrences need. Loads and stores touch
// exactly N elements, so rows keep their stride of N in memory; the unused
// lanes of the last register are zero after a load. These helpers only
// move values: every arithmetic operation stays in the kernels, lane by
// lane the scalar operation of its state.
#pragma once

#if defined(__x86_64__)

#include <immintrin.h>

namespace wide {

template <int N>
constexpr int registers = (N + 3) / 4;

template <int N>
struct row {
  __m256d v[registers<N>];
};

// The first `count` elements at p (1 <= count <= 4); the other lanes zero.
template <int count>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256d load_part(const double* p) {
  static_assert(count >= 1 && count <= 4);
  if constexpr (count == 4) {
    return _mm256_loadu_pd(p);
  } else if constexpr (count == 3) {
    return _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(p)), _mm_load_sd(p + 2), 1);
  } else if constexpr (count == 2) {
    return _mm256_insertf128_pd(_mm256_setzero_pd(), _mm_loadu_pd(p), 0);
  } else {
    return _mm256_insertf128_pd(_mm256_setzero_pd(), _mm_load_sd(p), 0);
  }
}

template <int count>
[[gnu::target("avx2"), gnu::always_inline]] inline void store_part(double* p, __m256d v) {
  static_assert(count >= 1 && count <= 4);
  if constexpr (count == 4) {
    _mm256_storeu_pd(p, v);
  } else {
    const __m128d low = _mm256_castpd256_pd128(v);
    if constexpr (count == 1) _mm_store_sd(p, low);
    if constexpr (count >= 2) _mm_storeu_pd(p, low);
    if constexpr (count == 3) _mm_store_sd(p + 2, _mm256_extractf128_pd(v, 1));
  }
}

// Elements 0 .. count - 1 of p into the lanes of a row of N; the rest zero.
template <int N, int count = N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> load_row(const double* p) {
  static_assert(count >= 1 && count <= N);
  row<N> r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k) r.v[k] = _mm256_setzero_pd();
#pragma GCC unroll 4
  for (int k = 0; k < count / 4; ++k) r.v[k] = _mm256_loadu_pd(p + 4 * k);
  if constexpr (count % 4 != 0) r.v[count / 4] = load_part<count % 4>(p + 4 * (count / 4));
  return r;
}

template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline void store_row(double* p, const row<N>& r) {
#pragma GCC unroll 4
  for (int k = 0; k < N / 4; ++k) _mm256_storeu_pd(p + 4 * k, r.v[k]);
  if constexpr (N % 4 != 0) store_part<N % 4>(p + 4 * (N / 4), r.v[N / 4]);
}

// Lane i of the result holds lane i - 1 of x; lane 0 is left undefined.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> shift_up(const row<N>& x) {
  row<N> rotated, r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k) {
    rotated.v[k] = _mm256_permute4x64_pd(x.v[k], _MM_SHUFFLE(2, 1, 0, 3));
  }
  r.v[0] = rotated.v[0];
#pragma GCC unroll 4
  for (int k = 1; k < registers<N>; ++k)
    r.v[k] = _mm256_blend_pd(rotated.v[k], rotated.v[k - 1], 1);
  return r;
}

// Lane i of the result holds lane i + 1 of x; lane N - 1 is left undefined.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline row<N> shift_down(const row<N>& x) {
  row<N> rotated, r;
#pragma GCC unroll 4
  for (int k = 0; k < registers<N>; ++k) {
    rotated.v[k] = _mm256_permute4x64_pd(x.v[k], _MM_SHUFFLE(0, 3, 2, 1));
  }
#pragma GCC unroll 4
  for (int k = 0; k + 1 < registers<N>; ++k) {
    r.v[k] = _mm256_blend_pd(rotated.v[k], rotated.v[k + 1], 8);
  }
  r.v[registers<N> - 1] = rotated.v[registers<N> - 1];
  return r;
}

// x with lane `state` (0 <= state < N) taken from y.
template <int N, int state>
[[gnu::target("avx2"), gnu::always_inline]] inline void take_lane(row<N>& x, const row<N>& y) {
  static_assert(state >= 0 && state < N);
  x.v[state / 4] = _mm256_blend_pd(x.v[state / 4], y.v[state / 4], 1 << (state % 4));
}

// x with lane `state` set to +0.
template <int N, int state>
[[gnu::target("avx2"), gnu::always_inline]] inline void clear_lane(row<N>& x) {
  static_assert(state >= 0 && state < N);
  x.v[state / 4] = _mm256_blend_pd(x.v[state / 4], _mm256_setzero_pd(), 1 << (state % 4));
}

// c + x[first] + x[first + 1] + ... + x[first + count - 1], added one lane
// at a time in that order (lanes of the register v, first + count <= 4).
template <int count>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128d add_lanes(__m128d c, __m256d v) {
  const __m128d low = _mm256_castpd256_pd128(v);
  c = _mm_add_sd(c, low);
  if constexpr (count >= 2) c = _mm_add_sd(c, _mm_unpackhi_pd(low, low));
  if constexpr (count >= 3) {
    const __m128d high = _mm256_extractf128_pd(v, 1);
    c = _mm_add_sd(c, high);
    if constexpr (count >= 4) c = _mm_add_sd(c, _mm_unpackhi_pd(high, high));
  }
  return c;
}

// ((0 + x[0]) + x[1]) + ... + x[N - 1], in the low lane.
template <int N>
[[gnu::target("avx2"), gnu::always_inline]] inline __m128d sum_in_order(const row<N>& x) {
  __m128d c = _mm_setzero_pd();
#pragma GCC unroll 4
  for (int k = 0; k < N / 4; ++k) c = add_lanes<4>(c, x.v[k]);
  if constexpr (N % 4 != 0) c = add_lanes<N % 4>(c, x.v[N / 4]);
  return c;
}

}  // namespace wide

#endif
