// The fast path of trelm_log on W lanes (W = 1: plain doubles), with the
// same operations in every lane, so that each lane's result is the same
// double whatever W and whatever instruction set runs it. Each
// instruction-set file includes this header and compiles its own copy:
// everything here has internal linkage.
//
// For x = 2^e y, y within [sqrt(1/2), sqrt(2)) and r, L = -ln r from the
// table entry of y's leading bits, z = y r - 1 is exact and
//   ln x = e ln 2 + L + ln(1 + z),   |z| < 2^-8,
//   ln(1 + z) = z - z^2/2 + z^3 (1/3 - z/4 + ... - z^7/10) + O(z^11),
// summed as a double-double hi + lo whose error is below
// 2^-50 |z^3| + 2^-75 |hi|. The rounding test: when hi + lo moved by that
// bound either way still rounds to hi, hi is ln x correctly rounded.
#pragma once

#include <bit>
#include <cstdint>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "log_table.h"

namespace {

// Whether this file's instruction set has the fused multiply-add (aarch64
// always; x86-64 with FMA or AVX-512).
#if defined(__FMA__) || defined(__FP_FAST_FMA)
constexpr bool kLogFusedScalar = true;
#else
constexpr bool kLogFusedScalar = false;
#endif

template <int W>
struct log_vectors {
  typedef double D __attribute__((vector_size(8 * W)));
  typedef std::uint64_t U __attribute__((vector_size(8 * W)));
  typedef std::int64_t I __attribute__((vector_size(8 * W)));
};
template <>
struct log_vectors<1> {
  using D = double;
  using U = std::uint64_t;
  using I = std::int64_t;
};

template <int W>
using log_d = typename log_vectors<W>::D;
template <int W>
using log_u = typename log_vectors<W>::U;

// All ones in the lanes where `c` holds, zero elsewhere.
template <int W, class C>
[[gnu::always_inline]] inline log_u<W> lane_mask(C c) {
  if constexpr (W == 1) {
    return log_u<1>{0} - static_cast<log_u<1>>(c);
  } else {
    return reinterpret_cast<log_u<W>>(c);
  }
}

template <int W>
[[gnu::always_inline]] inline log_u<W> bits_of(log_d<W> x) {
  return std::bit_cast<log_u<W>>(x);
}
template <int W>
[[gnu::always_inline]] inline log_d<W> double_of(log_u<W> b) {
  return std::bit_cast<log_d<W>>(b);
}

// Lane k of v, for W >= 1, and v with lane k set to x.
template <int W, class V>
[[gnu::always_inline]] inline auto lane(const V& v, int k) {
  if constexpr (W == 1) {
    static_cast<void>(k);
    return v;
  } else {
    return v[k];
  }
}
template <int W, class V, class X>
[[gnu::always_inline]] inline void set_lane(V& v, int k, X x) {
  if constexpr (W == 1) {
    static_cast<void>(k);
    v = x;
  } else {
    v[k] = x;
  }
}

// The lanes of `a` where m is all ones, of `b` elsewhere.
template <int W>
[[gnu::always_inline]] inline log_d<W> blend(log_u<W> m, log_d<W> a, log_d<W> b) {
  return double_of<W>((bits_of<W>(a) & m) | (bits_of<W>(b) & ~m));
}

// a b + c, rounded once where the instruction set has the fused form
// (Fma), twice elsewhere.
template <int W, bool Fma>
[[gnu::always_inline]] inline log_d<W> mul_add(log_d<W> a, log_d<W> b, log_d<W> c) {
  if constexpr (!Fma) {
    return a * b + c;
#if defined(__FMA__) || defined(__FP_FAST_FMA)
  } else if constexpr (W == 1) {
    return __builtin_fma(a, b, c);
#endif
#if defined(__FMA__)
  } else if constexpr (W == 4) {
    return reinterpret_cast<log_d<4>>(_mm256_fmadd_pd(
        reinterpret_cast<__m256d>(a), reinterpret_cast<__m256d>(b), reinterpret_cast<__m256d>(c)));
#endif
#if defined(__AVX512F__)
  } else if constexpr (W == 8) {
    return reinterpret_cast<log_d<8>>(_mm512_fmadd_pd(
        reinterpret_cast<__m512d>(a), reinterpret_cast<__m512d>(b), reinterpret_cast<__m512d>(c)));
#endif
  } else {
    static_assert(W == 0, "no fused multiply-add for this width here");
    return a;
  }
}

// Whether any lane of m is set.
template <int W>
[[gnu::always_inline]] inline bool any_lane(log_u<W> m) {
  if constexpr (W == 1) {
    return m != 0;
#if defined(__AVX2__)
  } else if constexpr (W == 4) {
    const __m256i v = reinterpret_cast<__m256i>(m);
    return _mm256_testz_si256(v, v) == 0;
#endif
#if defined(__AVX512F__)
  } else if constexpr (W == 8) {
    const __m512i v = reinterpret_cast<__m512i>(m);
    return _mm512_test_epi64_mask(v, v) != 0;
#endif
  } else {
    log_u<W> folded = m;
    for (int k = 1; k < W; ++k) folded[0] |= m[k];
    return folded[0] != 0;
  }
}

// Field `field` (0: r, 1: log_hi, 2: log_lo) of the entries `index`.
template <int W>
[[gnu::always_inline]] inline log_d<W> entry(log_u<W> index, int field) {
  const double* base = &kLogTable[0].r + field;
  if constexpr (W == 1) {
    return base[index * 4];
#if defined(__AVX2__)
  } else if constexpr (W == 4) {
    return reinterpret_cast<log_d<4>>(
        _mm256_i64gather_pd(base, reinterpret_cast<__m256i>(index << 2), 8));
#endif
#if defined(__AVX512F__)
  } else if constexpr (W == 8) {
    return reinterpret_cast<log_d<8>>(_mm512_mask_i64gather_pd(
        _mm512_setzero_pd(), 0xff, reinterpret_cast<__m512i>(index << 2), base, 8));
#endif
  } else {
    log_d<W> v;
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) v[k] = base[index[k] * 4];
    return v;
  }
}

