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
#include <cstring>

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

// The fields r, log_hi and log_lo of the entries `index`. An entry is 32
// bytes, so four lanes load one entry each and transpose them: cheaper
// than a gather per field.
template <int W>
[[gnu::always_inline]] inline void entries(log_u<W> index, log_d<W>& r, log_d<W>& log_hi,
                                           log_d<W>& log_lo) {
  if constexpr (W == 1) {
    const log_table_entry& e = kLogTable[index];
    r = e.r;
    log_hi = e.log_hi;
    log_lo = e.log_lo;
#if defined(__AVX2__)
  } else if constexpr (W == 4) {
    std::uint64_t at[W];
    std::memcpy(at, &index, sizeof at);
    __m256d rows[W];
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) rows[k] = _mm256_load_pd(&kLogTable[at[k]].r);
    __m256d part[3][W / 4];
#pragma GCC unroll 2
    for (int g = 0; g < W / 4; ++g) {
      const __m256d* q = rows + 4 * g;
      const __m256d ab_even = _mm256_unpacklo_pd(q[0], q[1]);  // a0 b0 a2 b2
      const __m256d ab_odd = _mm256_unpackhi_pd(q[0], q[1]);   // a1 b1 a3 b3
      const __m256d cd_even = _mm256_unpacklo_pd(q[2], q[3]);
      const __m256d cd_odd = _mm256_unpackhi_pd(q[2], q[3]);
      part[0][g] = _mm256_permute2f128_pd(ab_even, cd_even, 0x20);
      part[1][g] = _mm256_permute2f128_pd(ab_odd, cd_odd, 0x20);
      part[2][g] = _mm256_permute2f128_pd(ab_even, cd_even, 0x31);
    }
    std::memcpy(&r, part[0], sizeof r);
    std::memcpy(&log_hi, part[1], sizeof log_hi);
    std::memcpy(&log_lo, part[2], sizeof log_lo);
#endif
#if defined(__AVX512F__)
  } else if constexpr (W == 8) {
    // Eight lanes gather each field.
    const __m512i at = reinterpret_cast<__m512i>(index << 2);
    const double* base = &kLogTable[0].r;
    r = reinterpret_cast<log_d<8>>(
        _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, at, base, 8));
    log_hi = reinterpret_cast<log_d<8>>(
        _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, at, base + 1, 8));
    log_lo = reinterpret_cast<log_d<8>>(
        _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xff, at, base + 2, 8));
#endif
  } else {
    // Field by field: two lanes keep their registers for the arithmetic.
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) r[k] = kLogTable[index[k]].r;
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) log_hi[k] = kLogTable[index[k]].log_hi;
#pragma GCC unroll 8
    for (int k = 0; k < W; ++k) log_lo[k] = kLogTable[index[k]].log_lo;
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
  D r, L_hi, L_lo;
  entries<W>(index, r, L_hi, L_lo);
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
  const D zz = z * z;
  const D z3 = zz * z;
  // q = 1/3 - z/4 + z^2/5 - ... - z^7/10. Estrin's scheme (pairs of terms,
  // then pairs of pairs) makes the chain of dependent steps three
  // multiply-adds long instead of Horner's seven, which the wide and the
  // scalar forms gain by; two lanes without the fused form run out of
  // registers with it and keep Horner's rule. Either way the error stays
  // within a few units of q's last place, well inside the 2^-50 |z^3| of
  // the bound, so the rounded results are the same.
  constexpr double c[8] = {
      -0x1.999999999999ap-4, 0x1.c71c71c71c71cp-4, -0.125, 0x1.2492492492492p-3,
      -0x1.5555555555555p-3, 0x1.999999999999ap-3, -0.25,  0x1.5555555555555p-2};
  D q;
  if constexpr (W == 2 && !Fma) {
    q = D{} + c[0];
#pragma GCC unroll 8
    for (int k = 1; k < 8; ++k) q = mul_add<W, Fma>(q, z, D{} + c[k]);
  } else {
    const D z4 = zz * zz;
    const D e3 = mul_add<W, Fma>(D{} + c[0], z, D{} + c[1]);
    const D e2 = mul_add<W, Fma>(D{} + c[2], z, D{} + c[3]);
    const D e1 = mul_add<W, Fma>(D{} + c[4], z, D{} + c[5]);
    const D e0 = mul_add<W, Fma>(D{} + c[6], z, D{} + c[7]);
    q = mul_add<W, Fma>(z4, mul_add<W, Fma>(zz, e3, e2), mul_add<W, Fma>(zz, e1, e0));
  }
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
