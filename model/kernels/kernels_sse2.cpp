// The kernels built for SSE2, two doubles to a register.
#include "isa_kernels.h"

#if defined(__SSE2__)
#include "kernel_instances.h"

kernel_layouts sse2_layouts(int N) {
  return layouts_for<sse2_lanes>(N);
}
#else
kernel_layouts sse2_layouts(int) {
  return {};
}
#endif
