/*
 * Picks the function pointers that run a model's passes, from its number of states and one
 * instruction set. Three things narrow that set: what the processor and build offer, the stored
 * limit and the environment variable. chosen_kernel_isa combines them, and choose_kernels turns
 * the result into a kernel_set whose full-group entries may come from either layout. The limits
 * are read at each call, so changing one affects later choices and leaves sets already handed out
 * as they are.
 */
#include "kernel_set.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fatal.h"
#include "isa_kernels.h"
#include "log_lane_sets.h"

namespace {

// Relaxed order is enough for both settings, since neither one publishes other data.
std::atomic<kernel_isa> isa_limit{kernel_isa::avx2};
std::atomic<bool> avx512_allowed{true};

// The widest set that TRELM_KERNELS allows (4: AVX-512).
int environment_limit() {
  // The static runs the lookup once, on the first call. The result is one more than the matching
  // kernel_isa value: "sse2" gives 2 while kernel_isa::sse2 is 1.
  static const int limit = [] {
    const char* text = std::getenv("TRELM_KERNELS");
    if (text == nullptr) return 4;
    const char* names[] = {"portable", "sse2", "avx2", "avx512"};
    for (int k = 0; k < 4; ++k) {
      if (std::strcmp(text, names[k]) == 0) return k + 1;
    }
    const std::string message =
        std::string("TRELM_KERNELS must be portable, sse2, avx2 or avx512, not \"") + text + "\"\n";
    fatal(1, message.c_str());
  }();
  return limit;
}

bool processor_has_avx512() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
#else
  return false;
#endif
}

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2;
#else
  return false;
#endif
}

// Which layout runs a group's steps faster, as training_bench --layouts
// measures it: a row of states across the lanes needs shuffles to pass
// values between neighbouring states and, forward, an in-order sum across
// its lanes, which pay off only for long rows; for short ones one string
// per lane is faster.
bool avx2_states_forward(int N) {
  return N >= 8;
}
bool avx2_states_backward(int N) {
  return N >= 5;
}
bool sse2_states_forward(int N) {
  return N >= 12;
}
bool sse2_states_backward(int N) {
  return N >= 6;
}

// The states-across kernels of `layouts`, with the group of kGroupSize
// given to `forward_group` and `backward_group`.
kernel_set states_choice(const kernel_layouts& layouts, forward_kernel forward_group,
                         backward_kernel backward_group) {
  kernel_set set{};
  for (int g = 0; g < kGroupSize; ++g) {
    set.forward[g] = layouts.states_forward[g];
    set.backward[g] = layouts.states_backward[g];
  }
  // The entry for a full group is the only one that can hold a strings-across kernel, which needs
  // exactly kGroupSize strings; smaller groups keep states across.
  set.forward[kGroupSize - 1] = forward_group;
  set.backward[kGroupSize - 1] = backward_group;
  set.gather = layouts.gather;
  set.fold = layouts.fold;
  return set;
}

// The two directions are chosen separately: for N = 6 the forward kernel takes one string per lane
// (6 < 8) and the backward one a row of states across the lanes (6 >= 5).
kernel_set avx2_choice(int N) {
  const kernel_layouts k = avx2_layouts(N);
  return states_choice(
      k, avx2_states_forward(N) ? k.states_forward[kGroupSize - 1] : k.strings_forward,
      avx2_states_backward(N) ? k.states_backward[kGroupSize - 1] : k.strings_backward);
}

kernel_set sse2_choice(int N) {
  const kernel_layouts k = sse2_layouts(N);
  return states_choice(
      k, sse2_states_forward(N) ? k.states_forward[kGroupSize - 1] : k.strings_forward,
      sse2_states_backward(N) ? k.states_backward[kGroupSize - 1] : k.strings_backward);
}

kernel_set portable_choice(int N) {
  const kernel_layouts single = portable_layouts(N);
  return states_choice(single, single.states_forward[kGroupSize - 1],
                       single.states_backward[kGroupSize - 1]);
}

}  // namespace

bool kernel_isa_available(kernel_isa isa) {
  switch (isa) {
    case kernel_isa::portable:
      return true;
    case kernel_isa::sse2:
      return sse2_layouts(1).gather != nullptr;
    case kernel_isa::avx2:
      // The processor test must come first, because avx2_layouts is itself compiled for AVX2. A
      // null gather marks a build without these kernels.
      return processor_has_avx2() && avx2_layouts(1).gather != nullptr;
  }
  return false;
}

void limit_kernel_isa(kernel_isa widest) {
  isa_limit.store(widest, std::memory_order_relaxed);
}

kernel_isa chosen_kernel_isa() {
  kernel_isa limit = isa_limit.load(std::memory_order_relaxed);
  const int outer = environment_limit();
  // Relies on kernel_isa running from narrowest to widest: "sse2" gives outer = 2, which lowers a
  // limit of avx2 (2) to 1.
  if (outer <= 3 && static_cast<int>(limit) > outer - 1) limit = static_cast<kernel_isa>(outer - 1);
  for (const kernel_isa isa : {kernel_isa::avx2, kernel_isa::sse2}) {
    if (isa <= limit && kernel_isa_available(isa)) return isa;
  }
  return kernel_isa::portable;
}

void read_kernel_setting() {
  environment_limit();
}

bool avx512_kernels_available() {
  return processor_has_avx512() && avx512_log_lanes() != nullptr;
}

bool avx512_kernels_allowed() {
  // The environment needs its own test here, since "avx2" also leaves AVX2 as the chosen set.
  return avx512_allowed.load(std::memory_order_relaxed) && environment_limit() == 4 &&
         chosen_kernel_isa() == kernel_isa::avx2 && avx512_kernels_available();
}

void allow_avx512_kernels(bool allowed) {
  avx512_allowed.store(allowed, std::memory_order_relaxed);
}

kernel_set choose_kernels(int N) {
  // The register layouts are empty above kMaxStates, so the looping kernels serve every
  // instruction set there.
  if (N > kMaxStates) {
    const kernel_layouts any = looping_kernels();
    return states_choice(any, any.states_forward[kGroupSize - 1],
                         any.states_backward[kGroupSize - 1]);
  }
  switch (chosen_kernel_isa()) {
    case kernel_isa::avx2:
      return avx2_choice(N);
    case kernel_isa::sse2:
      return sse2_choice(N);
    case kernel_isa::portable:
      break;
  }
  return portable_choice(N);
}

kernel_layouts kernel_layouts_for(kernel_isa isa, int N) {
  // Only availability counts here, not the limits, so a layout can be fetched that choose_kernels
  // would currently pass over.
  if (!kernel_isa_available(isa)) return {};
  switch (isa) {
    case kernel_isa::avx2:
      return avx2_layouts(N);
    case kernel_isa::sse2:
      return sse2_layouts(N);
    case kernel_isa::portable:
      break;
  }
  return portable_layouts(N);
}
