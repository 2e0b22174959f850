// The nearest centre of frames: the squared Euclidean distance to every
// centre, summed over the dimensions in order from 0, and the centre of
// the smallest distance, the lower index on a tie. The kernels of every
// instruction set give the bits of the literal loop.
#pragma once

#include <cstddef>
#include <cstdint>

// Centres in a block are compared side by side.
inline constexpr int kNearestBlock = 16;

// The centres transposed: transposed[d * padded + j] is dimension d of
// centre j; padded is `size` rounded up to a whole block, the padding
// centres never chosen.
struct centre_table {
  int size = 0;
  int dimension = 0;
  int padded = 0;
  double* transposed = nullptr;
};

// The table of `size` centres of `dimension` values (row-major `centres`).
// A failed allocation ends the program with its message.
centre_table make_centre_table(const double* centres, int size, int dimension);
void release_centre_table(centre_table& table);

// nearest[f] and distance[f] for the `count` frames of `frames`
// (row-major, table.dimension values each), with the widest kernel the
// processor runs (or the portable one when `portable` is set, for tests).
void nearest_centres(const centre_table& table, const double* frames, std::size_t count,
                     std::int32_t* nearest, double* distance, bool portable = false);

// The squared distance of a frame to a centre, the literal loop.
double squared_distance(const double* x, const double* c, int dimension);
