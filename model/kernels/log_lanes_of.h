// trelm_log_many on W lanes, for the instruction-set file that includes it:
// each vector of arguments runs the fast path together; a lane outside the
// normal positive doubles or not sure of its rounding takes trelm_log.
#pragma once

#include <cstddef>
#include <cstring>

#include "log_fast_path.h"
#include "log_lane_sets.h"
#include "log_reference.h"
#include "trelm_log.h"

namespace {

template <int W, bool Fma>
[[gnu::always_inline]] inline void log_vector(const double* x, double* out) {
  using D = log_d<W>;
  using U = log_u<W>;
  D v;
  static_assert(sizeof v == W * sizeof(double));
  std::memcpy(&v, x, sizeof v);
  const U outside = log_outside<W>(v);
  U sure;
  const D result = log_fast<W, Fma>(blend<W>(outside, D{} + 1.0, v), 0, sure);
  const U again = outside | ~sure;
  D fixed = result;
  if (any_lane<W>(again)) [[unlikely]] {
    for (int k = 0; k < W; ++k) {
      if (lane<W>(again, k) != 0) set_lane<W>(fixed, k, trelm_log(lane<W>(v, k)));
    }
  }
  std::memcpy(out, &fixed, sizeof fixed);
}

template <int W, bool Fma>
void log_lanes_of(const double* x, double* out, std::size_t n) {
  std::size_t k = 0;
  for (; k + W <= n; k += W) log_vector<W, Fma>(x + k, out + k);
  if (k < n) {
    double in[W], result[W];
    for (int j = 0; j < W; ++j) in[j] = k + j < n ? x[k + j] : 1.0;
    log_vector<W, Fma>(in, result);
    for (std::size_t j = 0; k + j < n; ++j) out[k + j] = result[j];
  }
}

// trelm_log itself, with or without the fused multiply-add.
template <bool Fma>
double log_scalar_of(double x) {
  if (log_outside<1>(x) != 0) return log_outside_normal(x);
  std::uint64_t sure = 0;
  const double fast = log_fast<1, Fma>(x, 0, sure);
  return sure != 0 ? fast : reference_log(x);
}

}  // namespace
