// The counting kernels of a model, chosen once for its number of states and
// the processor: the forward and backward steps of a group of strings, the
// posterior gather of a string and the fold of its counts into the totals.
// Every kernel gives the values of the model's reference operations bit for
// bit; they differ only in how the values are laid out in registers.
#pragma once

#include <cstdint>

struct pass_tables;
struct string_scratch;
struct string_counts;

// Strings whose passes run side by side.
inline constexpr int kGroupSize = 4;
// The largest number of states with kernels of its own, whose rows stay in
// registers; above it the kernels loop over the states.
inline constexpr int kMaxStates = 12;

// Forward steps t = begin .. end - 1 of the strings of `group` (its size is
// the kernel's); row `begin` of every alpha matrix is set.
using forward_kernel = void (*)(const pass_tables& p, string_scratch* const* group,
                                const std::int16_t* const* strings, int begin, int end);
// Backward steps k = begin .. end - 1, string g at t = ends[g] - 1 - k, with
// the forward pass's scale factors; row ends[g] - begin of beta is set.
using backward_kernel = void (*)(const pass_tables& p, string_scratch* const* group,
                                 const std::int16_t* const* strings, const int* ends, int begin,
                                 int end);
// Every posterior of a string of T symbols after both passes, into
// `counts`: the transition counts and the rows of its distinct symbols; the
// scratch's per-symbol arrays are left clear.
using gather_kernel = void (*)(const pass_tables& p, string_scratch& scratch,
                               const std::int16_t* string, int T, string_counts& counts);

// Adds per-symbol counts of a string to the pass's symbol-major totals:
// totals[k * N + i] += the string's count, for the distinct symbols k of
// the string's rows rows[0 .. row_count - 1].
using fold_kernel = void (*)(const string_counts& counts, const std::int32_t* rows, int row_count,
                             double* total_recur, double* total_next, int N);

struct kernel_set {
  // forward[g - 1] and backward[g - 1] run g strings side by side.
  forward_kernel forward[kGroupSize];
  backward_kernel backward[kGroupSize];
  gather_kernel gather;
  fold_kernel fold;
};

// The instruction sets the kernels are built for, narrowest first.
enum class kernel_isa { portable, sse2, avx2 };

// Whether the processor (and the build) can run the kernels of `isa`.
bool kernel_isa_available(kernel_isa isa);
// The widest instruction set that choose_kernels may use; tests narrow it
// to run the other paths on the same processor. Applies to the models whose
// tables are allocated afterwards.
void limit_kernel_isa(kernel_isa widest);
// The instruction set choose_kernels uses: the widest available one within
// the limit.
kernel_isa chosen_kernel_isa();

// Whether the processor and the build have AVX-512F, and whether kernels
// for it (the scorer's wide kernels, the logarithm's 8 lanes) may run: the
// chosen instruction set is AVX2 and neither allow_avx512_kernels(false)
// nor TRELM_KERNELS narrowed it.
bool avx512_kernels_available();
bool avx512_kernels_allowed();
void allow_avx512_kernels(bool allowed);

// The environment variable TRELM_KERNELS ("portable", "sse2", "avx2" or
// "avx512"), read once, narrows every choice above as limit_kernel_isa
// does, for a whole run; another value ends the program with a message.
// read_kernel_setting reads it now, so that a program refuses it first.
void read_kernel_setting();

// The fastest kernels for N states (N >= 1) within the chosen instruction set.
kernel_set choose_kernels(int N);

// Every kernel layout built for N states (1 <= N <= kMaxStates) with the
// instruction set `isa`, whether or not choose_kernels picks it; null
// members where a layout does not exist. For tests and benchmarks.
struct kernel_layouts {
  // g strings (g = 1 .. kGroupSize), each string's row of states across
  // the lanes, entry g - 1.
  forward_kernel states_forward[kGroupSize];
  backward_kernel states_backward[kGroupSize];
  // kGroupSize strings, one string per lane.
  forward_kernel strings_forward;
  backward_kernel strings_backward;
  gather_kernel gather;
  fold_kernel fold;
};
kernel_layouts kernel_layouts_for(kernel_isa isa, int N);
// The kernels that loop over any number of states.
kernel_layouts looping_kernels();
