// The speed of trelm_log per argument against the C library's log: the
// scalar function and the lane form of each instruction set the processor
// has, over arguments like the scorer's scale factors (0.001 .. 1) and over
// every binade. The forms run interleaved, round after round; each figure
// is the median of the rounds with their range, and the ratio is the C
// library's time over the form's (above 1: faster than the C library).
//   log_speed [rounds]
#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "log_lane_sets.h"
#include "split_mix.h"
#include "trelm_log.h"

namespace {

constexpr std::size_t kCount = 4096;
constexpr int kRepeats = 400;

volatile double sink;

template <class F>
double nanoseconds_per_argument(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < kRepeats; ++r) run();
  const std::chrono::duration<double, std::nano> took = std::chrono::steady_clock::now() - start;
  return took.count() / (static_cast<double>(kRepeats) * kCount);
}

struct form {
  const char* name;
  log_lanes lanes;  // null: a loop of one call per argument
  double (*scalar)(double);
  std::vector<double> times;
};

double scalar_library(double x) {
  return std::log(x);
}
double scalar_ours(double x) {
  return trelm_log(x);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  std::uint64_t state = 99;
  for (const char* kind : {"scale factors 0.001 .. 1", "every binade"}) {
    std::vector<double> in(kCount), out(kCount);
    for (double& x : in) {
      const std::uint64_t r = split_mix_next(state);
      x = kind[0] == 's' ? 0.001 + 0.999 * static_cast<double>(r >> 11) * 0x1p-53
                         : std::bit_cast<double>(0x0010000000000000u + r % 0x7fe0000000000000u);
    }
    std::vector<form> forms = {{"C library log", nullptr, scalar_library, {}},
                               {"trelm_log", nullptr, scalar_ours, {}}};
    for (const char* name : {"portable", "sse2", "avx2", "avx512"}) {
      if (const log_lanes l = log_lanes_named(name)) forms.push_back({name, l, nullptr, {}});
    }
    for (int round = 0; round < rounds; ++round) {
      for (form& f : forms) {
        f.times.push_back(nanoseconds_per_argument([&] {
          if (f.lanes != nullptr) {
            f.lanes(in.data(), out.data(), kCount);
          } else {
            for (std::size_t k = 0; k < kCount; ++k) out[k] = f.scalar(in[k]);
          }
          sink = out[kCount / 2];
        }));
      }
    }
    std::printf("log_speed: %s, %zu arguments x %d, %d rounds\n", kind, kCount, kRepeats, rounds);
    std::vector<double> library = forms[0].times;
    std::sort(library.begin(), library.end());
    for (form& f : forms) {
      std::vector<double> ratio;
      for (int r = 0; r < rounds; ++r) ratio.push_back(forms[0].times[r] / f.times[r]);
      std::sort(f.times.begin(), f.times.end());
      std::sort(ratio.begin(), ratio.end());
      std::printf(
          "  %-14s %6.2f ns/argument (%.2f .. %.2f)   C library / this %5.2f (%.2f .. %.2f)\n",
          f.name, f.times[rounds / 2], f.times.front(), f.times.back(), ratio[rounds / 2],
          ratio.front(), ratio.back());
    }
  }
  return 0;
}
