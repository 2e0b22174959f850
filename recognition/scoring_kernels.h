// The scorer's own forward kernels: the scaled forward pass of a test string
// reduced to its scale factors, with no row written to memory, for models
// of up to kWideStates states on AVX-512. A group of kWideGroup strings runs
// one string to a lane; a string alone holds its row in one register. Each
// lane performs the scalar operations of hmm::test in its order, so every
// factor is the same double. Training does not use them.
#pragma once

#include <cstdint>

#include "pass_tables.h"

// The most states of a model the kernels take.
inline constexpr int kWideStates = 8;
// Strings that run side by side, one to a lane, in sets of 8.
inline constexpr int kWideGroup = 16;

// The scaled forward values of a group's strings, rows[g][i] for string g
// and state i.
using wide_rows = double[kWideGroup][kWideStates];

// Forward steps t = begin .. end - 1 of kWideGroup strings, all of at least
// `end` symbols: `rows` holds their rows `begin` and receives their rows
// `end`; scales[(t + 1) * kWideGroup + g] receives string g's scale factor
// t + 1.
using wide_group_steps = void (*)(const pass_tables& p, wide_rows& rows,
                                  const std::int16_t* const* strings, double* scales, int begin,
                                  int end);
// The same for one string, its scale factor t + 1 into scales[(t + 1) *
// stride].
using wide_string_steps = void (*)(const pass_tables& p, double* row, const std::int16_t* string,
                                   double* scales, int stride, int begin, int end);

struct wide_kernels {
  wide_group_steps group;
  wide_string_steps alone;
};

// Whether the processor and the build can run the kernels, and the scorer
// may use them (tests switch them off to run the other path).
bool wide_scoring_available();
void allow_wide_scoring(bool allowed);
// The kernels for N states (1 <= N <= kWideStates). Only to be called where
// wide_scoring_available().
wide_kernels wide_scoring_kernels(int N);
