// The kernels built for AVX2, four doubles to a register. This file alone
// is compiled for AVX2; the rest of the program runs on any processor of
// its architecture and calls in here only where the processor has AVX2.
#include "isa_kernels.h"

#if defined(__AVX2__)
#include "kernel_instances.h"

kernel_layouts avx2_layouts(int N) {
  return layouts_for<avx2_lanes>(N);
}
#else
kernel_layouts avx2_layouts(int) {
  return {};
}
#endif