// Whether the lanes of x are outside the normal positive doubles (zero,
// subnormal, negative, infinite, NaN): all ones there.
template <int W>
[[gnu::always_inline]] inline log_u<W> log_outside(log_d<W> x) {
  const log_u<W> b = bits_of<W>(x);
  return lane_mask<W>(b - 0x0010000000000000u >= 0x7fe0000000000000u);
}

// ln x + offset ln 2 in lanes of normal positive doubles x; `sure` receives
// all ones in the lanes whose result passed the rounding test.
template <int W, bool Fma>
[[gnu::always_inline]] inline log_d<W> log_fast(log_d<W> x, std::int64_t offset, log_u<W>& sure) {
  using D = log_d<W>;
  using U = log_u<W>;
  const U b = bits_of<W>(x);
  const U fraction = b & 0x000fffffffffffffu;
  const U index = fraction >> (52 - kLogTableBits);
  const U up = lane_mask<W>(index >= static_cast<std::uint64_t>(kLogUpperFirst)) & 1u;
  // e + 2^52 + 2^51 as the bits of a double, so that subtracting that
  // double's offset gives e exactly.
  const U biased = (b >> 52) + up + static_cast<std::uint64_t>(offset - 1023);
  const D e = double_of<W>(biased + 0x4338000000000000u) - 0x1.8p52;
  const D y = double_of<W>(fraction | ((1023u - up) << 52));
  const D r = entry<W>(index, 0);
  const D L_hi = entry<W>(index, 1);
  const D L_lo = entry<W>(index, 2);
  D z, p, p_lo;
  if constexpr (Fma) {
    // z = y r - 1 exactly (it is a double), and z^2 = p + p_lo.
    z = mul_add<W, true>(y, r, D{} - 1.0);
    p = z * z;
    p_lo = mul_add<W, true>(z, z, -p);
  } else {
    // z = y r - 1 exactly: y_hi r has at most 53 bits, differs from 1 by
    // Sterbenz's rule, y_lo r has at most 18 bits and the sum is a double.
    const D y_hi = double_of<W>(bits_of<W>(y) & ~U{} << 9);
    const D y_lo = y - y_hi;
    z = (y_hi * r - 1.0) + y_lo * r;
    // z^2 = p + p_lo: z_hi of 26 bits squares exactly.
    const D z_hi = double_of<W>(bits_of<W>(z) & ~U{} << 27);
    const D z_lo = z - z_hi;
    p = z_hi * z_hi;
    p_lo = z_lo * (z + z_hi);
  }
  const D half_p = p * 0.5;
  // t = z - p / 2 exactly (|z| > |p / 2|).
  const D t_hi = z - half_p;
  const D t_lo = (z - t_hi) - half_p;
  // s = (e ln2_hi + L_hi) + t_hi exactly; the first sum is exact itself,
  // and it is 0 or at least |t_hi| (the table's condition), so that
  // Dekker's sum of two holds.
  const D a = e * kLogLn2Hi + L_hi;
  const D s_hi = a + t_hi;
  const D s_lo = (a - s_hi) + t_hi;
  const D z3 = (z * z) * z;
  // 1/3 - z/4 + z^2/5 - ... - z^7/10 by Horner's rule.
  constexpr double c[8] = {
      -0x1.999999999999ap-4, 0x1.c71c71c71c71cp-4, -0.125, 0x1.2492492492492p-3,
      -0x1.5555555555555p-3, 0x1.999999999999ap-3, -0.25,  0x1.5555555555555p-2};
  D q = D{} + c[0];
#pragma GCC unroll 8
  for (int k = 1; k < 8; ++k) q = mul_add<W, Fma>(q, z, D{} + c[k]);
  const D lo = ((e * kLogLn2Lo + L_lo) + (s_lo + t_lo)) + (z3 * q - p_lo * 0.5);
  const D hi = s_hi + lo;
  const D rest = lo - (hi - s_hi);
  const U magnitude = ~U{} >> 1;
  const D bound = double_of<W>(bits_of<W>(z3) & magnitude) * 0x1p-50 +
                  double_of<W>(bits_of<W>(hi) & magnitude) * 0x1p-75;
  sure = lane_mask<W>(hi + (rest + bound) == hi + (rest - bound));
  return hi;
}

}  // namespace
