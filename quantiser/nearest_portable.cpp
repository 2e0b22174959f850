// The nearest-centre kernel for every x86-64 processor (and any other).
#include "nearest_kernel.h"

void nearest_centres_portable(const double* frames, std::size_t count, int dim,
                              const centre_table& table, std::int32_t* nearest, double* distance) {
  nearest_of_frames<2>(frames, count, dim, table, nearest, distance);
}
