#include "log_table_recipe.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "log_reference.h"

namespace {

// The interval [low, high) of the reduced significands y of entry i.
void interval(int i, double& low, double& high) {
  low = 1.0 + i / 256.0;
  high = 1.0 + (i + 1) / 256.0;
  if (i >= kLogUpperFirst) {
    low /= 2;
    high /= 2;
  }
}

// The larger |y r - 1| at the ends of the interval (it is monotonic in y).
double reach(double r, double low, double high) {
  return std::fmax(std::fabs(low * r - 1.0), std::fabs(high * r - 1.0));
}

[[noreturn]] void refuse(int i, const char* what) {
  std::fprintf(stderr, "log table entry %d: %s\n", i, what);
  std::exit(1);
}

}  // namespace

log_table_entry log_table_recipe(int i) {
  if (i == 0 || i == kLogTableSize - 1) return {1.0, 0.0, 0.0, 0.0};
  double low = 0, high = 0;
  interval(i, low, high);
  // r = R 2^-9 below 1 or R 2^-8 from 1 on, R of 9 bits, the one with the
  // smallest reach among the neighbours of 1 / (middle of the interval).
  const double step = i < kLogUpperFirst ? 0x1p-9 : 0x1p-8;
  const double middle = std::nearbyint(2.0 / (low + high) / step);
  double best = 0, best_reach = 1;
  for (double R = middle - 2; R <= middle + 2; ++R) {
    if (R < 256 || R > 511) continue;
    const double r = R * step;
    const double d = reach(r, low, high);
    if (d < best_reach) {
      best = r;
      best_reach = d;
    }
  }
  // y r - 1 is a multiple of 2^-61; below 2^-8 it has at most 53 bits.
  if (!(best_reach < 0x1p-8 - 0x1p-40)) refuse(i, "no r keeps y r - 1 below 2^-8");
  log_table_entry e{best, 0.0, 0.0, 0.0};
  if (best != 1.0) {
    reference_log_split(best, kLogGridExponent, e.log_hi, e.log_lo);
    e.log_hi = -e.log_hi;
    e.log_lo = -e.log_lo;
    // The margin covers z - z^2 / 2 and its rounding.
    if (!(std::fabs(e.log_hi) > 1.01 * best_reach)) refuse(i, "-ln r is not above y r - 1");
  }
  return e;
}

void log_ln2_recipe(double& hi, double& lo) {
  reference_log_split(2.0, kLogGridExponent, hi, lo);
}
