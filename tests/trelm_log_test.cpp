// trelm_log: its table against the recipe, the special arguments, a fixed
// table of the hardest arguments to round with MPFR's results, the fast
// path against the exact slow path, and every lane form against the scalar
// function bit for bit.
#include "trelm_log.h"

#include <gtest/gtest.h>

#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "kernel_isa_fixture.h"
#include "kernel_set.h"
#include "log_lane_sets.h"
#include "log_reference.h"
#include "log_table.h"
#include "log_table_recipe.h"
#include "split_mix.h"

namespace {

std::uint64_t bits(double x) {
  return std::bit_cast<std::uint64_t>(x);
}

// Arguments of every kind: random ones over every binade and around 1,
// subnormals, powers of two, the ends of the range and special values.
std::vector<double> mixed_arguments(int random_count) {
  std::vector<double> xs;
  std::uint64_t state = 7;
  for (int k = 0; k < random_count; ++k) {
    const std::uint64_t r = split_mix_next(state);
    xs.push_back(std::bit_cast<double>(1 + r % 0x7fefffffffffffffu));
    xs.push_back(1.0 + std::ldexp(static_cast<double>(r >> 11), -70) * (r & 1 ? 1 : -1));
  }
  for (int k = -1074; k <= 1023; k += 7) xs.push_back(std::ldexp(1.0, k));
  const double inf = std::numeric_limits<double>::infinity();
  for (double x :
       {0.0, -0.0, -1.0, -inf, inf, std::nan(""), 1.0, 0x1p-1074, 0x1.fffffffffffffp-1023,
        0x1p-1022, std::numeric_limits<double>::max(), 0x1.0000000000001p0, 0x1.fffffffffffffp-1}) {
    xs.push_back(x);
  }
  return xs;
}

TEST(LogTable, MatchesItsRecipe) {
  for (int i = 0; i < kLogTableSize; ++i) {
    const log_table_entry e = log_table_recipe(i);
    EXPECT_EQ(bits(kLogTable[i].r), bits(e.r)) << i;
    EXPECT_EQ(bits(kLogTable[i].log_hi), bits(e.log_hi)) << i;
    EXPECT_EQ(bits(kLogTable[i].log_lo), bits(e.log_lo)) << i;
  }
  double hi = 0, lo = 0;
  log_ln2_recipe(hi, lo);
  EXPECT_EQ(bits(kLogLn2Hi), bits(hi));
  EXPECT_EQ(bits(kLogLn2Lo), bits(lo));
}

// The fast path's conditions: every r of 9 bits and y r - 1 below 2^-8 at
// the ends of each interval, hi on the grid, |lo| within its last place.
TEST(LogTable, KeepsTheConditionsOfTheFastPath) {
  for (int i = 0; i < kLogTableSize; ++i) {
    const log_table_entry& e = kLogTable[i];
    int exponent = 0;
    const double fraction = std::frexp(e.r, &exponent);
    EXPECT_EQ(std::ldexp(fraction, 9), std::nearbyint(std::ldexp(fraction, 9))) << i;
    double low = 1.0 + i / 256.0, high = 1.0 + (i + 1) / 256.0;
    if (i >= kLogUpperFirst) {
      low /= 2;
      high /= 2;
    }
    EXPECT_LT(std::fabs(low * e.r - 1.0), 0x1p-8) << i;
    EXPECT_LT(std::fabs(std::nextafter(high, 0.0) * e.r - 1.0), 0x1p-8) << i;
    if (e.r != 1.0) {
      EXPECT_GT(std::fabs(e.log_hi), std::fabs(low * e.r - 1.0)) << i;
      EXPECT_GT(std::fabs(e.log_hi), std::fabs(high * e.r - 1.0)) << i;
    } else {
      EXPECT_EQ(e.log_hi, 0.0) << i;
    }
    const double steps = std::ldexp(e.log_hi, -kLogGridExponent);
    EXPECT_EQ(steps, std::nearbyint(steps)) << i;
    EXPECT_LE(std::fabs(e.log_lo), std::ldexp(1.0, kLogGridExponent - 1)) << i;
  }
}

TEST(TrelmLog, SpecialArguments) {
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double x;
    std::uint64_t want;
    int exception;
  } cases[] = {
      {0.0, bits(-inf), FE_DIVBYZERO},
      {-0.0, bits(-inf), FE_DIVBYZERO},
      {-1.0, 0xfff8000000000000u, FE_INVALID},
      {-0x1p-1074, 0xfff8000000000000u, FE_INVALID},
      {-inf, 0xfff8000000000000u, FE_INVALID},
      {inf, bits(inf), 0},
      {1.0, 0, 0},
  };
  for (const auto& c : cases) {
    std::feclearexcept(FE_ALL_EXCEPT);
    EXPECT_EQ(bits(trelm_log(c.x)), c.want) << c.x;
    if (c.exception != 0) {
      EXPECT_NE(std::fetestexcept(c.exception), 0) << c.x;
    }
  }
  const double quiet = std::bit_cast<double>(std::uint64_t{0x7ff8000000000123u});
  EXPECT_EQ(bits(trelm_log(quiet)), bits(quiet));
  EXPECT_TRUE(std::isnan(trelm_log(-std::nan(""))));
}

