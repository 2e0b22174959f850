// trelm_log_many on 8 lanes, eight doubles to a register, with the fused
// multiply-add. This file alone is compiled for AVX-512F; it is called only
// where the processor has it.
#include "log_lane_sets.h"

#if defined(__AVX512F__)
#include "log_lanes_of.h"

log_lanes avx512_log_lanes() {
  return &log_lanes_of<8, true>;
}
#else
log_lanes avx512_log_lanes() {
  return nullptr;
}
#endif
