// trelm_log_many on 2 lanes, two doubles to a register.
#include "log_lane_sets.h"

#if defined(__SSE2__)
#include "log_lanes_of.h"

log_lanes sse2_log_lanes() {
  return &log_lanes_of<2, false>;
}
#else
log_lanes sse2_log_lanes() {
  return nullptr;
}
#endif
