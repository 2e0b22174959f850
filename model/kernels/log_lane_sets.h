// trelm_log_many for each instruction set: the portable loop and the lane
// forms that each instruction-set file provides; those the build or the
// processor lacks are null.
#pragma once

#include <cstddef>

using log_lanes = void (*)(const double* x, double* out, std::size_t n);
using scalar_log = double (*)(double x);

// ln x for the arguments outside the normal positive doubles.
double log_outside_normal(double x);

// The forms of each file; the AVX2 ones (lanes and scalar) are null where
// the processor lacks FMA. The AVX2 and AVX-512 lanes may run only where
// the processor has AVX2 and AVX-512F.
log_lanes portable_log_lanes();
log_lanes sse2_log_lanes();
log_lanes avx2_log_lanes();
log_lanes avx512_log_lanes();
scalar_log portable_scalar_log();
scalar_log fma_scalar_log();

// The lane form of the chosen instruction set (kernel_set.h).
log_lanes chosen_log_lanes();

// trelm_log's form, which it takes once: with the fused multiply-add where
// the processor has AVX2 and FMA and TRELM_KERNELS allows AVX2.
scalar_log chosen_scalar_log();

// The lane form of each set by name, null where not available: "portable",
// "sse2", "avx2", "avx512". For tests and benchmarks.
log_lanes log_lanes_named(const char* name);
// The scalar forms, "portable" and "fma", null where not available.
scalar_log scalar_log_named(const char* name);
