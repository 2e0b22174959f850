// trelm_log_many one argument at a time, for any processor (with the fused
// multiply-add where the architecture always has it, as aarch64), and the
// choice among the lane forms.
#include <cstring>

#include "kernel_set.h"
#include "log_lane_sets.h"
#include "log_lanes_of.h"

log_lanes portable_log_lanes() {
  // With W = 1 the main loop of log_lanes_of takes every argument by itself, so its padded tail
  // never runs.
  return &log_lanes_of<1, kLogFusedScalar>;
}

scalar_log portable_scalar_log() {
  return &log_scalar_of<kLogFusedScalar>;
}

scalar_log chosen_scalar_log() {
  // Both tests must hold before fma_scalar_log is asked; it can still return null, when its file
  // was built without AVX2 and FMA or the processor lacks FMA, and the portable form then stands
  // in.
  if (kernel_isa_available(kernel_isa::avx2) && chosen_kernel_isa() == kernel_isa::avx2) {
    if (const scalar_log fused = fma_scalar_log()) return fused;
  }
  return portable_scalar_log();
}

scalar_log scalar_log_named(const char* name) {
  if (std::strcmp(name, "portable") == 0) return portable_scalar_log();
  if (std::strcmp(name, "fma") == 0) {
    return kernel_isa_available(kernel_isa::avx2) ? fma_scalar_log() : nullptr;
  }
  return nullptr;
}

log_lanes chosen_log_lanes() {
  // AVX-512 is no case of the switch below, so it is tried first; a build without it yields null
  // here and control goes on to the switch.
  if (avx512_kernels_allowed()) {
    if (const log_lanes wide = avx512_log_lanes()) return wide;
  }
  switch (chosen_kernel_isa()) {
    case kernel_isa::avx2:
      return avx2_log_lanes();
    case kernel_isa::sse2:
      return sse2_log_lanes();
    case kernel_isa::portable:
      break;
  }
  return portable_log_lanes();
}

log_lanes log_lanes_named(const char* name) {
  if (std::strcmp(name, "portable") == 0) return portable_log_lanes();
  if (std::strcmp(name, "sse2") == 0) {
    return kernel_isa_available(kernel_isa::sse2) ? sse2_log_lanes() : nullptr;
  }
  if (std::strcmp(name, "avx2") == 0) {
    return kernel_isa_available(kernel_isa::avx2) ? avx2_log_lanes() : nullptr;
  }
  if (std::strcmp(name, "avx512") == 0) {
    // The processor test comes before the getter, which only knows what the build holds. An
    // unknown name gives null too, just like an unavailable set.
    return avx512_kernels_available() ? avx512_log_lanes() : nullptr;
  }
  return nullptr;
}
