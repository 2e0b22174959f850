/*
 * Computes natural logarithms singly or in blocks through kernels chosen at run time. The scalar
 * choice is made on the first call and kept; the block form fetches its kernel on each call.
 */
#include "trelm_log.h"

#include <bit>
#include <cstdint>
#include <limits>

#include "log_fast_path.h"
#include "log_lane_sets.h"
#include "log_reference.h"

// The arguments outside the normal positive doubles.
double log_outside_normal(double x) {
  if (x != x) return x + x;
  if (x == 0) return -1.0 / (x * x);  // -inf, dividing by zero
  if (x < 0) {
    // Volatile makes the division happen at run time and raise the invalid flag; the returned bits
    // are fixed separately.
    volatile double zero = 0.0;
    volatile double invalid = zero / zero;
    static_cast<void>(invalid);
    return std::bit_cast<double>(std::uint64_t{0xfff8000000000000u});
  }
  if (x == std::numeric_limits<double>::infinity()) return x;
  // Subnormal: 2^54 x is normal and exact.
  std::uint64_t sure = 0;
  const double fast = log_fast<1, false>(x * 0x1p54, -54, sure);
  return sure != 0 ? fast : reference_log(x);
}

double trelm_log(double x) {
  static const scalar_log chosen = chosen_scalar_log();
  return chosen(x);
}

void trelm_log_many(const double* x, double* out, std::size_t n) {
  chosen_log_lanes()(x, out, n);
}
