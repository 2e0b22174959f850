// The nearest centre of every frame, written once over GCC's vector
// extension and compiled for each instruction set: every lane holds one
// centre and adds its squared differences in dimension order, exactly as
// the literal loop does, so every build gives the same bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nearest_centre.h"

namespace {

using lanes = double __attribute__((vector_size(32)));  // four centres
constexpr int kLanes = 4;
constexpr int kVectors = kNearestBlock / kLanes;

// The distances of one frame to the kNearestBlock centres from `first`.
[[gnu::always_inline]] inline void block_distances(const double* x, int dim, const double* t,
                                                   int padded, int first, double* out) {
  lanes acc[kVectors];
  for (int v = 0; v < kVectors; ++v) acc[v] = lanes{0, 0, 0, 0};
  for (int d = 0; d < dim; ++d) {
    const double* row = t + static_cast<std::size_t>(d) * static_cast<std::size_t>(padded) + first;
    const double xd = x[d];
    for (int v = 0; v < kVectors; ++v) {
      lanes c;
      __builtin_memcpy(&c, row + v * kLanes, sizeof c);
      const lanes diff = xd - c;
      acc[v] += diff * diff;
    }
  }
  __builtin_memcpy(out, acc, sizeof acc);
}

void nearest_of_frames(const double* frames, std::size_t count, int dim, const centre_table& table,
                       std::int32_t* nearest, double* distance) {
  double block[kNearestBlock];
  for (std::size_t f = 0; f < count; ++f) {
    const double* x = frames + f * static_cast<std::size_t>(dim);
    double best = 0;
    std::int32_t index = 0;
    for (int first = 0; first < table.padded; first += kNearestBlock) {
      block_distances(x, dim, table.transposed, table.padded, first, block);
      const int end = table.size - first < kNearestBlock ? table.size - first : kNearestBlock;
      for (int j = 0; j < end; ++j) {
        if ((first == 0 && j == 0) || block[j] < best) {
          best = block[j];
          index = first + j;
        }
      }
    }
    nearest[f] = index;
    distance[f] = best;
  }
}

}  // namespace
