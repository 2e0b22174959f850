// The nearest centre of every frame, written once over GCC's vector
// extension and compiled for each instruction set: every lane holds one
// centre and adds its squared differences in dimension order, exactly as
// the literal loop does, and keeps its own first smallest distance; the
// lanes' results then give the smallest, the lower centre on a tie. So
// every build gives the bits and the choice of the literal loop.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nearest_centre.h"

namespace {

template <int Lanes>
struct lane_types {
  using real __attribute__((vector_size(Lanes * 8))) = double;
  using index __attribute__((vector_size(Lanes * 8))) = std::int64_t;
};

template <int Lanes>
void nearest_of_frames(const double* frames, std::size_t count, int dim, const centre_table& table,
                       std::int32_t* nearest, double* distance) {
  using real = typename lane_types<Lanes>::real;
  using index = typename lane_types<Lanes>::index;
  constexpr int kVectors = kNearestBlock / Lanes;
  const auto padded = static_cast<std::size_t>(table.padded);
  index lane_start[kVectors];
  for (int v = 0; v < kVectors; ++v) {
    for (int l = 0; l < Lanes; ++l) lane_start[v][l] = v * Lanes + l;
  }
  for (std::size_t f = 0; f < count; ++f) {
    const double* x = frames + f * static_cast<std::size_t>(dim);
    real best[kVectors];
    index chosen[kVectors];
    for (int first = 0; first < table.padded; first += kNearestBlock) {
      real acc[kVectors];
      for (int v = 0; v < kVectors; ++v) acc[v] = real{} + 0.0;
      for (int d = 0; d < dim; ++d) {
        const double* row = table.transposed + static_cast<std::size_t>(d) * padded +
                            static_cast<std::size_t>(first);
        const double xd = x[d];
        for (int v = 0; v < kVectors; ++v) {
          real c;
          __builtin_memcpy(&c, row + v * Lanes, sizeof c);
          const real diff = xd - c;
          acc[v] += diff * diff;
        }
      }
      for (int v = 0; v < kVectors; ++v) {
        const index at = lane_start[v] + first;
        if (first == 0) {
          best[v] = acc[v];
          chosen[v] = at;
        } else {
          // Strictly smaller: each lane keeps its first smallest.
          const index smaller = acc[v] < best[v];
          best[v] = smaller ? acc[v] : best[v];
          chosen[v] = smaller ? at : chosen[v];
        }
      }
    }
    // The padding centres lie at infinity and are never strictly smaller,
    // but a lane of padding alone holds its first one: left out here.
    double value = best[0][0];
    std::int64_t centre = chosen[0][0];
    for (int v = 0; v < kVectors; ++v) {
      for (int l = 0; l < Lanes; ++l) {
        const std::int64_t at = chosen[v][l];
        if (at >= table.size) continue;
        if (best[v][l] < value || (best[v][l] == value && at < centre)) {
          value = best[v][l];
          centre = at;
        }
      }
    }
    nearest[f] = static_cast<std::int32_t>(centre);
    distance[f] = value;
  }
}

}  // namespace
