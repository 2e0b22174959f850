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

// The kernels: `widest` is the widest one the processor runs.
enum class nearest_isa { widest, portable, avx2, avx512 };
// Whether the processor (and the build) runs the kernel of `isa`.
bool nearest_isa_available(nearest_isa isa);

// nearest[f] and distance[f] for the `count` frames of `frames`
// (row-major, table.dimension values each), with the kernel of `isa`
// (which must be available; tests run each).
void nearest_centres(const centre_table& table, const double* frames, std::size_t count,
                     std::int32_t* nearest, double* distance,
                     nearest_isa isa = nearest_isa::widest);

// The squared distance of a frame to a centre, the literal loop.
double squared_distance(const double* x, const double* c, int dimension);
