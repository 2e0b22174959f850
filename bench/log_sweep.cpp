// The rounding proof of trelm_log against MPFR: random doubles spread
// evenly over every binade (uniform bit patterns of the positive finite
// doubles, subnormals included, plus the same count just around 1), each
// log compared with MPFR's correctly rounded one, scalar and in the lanes
// of every instruction set the processor has. Any disagreement fails.
//   log_sweep [count] [threads] [seed]
// Prints the counts, and how many times the C library's log disagrees.
#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "log_lane_sets.h"
#include "split_mix.h"
#include "trelm_log.h"

namespace {

// Argument k of the sweep: odd k within 2^-20 of 1, even k any positive
// finite double.
double argument(std::uint64_t& state, std::uint64_t k) {
  const std::uint64_t r = split_mix_next(state);
  if (k % 2 == 1) {
    const double near = 1.0 + std::ldexp(static_cast<double>(r >> 11), -73) * (r & 1 ? 1 : -1);
    return near;
  }
  return std::bit_cast<double>(1 + r % 0x7fefffffffffffffu);
}

struct tally {
  std::uint64_t wrong = 0, wrong_lanes = 0, library = 0;
};

constexpr int kBlock = 1024;

void sweep(std::uint64_t seed, std::uint64_t count, tally& t) {
  mpfr_t x, y;
  mpfr_init2(x, 53);
  mpfr_init2(y, 53);
  std::uint64_t state = seed;
  std::vector<log_lanes> sets;
  for (const char* name : {"portable", "sse2", "avx2", "avx512"}) {
    if (const log_lanes l = log_lanes_named(name)) sets.push_back(l);
  }
  double in[kBlock], want[kBlock], got[kBlock];
  for (std::uint64_t done = 0; done < count; done += kBlock) {
    const int n = static_cast<int>(count - done < kBlock ? count - done : kBlock);
    for (int k = 0; k < n; ++k) {
      in[k] = argument(state, done + k);
      mpfr_set_d(x, in[k], MPFR_RNDN);
      mpfr_log(y, x, MPFR_RNDN);
      want[k] = mpfr_get_d(y, MPFR_RNDN);
      const double mine = trelm_log(in[k]);
      if (std::bit_cast<std::uint64_t>(mine) != std::bit_cast<std::uint64_t>(want[k])) {
        if (t.wrong++ < 10) std::printf("wrong: log(%a) = %a, not %a\n", in[k], mine, want[k]);
      }
      if (std::log(in[k]) != want[k]) ++t.library;
    }
    for (const log_lanes l : sets) {
      l(in, got, static_cast<std::size_t>(n));
      for (int k = 0; k < n; ++k) {
        if (std::bit_cast<std::uint64_t>(got[k]) != std::bit_cast<std::uint64_t>(want[k])) {
          ++t.wrong_lanes;
        }
      }
    }
  }
  mpfr_clear(x);
  mpfr_clear(y);
  mpfr_free_cache();
}

}  // namespace

int main(int argc, char** argv) {
  const std::uint64_t count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000000;
  const int threads = argc > 2 ? std::atoi(argv[2]) : 8;
  const std::uint64_t seed = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 20270104;
  if (threads < 1 || count == 0) {
    std::fprintf(stderr, "usage: log_sweep [count] [threads] [seed]\n");
    return 2;
  }
  std::vector<tally> tallies(static_cast<std::size_t>(threads));
  std::vector<std::thread> workers;
  const std::uint64_t share = count / threads;
  for (int w = 0; w < threads; ++w) {
    const std::uint64_t mine = w + 1 == threads ? count - share * (threads - 1) : share;
    workers.emplace_back(sweep, seed * 1000003 + w, mine, std::ref(tallies[w]));
  }
  tally all;
  for (int w = 0; w < threads; ++w) {
    workers[w].join();
    all.wrong += tallies[w].wrong;
    all.wrong_lanes += tallies[w].wrong_lanes;
    all.library += tallies[w].library;
  }
  std::printf("log_sweep: %llu arguments (half within 2^-20 of 1), seed %llu\n",
              static_cast<unsigned long long>(count), static_cast<unsigned long long>(seed));
  std::printf("  trelm_log disagrees with MPFR: %llu; its lane forms: %llu\n",
              static_cast<unsigned long long>(all.wrong),
              static_cast<unsigned long long>(all.wrong_lanes));
  std::printf("  the C library's log disagrees with MPFR: %llu\n",
              static_cast<unsigned long long>(all.library));
  return all.wrong == 0 && all.wrong_lanes == 0 ? 0 : 1;
}
