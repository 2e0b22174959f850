// A digest of trelm_log's bits over many arguments, to compare machines:
// the same count gives the same line on every machine and instruction set.
// Arguments: every binade (uniform bit patterns, subnormals included), just
// around 1, and the special values; the lane form must agree with the
// scalar function, or the program fails.
//   log_bits [count]
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "split_mix.h"
#include "trelm_log.h"

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::atol(argv[1]) : 1000000;
  constexpr int kBlock = 512;
  double in[kBlock], out[kBlock];
  std::uint64_t state = 5, digest = 0xcbf29ce484222325u;
  const double inf = std::numeric_limits<double>::infinity();
  const double specials[] = {0.0, -0.0, -1.0, inf, -inf, 1.0, 0x1p-1074, 0x1p-1022};
  for (long done = 0; done < count; done += kBlock) {
    for (int k = 0; k < kBlock; ++k) {
      const std::uint64_t r = split_mix_next(state);
      in[k] = k % 2 == 0 ? std::bit_cast<double>(r >> 1)
                         : 1.0 + std::ldexp(static_cast<double>(r >> 11), -72) * (r & 1 ? 1 : -1);
      if (std::isnan(in[k])) in[k] = specials[r % 8];
    }
    trelm_log_many(in, out, kBlock);
    for (int k = 0; k < kBlock; ++k) {
      const std::uint64_t b = std::bit_cast<std::uint64_t>(trelm_log(in[k]));
      if (b != std::bit_cast<std::uint64_t>(out[k])) {
        std::printf("lanes and scalar differ at %a\n", in[k]);
        return 1;
      }
      digest = (digest ^ b) * 0x100000001b3u;
    }
  }
  std::printf("log_bits: %ld arguments, digest %016llx\n", count,
              static_cast<unsigned long long>(digest));
  return 0;
}