// The hardest arguments to round that log_hard_cases found in 4 million
// candidates (and a few known kinds: next to 1, extremes), with MPFR's
// correctly rounded logarithm.
TEST(TrelmLog, HardestCasesAsMpfrRoundsThem) {
  const struct {
    double x, want;
  } cases[] = {
#include "trelm_log_hard_cases.inc"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bits(trelm_log(c.x)), bits(c.want)) << std::hexfloat << c.x;
    EXPECT_EQ(bits(reference_log(c.x)), bits(c.want)) << std::hexfloat << c.x;
  }
}

// Powers of two, the neighbours of 1, subnormals and the largest doubles,
// against the slow path alone (series of exact arithmetic, no table).
TEST(TrelmLog, StructuredArgumentsAsTheExactPath) {
  std::vector<double> xs;
  for (int k = -1074; k <= 1023; ++k) xs.push_back(std::ldexp(1.0, k));
  for (int k = 1; k <= 60; ++k) {
    xs.push_back(1.0 + std::ldexp(1.0, -k));
    xs.push_back(1.0 - std::ldexp(1.0, -k));
    xs.push_back(std::nextafter(1.0 + std::ldexp(1.0, -k), 2.0));
  }
  double up = 1.0, down = 1.0;
  for (int k = 0; k < 64; ++k) {
    xs.push_back(up = std::nextafter(up, 2.0));
    xs.push_back(down = std::nextafter(down, 0.0));
  }
  double tiny = 0, huge = std::numeric_limits<double>::max();
  for (int k = 0; k < 64; ++k) {
    xs.push_back(tiny = std::nextafter(tiny, 1.0));
    xs.push_back(huge);
    huge = std::nextafter(huge, 0.0);
  }
  for (const double x : xs) {
    EXPECT_EQ(bits(trelm_log(x)), bits(reference_log(x))) << std::hexfloat << x;
  }
}

// The fast path against the exact one on random arguments of every binade.
TEST(TrelmLog, RandomArgumentsAsTheExactPath) {
  for (const double x : mixed_arguments(20000)) {
    if (!(x > 0) || x == std::numeric_limits<double>::infinity()) continue;
    ASSERT_EQ(bits(trelm_log(x)), bits(reference_log(x))) << std::hexfloat << x;
  }
}

// Every lane form gives the scalar function's bits, for every count (the
// tail of a vector) and in place.
TEST(LogLanes, EverySetGivesTheScalarBits) {
  const std::vector<double> xs = mixed_arguments(3000);
  std::vector<double> want(xs.size());
  for (std::size_t k = 0; k < xs.size(); ++k) want[k] = trelm_log(xs[k]);
  int sets = 0;
  for (const char* name : {"portable", "sse2", "avx2", "avx512"}) {
    const log_lanes lanes = log_lanes_named(name);
    if (lanes == nullptr) continue;
    ++sets;
    std::vector<double> got(xs.size());
    lanes(xs.data(), got.data(), xs.size());
    for (std::size_t k = 0; k < xs.size(); ++k) {
      ASSERT_EQ(bits(got[k]), bits(want[k])) << name << " " << std::hexfloat << xs[k];
    }
    for (std::size_t n = 0; n <= 17; ++n) {
      std::vector<double> part(xs.end() - 17, xs.end());
      lanes(part.data(), part.data(), n);
      for (std::size_t k = 0; k < 17; ++k) {
        const std::size_t at = xs.size() - 17 + k;
        ASSERT_EQ(bits(part[k]), bits(k < n ? want[at] : xs[at])) << name << " " << n;
      }
    }
  }
  EXPECT_GE(sets, 1);
  // The scalar forms themselves, with and without the fused multiply-add.
  for (const char* name : {"portable", "fma"}) {
    const scalar_log form = scalar_log_named(name);
    if (form == nullptr) continue;
    for (std::size_t k = 0; k < xs.size(); ++k) {
      ASSERT_EQ(bits(form(xs[k])), bits(want[k])) << name << " " << std::hexfloat << xs[k];
    }
  }
}

// trelm_log_many follows the chosen instruction set.
TEST(LogLanes, ManyFollowsTheChosenSet) {
  const std::vector<double> xs = mixed_arguments(500);
  for (const kernel_isa isa : {kernel_isa::portable, kernel_isa::sse2, kernel_isa::avx2}) {
    for (const bool wide : {false, true}) {
      const fixtures::isa_limit limit(isa);
      allow_avx512_kernels(wide);
      std::vector<double> got(xs.size());
      trelm_log_many(xs.data(), got.data(), xs.size());
      for (std::size_t k = 0; k < xs.size(); ++k) {
        ASSERT_EQ(bits(got[k]), bits(trelm_log(xs[k]))) << fixtures::isa_name(isa) << " " << wide;
      }
    }
  }
  allow_avx512_kernels(true);
}

}  // namespace
