// The kernel layouts of one lane type for every N from 1 to kMaxStates,
// instantiated by the instruction-set file that includes this header.
#pragma once

#include <utility>

#include "kernel_set.h"
#include "states_across.h"
#include "strings_across.h"

namespace {

template <class L, int N, int... Gs>
constexpr kernel_layouts layouts_of(std::integer_sequence<int, Gs...>) {
  static_assert(kGroupSize % L::width == 0);
  return {{&states_forward<L, N, Gs + 1>...},
          {&states_backward<L, N, Gs + 1>...},
          &strings_forward<L, N, kGroupSize / L::width>,
          &strings_backward<L, N, kGroupSize / L::width>,
          &states_gather<L, N>,
          &states_fold<L, N>};
}

// Entry N holds the layouts for N states; entry 0 is empty.
template <class L, int... Ns>
constexpr kernel_layouts layout_table(std::integer_sequence<int, Ns...>, int N) {
  constexpr kernel_layouts table[] = {
      kernel_layouts{}, layouts_of<L, Ns + 1>(std::make_integer_sequence<int, kGroupSize>{})...};
  return table[N];
}

template <class L>
kernel_layouts layouts_for(int N) {
  if (N < 1 || N > kMaxStates) return {};
  return layout_table<L>(std::make_integer_sequence<int, kMaxStates>{}, N);
}

}  // namespace
