// The scorer's forward kernels for AVX-512. This file alone is compiled for
// AVX-512; the program calls in here only where the processor has it.
#include "scoring_kernels.h"

#if defined(__AVX512F__)
#include <immintrin.h>

#include <cstddef>

namespace {

using reg = __m512d;

// ((0 + x[0]) + x[1]) + ... + x[N - 1], as the reference adds a row.
template <int N>
[[gnu::always_inline]] inline double sum_in_order(reg x) {
  alignas(64) double lane[8];
  _mm512_store_pd(lane, x);
  double c = 0;
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) c = c + lane[i];
  return c;
}

// Lanes i >= 1 of the result hold lane i - 1 of x, lane 0 is zero.
[[gnu::always_inline]] inline reg shift_up(reg x) {
  const __m512i bits = _mm512_castpd_si512(x);
  return _mm512_castsi512_pd(_mm512_maskz_alignr_epi64(0xff, bits, _mm512_setzero_si512(), 7));
}

// One string alone, its row of states across the lanes: `now` holds row t
// and becomes row t + 1; next[i] = R_i * (r_i * now[i]) + F_{i-1} *
// (f_{i-1} * now[i - 1]), the first state without a predecessor, each
// divided by their sum in order.
template <int N>
void string_steps(const pass_tables& p, double* row, const std::int16_t* string, double* scales,
                  int stride, int begin, int end) {
  constexpr __mmask8 lanes = static_cast<__mmask8>((1u << N) - 1);
  constexpr __mmask8 moved = static_cast<__mmask8>(lanes & 0xfe);
  const reg r = _mm512_maskz_loadu_pd(lanes, p.recur_trans);
  const reg f = _mm512_maskz_loadu_pd(lanes, p.next_trans);
  reg now = _mm512_maskz_loadu_pd(lanes, row);
  for (int t = begin; t < end; ++t) {
    const std::size_t base = static_cast<std::size_t>(string[t]) * N;
    const reg stay =
        _mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, p.recur_out + base), _mm512_mul_pd(r, now));
    const reg move =
        _mm512_mul_pd(_mm512_maskz_loadu_pd(lanes, p.next_out + base), _mm512_mul_pd(f, now));
    const reg sum = _mm512_mask_add_pd(stay, moved, stay, shift_up(move));
    const double c = sum_in_order<N>(sum);
    now = _mm512_div_pd(sum, _mm512_set1_pd(c));
    scales[static_cast<std::size_t>(t + 1) * stride] = c;
  }
  _mm512_mask_storeu_pd(row, lanes, now);
}

// The 8 x 8 transpose: out[i] lane g = in[g] lane i.
[[gnu::always_inline]] inline void transpose(const reg* in, reg* out) {
  reg t[8], u[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    t[2 * k] = _mm512_maskz_unpacklo_pd(0xff, in[2 * k], in[2 * k + 1]);      // lanes 0 2 4 6
    t[2 * k + 1] = _mm512_maskz_unpackhi_pd(0xff, in[2 * k], in[2 * k + 1]);  // lanes 1 3 5 7
  }
  // u[0]: lanes 0, 4 of rows 0..3; u[1]: 2, 6; u[2]: 1, 5; u[3]: 3, 7; then rows 4..7.
#pragma GCC unroll 2
  for (int h = 0; h < 2; ++h) {
    u[4 * h] = _mm512_maskz_shuffle_f64x2(0xff, t[4 * h], t[4 * h + 2], 0x88);
    u[4 * h + 1] = _mm512_maskz_shuffle_f64x2(0xff, t[4 * h], t[4 * h + 2], 0xdd);
    u[4 * h + 2] = _mm512_maskz_shuffle_f64x2(0xff, t[4 * h + 1], t[4 * h + 3], 0x88);
    u[4 * h + 3] = _mm512_maskz_shuffle_f64x2(0xff, t[4 * h + 1], t[4 * h + 3], 0xdd);
  }
  constexpr int low[4] = {0, 2, 1, 3};  // the lane of u[k] and u[k + 4] that comes first
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    out[low[k]] = _mm512_maskz_shuffle_f64x2(0xff, u[k], u[k + 4], 0x88);
    out[low[k] + 4] = _mm512_maskz_shuffle_f64x2(0xff, u[k], u[k + 4], 0xdd);
  }
}

