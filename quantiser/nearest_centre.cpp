/*
 * Lays a codebook out for side-by-side comparison and sends frames to the kernel the processor can
 * run. make_centre_table builds a transposed, padded copy of the centres, nearest_centres passes
 * it to one of three kernels, and release_centre_table frees it. The processor is asked once per
 * function-local static, whose initialisation C++ makes thread-safe, so threads may make their
 * first calls together.
 */
#include "nearest_centre.h"

#include <limits>

#include "allocation.h"
#include "fatal.h"

void nearest_centres_portable(const double* frames, std::size_t count, int dim,
                              const centre_table& table, std::int32_t* nearest, double* distance);
void nearest_centres_avx2(const double* frames, std::size_t count, int dim,
                          const centre_table& table, std::int32_t* nearest, double* distance);
void nearest_centres_avx512(const double* frames, std::size_t count, int dim,
                            const centre_table& table, std::int32_t* nearest, double* distance);

namespace {

nearest_isa widest_available() {
#if defined(__x86_64__) && defined(TRELM_QUANTISER_X86)
  // Tested widest first, because a processor with AVX-512 also reports AVX2.
  if (__builtin_cpu_supports("avx512f")) return nearest_isa::avx512;
  if (__builtin_cpu_supports("avx2")) return nearest_isa::avx2;
#endif
  return nearest_isa::portable;
}

}  // namespace

bool nearest_isa_available(nearest_isa isa) {
  static const nearest_isa widest = widest_available();
  // The kernels nest: where avx512 is the widest, avx2 runs too; where avx2 is the widest, avx512
  // is refused.
  return isa == nearest_isa::widest || isa == nearest_isa::portable ||
         (isa == nearest_isa::avx2 && widest != nearest_isa::portable) ||
         (isa == nearest_isa::avx512 && widest == nearest_isa::avx512);
}

centre_table make_centre_table(const double* centres, int size, int dimension) {
  centre_table table;
  table.size = size;
  table.dimension = dimension;
  // Rounds up to a whole block: 20 centres give 35 / 16 = 2 blocks, so 32 columns.
  table.padded = (size + kNearestBlock - 1) / kNearestBlock * kNearestBlock;
  std::size_t entries = 0;
  if (!checked_product(static_cast<std::size_t>(table.padded), static_cast<std::size_t>(dimension),
                       entries)) {
    fatal_no_memory("codebook");
  }
  table.transposed = alloc_array<double>(entries, "codebook");
  const auto padded = static_cast<std::size_t>(table.padded);
  for (std::size_t j = 0; j < padded; ++j) {
    for (std::size_t d = 0; d < static_cast<std::size_t>(dimension); ++d) {
      // Infinite padding puts those columns at an infinite distance from any finite frame, so the
      // kernel can walk whole blocks without a special case for the last one.
      table.transposed[d * padded + j] = j < static_cast<std::size_t>(size)
                                             ? centres[j * static_cast<std::size_t>(dimension) + d]
                                             : std::numeric_limits<double>::infinity();
    }
  }
  return table;
}

void release_centre_table(centre_table& table) {
  release_array(table.transposed);
  table = centre_table{};
}

void nearest_centres(const centre_table& table, const double* frames, std::size_t count,
                     std::int32_t* nearest, double* distance, nearest_isa isa) {
  static const nearest_isa widest = widest_available();
  // Resolved before the switch, whose default would otherwise send widest to the portable kernel.
  if (isa == nearest_isa::widest) isa = widest;
  switch (isa) {
    case nearest_isa::avx512:
      nearest_centres_avx512(frames, count, table.dimension, table, nearest, distance);
      break;
    case nearest_isa::avx2:
      nearest_centres_avx2(frames, count, table.dimension, table, nearest, distance);
      break;
    default:
      nearest_centres_portable(frames, count, table.dimension, table, nearest, distance);
  }
}

double squared_distance(const double* x, const double* c, int dimension) {
  // One running sum in dimension order: floating-point addition depends on order, so regrouping
  // could change the last bits and break agreement with the kernels.
  double sum = 0;
  for (int d = 0; d < dimension; ++d) {
    const double diff = x[d] - c[d];
    sum += diff * diff;
  }
  return sum;
}
