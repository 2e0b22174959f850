// A search for the arguments whose logarithm lies nearest to a midpoint of
// two doubles (the hardest to round), for the fixed table of the unit
// tests: random doubles over every binade and just around 1, each log taken
// by MPFR at 256 bits; prints the closest ones with MPFR's correctly
// rounded log and how close (in units of the last place).
//   log_hard_cases [candidates] [shown] [seed]
#include <mpfr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "split_mix.h"

namespace {

struct found {
  double x;
  double distance;  // from the midpoint, in units of the last place
};

}  // namespace

int main(int argc, char** argv) {
  const long candidates = argc > 1 ? std::atol(argv[1]) : 10000000;
  const int shown = argc > 2 ? std::atoi(argv[2]) : 40;
  std::uint64_t state = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 31;
  mpfr_t x, y, rounded, gap;
  mpfr_init2(x, 53);
  mpfr_init2(y, 256);
  mpfr_init2(rounded, 256);
  mpfr_init2(gap, 256);
  std::vector<found> best;
  for (long k = 0; k < candidates; ++k) {
    const std::uint64_t r = split_mix_next(state);
    const double v = k % 4 == 0
                         ? 1.0 + std::ldexp(static_cast<double>(r >> 12), -60) * (r & 1 ? 1 : -1)
                         : std::bit_cast<double>(1 + r % 0x7fefffffffffffffu);
    mpfr_set_d(x, v, MPFR_RNDN);
    mpfr_log(y, x, MPFR_RNDN);
    if (mpfr_zero_p(y)) continue;
    // The fraction of y's last place of 53 bits: y 2^(53 - exponent).
    const long e = mpfr_get_exp(y);
    mpfr_mul_2si(gap, y, 53 - e, MPFR_RNDN);
    mpfr_frac(rounded, gap, MPFR_RNDN);
    const double f = std::fabs(mpfr_get_d(rounded, MPFR_RNDN));
    const double distance = std::fabs(f - 0.5);
    if (static_cast<int>(best.size()) < shown || distance < best.back().distance) {
      best.push_back({v, distance});
      std::sort(best.begin(), best.end(),
                [](const found& a, const found& b) { return a.distance < b.distance; });
      if (static_cast<int>(best.size()) > shown) best.pop_back();
    }
  }
  mpfr_t out;
  mpfr_init2(out, 53);
  for (const found& f : best) {
    mpfr_set_d(x, f.x, MPFR_RNDN);
    mpfr_log(out, x, MPFR_RNDN);
    std::printf("    {%a, %a},  // %.3g ulp from a midpoint\n", f.x, mpfr_get_d(out, MPFR_RNDN),
                f.distance);
  }
  return 0;
}
