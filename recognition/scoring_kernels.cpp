/*
 * Lets the wide kernels run only when the process-wide switch, the processor and
 * avx512_kernels_allowed all agree.
 */
#include "scoring_kernels.h"

#include <atomic>

#include "kernel_set.h"

namespace {
std::atomic<bool> wide_allowed{true};

bool processor_has_avx512() {
#if defined(TRELM_WIDE_SCORING) && (defined(__x86_64__) || defined(__i386__))
  // Static, so the processor is asked once and later calls reuse the answer.
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
#else
  return false;
#endif
}
}  // namespace

bool wide_scoring_available() {
  return wide_allowed.load(std::memory_order_relaxed) && processor_has_avx512() &&
         avx512_kernels_allowed();
}

void allow_wide_scoring(bool allowed) {
  wide_allowed.store(allowed, std::memory_order_relaxed);
}