// The table entries of state i for the lanes' symbols: out[i] lane g =
// table[symbol_g * N + i].
template <int N>
[[gnu::always_inline]] inline void entries(const double* table, const std::size_t* base, reg* out) {
  constexpr __mmask8 lanes = static_cast<__mmask8>((1u << N) - 1);
  reg in[8];
#pragma GCC unroll 8
  for (int g = 0; g < 8; ++g) in[g] = _mm512_maskz_loadu_pd(lanes, table + base[g]);
  transpose(in, out);
}

// A group, one string to a lane, in kWideGroup / 8 sets of 8 strings whose
// steps interleave: a[q][i] holds state i of set q's strings. Each lane
// computes its string's values as string_steps does, the sum of a row in
// order being one addition per state across the lanes.
template <int N>
void group_steps(const pass_tables& p, wide_rows& rows, const std::int16_t* const* strings,
                 double* scales, int begin, int end) {
  constexpr int P = kWideGroup / 8;
  static_assert(kWideGroup % 8 == 0 && kWideStates == 8);
  reg a[P][8], r[N], f[N];
  alignas(64) double lane[P][8][8];
  for (int g = 0; g < kWideGroup; ++g) {
    for (int i = 0; i < 8; ++i) lane[g / 8][i][g % 8] = i < N ? rows[g][i] : 0.0;
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
    r[i] = _mm512_set1_pd(p.recur_trans[i]);
    f[i] = _mm512_set1_pd(p.next_trans[i]);
#pragma GCC unroll 4
    for (int q = 0; q < P; ++q) a[q][i] = _mm512_load_pd(lane[q][i]);
  }
  for (int t = begin; t < end; ++t) {
#pragma GCC unroll 4
    for (int q = 0; q < P; ++q) {
      std::size_t base[8];
#pragma GCC unroll 8
      for (int g = 0; g < 8; ++g) base[g] = static_cast<std::size_t>(strings[8 * q + g][t]) * N;
      reg R[8], F[8];
      entries<N>(p.recur_out, base, R);
      entries<N>(p.next_out, base, F);
      reg sum[N];
      sum[0] = _mm512_mul_pd(R[0], _mm512_mul_pd(r[0], a[q][0]));
#pragma GCC unroll 8
      for (int i = 1; i < N; ++i) {
        sum[i] = _mm512_add_pd(_mm512_mul_pd(R[i], _mm512_mul_pd(r[i], a[q][i])),
                               _mm512_mul_pd(F[i - 1], _mm512_mul_pd(f[i - 1], a[q][i - 1])));
      }
      reg c = _mm512_setzero_pd();
#pragma GCC unroll 8
      for (int i = 0; i < N; ++i) c = _mm512_add_pd(c, sum[i]);
#pragma GCC unroll 8
      for (int i = 0; i < N; ++i) a[q][i] = _mm512_div_pd(sum[i], c);
      _mm512_storeu_pd(scales + static_cast<std::size_t>(t + 1) * kWideGroup + 8 * q, c);
    }
  }
#pragma GCC unroll 8
  for (int i = 0; i < N; ++i) {
#pragma GCC unroll 4
    for (int q = 0; q < P; ++q) _mm512_store_pd(lane[q][i], a[q][i]);
  }
  for (int g = 0; g < kWideGroup; ++g) {
    for (int i = 0; i < N; ++i) rows[g][i] = lane[g / 8][i][g % 8];
  }
}

template <int N>
wide_kernels kernels_of() {
  return {group_steps<N>, string_steps<N>};
}

}  // namespace

wide_kernels wide_scoring_kernels(int N) {
  switch (N) {
    case 1:
      return kernels_of<1>();
    case 2:
      return kernels_of<2>();
    case 3:
      return kernels_of<3>();
    case 4:
      return kernels_of<4>();
    case 5:
      return kernels_of<5>();
    case 6:
      return kernels_of<6>();
    case 7:
      return kernels_of<7>();
    default:
      return kernels_of<8>();
  }
}
#else
wide_kernels wide_scoring_kernels(int) {
  return {nullptr, nullptr};
}
#endif
