// trelm_log_many on 4 lanes, four doubles to a register, and trelm_log,
// with the fused multiply-add. This file alone is compiled for AVX2 and
// FMA; it is called only where the processor has both.
#include "log_lane_sets.h"

#if defined(__AVX2__) && defined(__FMA__)
#include "log_lanes_of.h"

namespace {
bool processor_has_fma() {
  static const bool fma = __builtin_cpu_supports("fma");
  return fma;
}
}  // namespace

log_lanes avx2_log_lanes() {
  return processor_has_fma() ? &log_lanes_of<4, true> : nullptr;
}

scalar_log fma_scalar_log() {
  return processor_has_fma() ? &log_scalar_of<true> : nullptr;
}
#else
log_lanes avx2_log_lanes() {
  return nullptr;
}

scalar_log fma_scalar_log() {
  return nullptr;
}
#endif
