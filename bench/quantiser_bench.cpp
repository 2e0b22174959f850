// The nearest-centre kernels of the quantiser on one thread: 10^5 frames
// of 13 values against 256 centres, each instruction set in turn, medians
// and ranges of 5 rounds, and the assignments checked equal.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "nearest_centre.h"

// Fills frames and centres with normal noise from a fixed seed, builds one centre table, and runs
// every available kernel over the same frames. The portable kernel's assignments become the
// reference, and each kernel that follows is compared with them. A mismatch does not stop the run:
// it clears a flag that decides the last line printed and the exit status.
int main() {
  constexpr std::size_t kFrames = 100000;
  constexpr int kDim = 13, kSize = 256, kRounds = 5;
  std::mt19937_64 rng(1);
  std::normal_distribution<double> noise;
  std::vector<double> frames(kFrames * kDim), centres(kSize * kDim);
  for (double& v : frames) v = noise(rng);
  for (double& v : centres) v = noise(rng);
  centre_table table = make_centre_table(centres.data(), kSize, kDim);
  const struct {
    nearest_isa isa;
    const char* name;
  } kernels[] = {{nearest_isa::portable, "portable"},
                 {nearest_isa::avx2, "avx2"},
                 {nearest_isa::avx512, "avx512"}};
  std::vector<std::int32_t> first(kFrames), nearest(kFrames);
  std::vector<double> distance(kFrames);
  bool same = true;
  for (const auto& kernel : kernels) {
    if (!nearest_isa_available(kernel.isa)) continue;
    std::vector<double> seconds;
    for (int r = 0; r < kRounds; ++r) {
      const auto start = std::chrono::steady_clock::now();
      nearest_centres(table, frames.data(), kFrames, nearest.data(), distance.data(), kernel.isa);
      seconds.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The portable entry has to stay first in the list: until this copy is made, first holds only
    // zeros. The comparison sees the assignments of the last round, as each round overwrites
    // nearest.
    if (kernel.isa == nearest_isa::portable) first = nearest;
    same = same && first == nearest;
    std::sort(seconds.begin(), seconds.end());
    // The times are sorted, so index 2 is the median of five and has to change with kRounds. A
    // median of 0.01 s over 100000 frames prints as 100.0 ns per frame.
    std::printf("%-9s %.4f s (%.4f .. %.4f), %.1f ns per frame\n", kernel.name, seconds[2],
                seconds.front(), seconds.back(), seconds[2] / kFrames * 1e9);
  }
  release_centre_table(table);
  std::printf("assignments %s\n", same ? "equal" : "DIFFER");
  return same ? 0 : 1;
}
