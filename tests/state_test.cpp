// Tests of the state record: the four probability accessors with their
// read-only sentinel and the 1e-6 floor, and the constructor's allocation
// failure.
#include "state.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

constexpr int kSymbols = 4;
constexpr double kUntouched = 0.125;
constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A state whose distributions are released with it, as the owning model
// would release them.
struct owned_state {
  owned_state() : s(kSymbols) {
    for (int k = 0; k < kSymbols; ++k) s.recur_out[k] = s.next_out[k] = kUntouched;
    s.recur_trans = s.next_trans = kUntouched;
  }
  owned_state(const owned_state&) = delete;
  owned_state& operator=(const owned_state&) = delete;
  ~owned_state() {
    std::free(s.recur_out);
    std::free(s.next_out);
  }
  state s;
};

// One accessor under test: the call, and the member it works on.
struct accessor {
  const char* name;
  std::function<double(state&, double)> call;
  std::function<double&(state&)> entry;
};

// The output accessors are tried on an inner symbol, so that a wrong index
// shows in the neighbouring entries.
constexpr int kIndex = 2;

const std::vector<accessor>& accessors() {
  static const std::vector<accessor> all = {
      {"set_recur_out", [](state& s, double v) { return s.set_recur_out(kIndex, v); },
       [](state& s) -> double& { return s.recur_out[kIndex]; }},
      {"set_next_out", [](state& s, double v) { return s.set_next_out(kIndex, v); },
       [](state& s) -> double& { return s.next_out[kIndex]; }},
      {"set_recur_trans", [](state& s, double v) { return s.set_recur_trans(v); },
       [](state& s) -> double& { return s.recur_trans; }},
      {"set_next_trans", [](state& s, double v) { return s.set_next_trans(v); },
       [](state& s) -> double& { return s.next_trans; }},
  };
  return all;
}

// Exact equality, with NaN equal to NaN.
bool same(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

TEST(StateTest, AccessorsStoreFloorAndReturn) {
  struct accessor_case {
    const char* what;
    double before;  // held in the entry before the call, set directly
    double value;   // passed to the accessor
    double stored;  // in the entry afterwards, and returned
  };
  const double below_floor = std::nextafter(1e-6, 0.0);
  const double above_floor = std::nextafter(1e-6, 1.0);
  const accessor_case cases[] = {
      {"0.25", 0.5, 0.25, 0.25},
      {"1.0", 0.5, 1.0, 1.0},
      {"0.0", 0.5, 0.0, 1e-6},
      {"-0.0", 0.5, -0.0, 1e-6},
      {"5e-7", 0.5, 5e-7, 1e-6},
      {"1e-6 exactly", 0.5, 1e-6, 1e-6},
      {"next double below 1e-6", 0.5, below_floor, 1e-6},
      {"next double above 1e-6", 0.5, above_floor, above_floor},
      {"smallest subnormal", 0.5, std::numeric_limits<double>::denorm_min(), 1e-6},
      {"-0.3", 0.5, -0.3, 1e-6},
      {"-1 plus an ulp", 0.5, std::nextafter(-1.0, 0.0), 1e-6},
      {"-infinity", 0.5, -kInf, 1e-6},
      {"-1 reads the previous value", 0.25, -1.0, 0.25},
      {"-1 reads a NaN", kNaN, -1.0, kNaN},
      {"-1 floors a raw value below 1e-6", 5e-7, -1.0, 1e-6},
      {"-1 floors a raw zero", 0.0, -1.0, 1e-6},
      {"NaN", 0.5, kNaN, kNaN},
      {"+infinity", 0.5, kInf, kInf},
  };
  for (const accessor& a : accessors()) {
    for (const accessor_case& c : cases) {
      SCOPED_TRACE(std::string(a.name) + " with " + c.what);
      owned_state holder;
      state& s = holder.s;
      a.entry(s) = c.before;
      const double returned = a.call(s, c.value);
      EXPECT_TRUE(same(returned, c.stored)) << "returned " << returned;
      EXPECT_TRUE(same(a.entry(s), c.stored)) << "stored " << a.entry(s);
      // A following read returns the same value and changes nothing.
      EXPECT_TRUE(same(a.call(s, -1.0), c.stored));
      EXPECT_TRUE(same(a.entry(s), c.stored));
      // No other entry of the state moved.
      for (const accessor& other : accessors()) {
        if (&other != &a) {
          EXPECT_EQ(other.entry(s), kUntouched) << other.name;
        }
      }
      for (int k = 0; k < kSymbols; ++k) {
        if (k == kIndex) continue;
        EXPECT_EQ(s.recur_out[k], kUntouched) << "recur_out " << k;
        EXPECT_EQ(s.next_out[k], kUntouched) << "next_out " << k;
      }
    }
  }
}

TEST(StateTest, OversizedDistributionIsAFailedAllocation) {
  // A negative count does not fit an allocation size.
  EXPECT_EXIT({ state s(-1); }, testing::ExitedWithCode(1), "^No enough memory for recur_out\n$");
}

}  // namespace
