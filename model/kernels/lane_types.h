// The registers of doubles that the kernels are written over: one double,
// an SSE2 pair or an AVX2 quad. Arithmetic on a register is the operator of
// the element type lane by lane (vector operators of the compiler), so a
// kernel performs exactly the scalar operations of each lane; these types
// only add the loads, stores and lane moves that the layouts need.
//
// Each instruction-set file of the kernels includes this header and
// compiles its own copy: everything here has internal linkage, so no code
// built for one instruction set can stand in for another's.
#pragma once

#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__AVX2__)
#include <immintrin.h>
#endif

namespace {

// One lane: the layouts reduce to the scalar loops.
struct portable_lanes {
  using reg = double;
  static constexpr int width = 1;

  [[gnu::always_inline]] static reg zero() { return 0.0; }
  [[gnu::always_inline]] static reg broadcast(double x) { return x; }
  template <int count>
  [[gnu::always_inline]] static reg load(const double* p) {
    static_assert(count == 1);
    return *p;
  }
  template <int count>
  [[gnu::always_inline]] static void store(double* p, reg v) {
    static_assert(count == 1);
    *p = v;
  }
  // Lane g from p[g][i].
  [[gnu::always_inline]] static reg gather(const double* const* p, std::size_t i) {
    return p[0][i];
  }
  [[gnu::always_inline]] static void scatter(double* const* p, std::size_t i, reg v) {
    p[0][i] = v;
  }
  // The last lane of `before`, then the lanes of x but its last.
  [[gnu::always_inline]] static reg shift_up(reg before, reg /*x*/) { return before; }
  // The lanes of x but its first, then the first lane of `after`.
  [[gnu::always_inline]] static reg shift_down(reg /*x*/, reg after) { return after; }
  // x with lane `lane` taken from y.
  template <int lane>
  [[gnu::always_inline]] static reg take(reg /*x*/, reg y) {
    return y;
  }
  // c + x[0] + ... + x[count - 1], one lane at a time.
  template <int count>
  [[gnu::always_inline]] static double add_lanes(double c, reg x) {
    return c + x;
  }
};

#if defined(__SSE2__)
struct sse2_lanes {
  using reg = __m128d;
  static constexpr int width = 2;

  [[gnu::always_inline]] static reg zero() { return _mm_setzero_pd(); }
  [[gnu::always_inline]] static reg broadcast(double x) { return _mm_set1_pd(x); }
  // The first `count` elements at p; the other lane zero.
  template <int count>
  [[gnu::always_inline]] static reg load(const double* p) {
    static_assert(count == 1 || count == 2);
    if constexpr (count == 2) return _mm_loadu_pd(p);
    return _mm_load_sd(p);
  }
  template <int count>
  [[gnu::always_inline]] static void store(double* p, reg v) {
    static_assert(count == 1 || count == 2);
    if constexpr (count == 2) {
      _mm_storeu_pd(p, v);
    } else {
      _mm_store_sd(p, v);
    }
  }
  [[gnu::always_inline]] static reg gather(const double* const* p, std::size_t i) {
    return _mm_set_pd(p[1][i], p[0][i]);
  }
  [[gnu::always_inline]] static void scatter(double* const* p, std::size_t i, reg v) {
    _mm_storel_pd(p[0] + i, v);
    _mm_storeh_pd(p[1] + i, v);
  }
  [[gnu::always_inline]] static reg shift_up(reg before, reg x) {
    return _mm_shuffle_pd(before, x, 1);
  }
  [[gnu::always_inline]] static reg shift_down(reg x, reg after) {
    return _mm_shuffle_pd(x, after, 1);
  }
  template <int lane>
  [[gnu::always_inline]] static reg take(reg x, reg y) {
    static_assert(lane == 0 || lane == 1);
    if constexpr (lane == 0) return _mm_move_sd(x, y);
    return _mm_shuffle_pd(x, y, 2);
  }
  template <int count>
  [[gnu::always_inline]] static double add_lanes(double c, reg x) {
    c = c + _mm_cvtsd_f64(x);
    if constexpr (count == 2) c = c + _mm_cvtsd_f64(_mm_unpackhi_pd(x, x));
    return c;
  }
};
#endif

#if defined(__AVX2__)
struct avx2_lanes {
  using reg = __m256d;
  static constexpr int width = 4;

  [[gnu::always_inline]] static reg zero() { return _mm256_setzero_pd(); }
  [[gnu::always_inline]] static reg broadcast(double x) { return _mm256_set1_pd(x); }
  template <int count>
  [[gnu::always_inline]] static reg load(const double* p) {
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
  [[gnu::always_inline]] static void store(double* p, reg v) {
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
  [[gnu::always_inline]] static reg gather(const double* const* p, std::size_t i) {
    return _mm256_set_pd(p[3][i], p[2][i], p[1][i], p[0][i]);
  }
  [[gnu::always_inline]] static void scatter(double* const* p, std::size_t i, reg v) {
    const __m128d low = _mm256_castpd256_pd128(v);
    const __m128d high = _mm256_extractf128_pd(v, 1);
    _mm_storel_pd(p[0] + i, low);
    _mm_storeh_pd(p[1] + i, low);
    _mm_storel_pd(p[2] + i, high);
    _mm_storeh_pd(p[3] + i, high);
  }
  [[gnu::always_inline]] static reg shift_up(reg before, reg x) {
    const reg rotated = _mm256_permute4x64_pd(x, _MM_SHUFFLE(2, 1, 0, 3));
    const reg last = _mm256_permute4x64_pd(before, _MM_SHUFFLE(2, 1, 0, 3));
    return _mm256_blend_pd(rotated, last, 1);
  }
  [[gnu::always_inline]] static reg shift_down(reg x, reg after) {
    const reg rotated = _mm256_permute4x64_pd(x, _MM_SHUFFLE(0, 3, 2, 1));
    const reg first = _mm256_permute4x64_pd(after, _MM_SHUFFLE(0, 3, 2, 1));
    return _mm256_blend_pd(rotated, first, 8);
  }
  template <int lane>
  [[gnu::always_inline]] static reg take(reg x, reg y) {
    static_assert(lane >= 0 && lane < 4);
    return _mm256_blend_pd(x, y, 1 << lane);
  }
  template <int count>
  [[gnu::always_inline]] static double add_lanes(double c, reg x) {
    const __m128d low = _mm256_castpd256_pd128(x);
    c = c + _mm_cvtsd_f64(low);
    if constexpr (count >= 2) c = c + _mm_cvtsd_f64(_mm_unpackhi_pd(low, low));
    if constexpr (count >= 3) {
      const __m128d high = _mm256_extractf128_pd(x, 1);
      c = c + _mm_cvtsd_f64(high);
      if constexpr (count == 4) c = c + _mm_cvtsd_f64(_mm_unpackhi_pd(high, high));
    }
    return c;
  }
};
#endif

}  // namespace
