// The nearest-centre kernel compiled for AVX-512 (run only where the
// processor has it); the same source as the portable one.
#include "nearest_kernel.h"

void nearest_centres_avx512(const double* frames, std::size_t count, int dim,
                            const centre_table& table, std::int32_t* nearest, double* distance) {
  nearest_of_frames<8>(frames, count, dim, table, nearest, distance);
}
