// The one-scan work on one training string: the scaled forward and backward
// passes over the flat tables, and the expected counts of the string
// gathered in one scan over its time steps. Each thread that works on
// strings has its own scratch; each string's finished counts go to a slot,
// from which they are added to the model's totals in string order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kernel_set.h"
#include "pass_tables.h"
#include "row_matrix.h"

// Work space of one thread: the forward and backward rows, the scale
// factors, and per-symbol counts of the string at hand.
struct string_scratch {
  row_matrix<double> alpha;       // max_len x N
  row_matrix<double> beta;        // max_len x N
  double* scales = nullptr;       // max_len
  double* dense_recur = nullptr;  // [k * N + i], zero between strings
  double* dense_next = nullptr;
  unsigned char* seen = nullptr;  // M flags, zero between strings
};

// The counts of one string, each summed over t in increasing order from 0.
struct string_counts {
  double end;             // the scaled forward value of the last state at the string's end
  double score;           // the string's log-likelihood, when scoring
  double* numer_recur;    // N
  double* numer_next;     // N
  double* denom;          // N
  std::int32_t* symbols;  // the distinct symbols, in order of first occurrence
  std::int32_t symbol_count;
  double* count_recur;  // [d * N + i] for the d-th distinct symbol
  double* count_next;
};

// Scratches and a block of slots for every thread of the training pool,
// allocated once per model.
struct string_work {
  int state_num = 0;
  int symbol_num = 0;
  int thread_sets = 0;  // one set of scratches and slots for each thread
  int scratch_count = 0;
  string_scratch* scratches = nullptr;
  int block_size = 0;  // strings per block, one block of slots in each set
  int slot_count = 0;
  string_counts* slots = nullptr;
  double* slot_values = nullptr;
  std::int32_t* slot_symbols = nullptr;
  std::int32_t* order = nullptr;  // the order in which a block's strings are counted
  double* total_recur = nullptr;  // the pass's symbol totals, [k * N + i]
  double* total_next = nullptr;

  // The scratches of a thread (`which` is 0 .. kGroupSize - 1).
  string_scratch& scratch_for(int worker, int which) {
    return scratches[kGroupSize * (worker % thread_sets) + which];
  }
  // The first of a thread's block_size slots, and its order of them.
  std::size_t slot_set_start(int worker) const {
    return static_cast<std::size_t>(block_size) * static_cast<std::size_t>(worker % thread_sets);
  }
};

// `threads` workers may take part (0: only the calling thread).
string_work* alloc_string_work(int state_num, int symbol_num, int max_len, int threads);
void release_string_work(string_work*& work);

// The work space of a forward pass alone: rows 0 .. longest of alpha and
// the scale factors.
void alloc_forward_scratch(string_scratch& scratch, int state_num, int longest);
void release_scratch(string_scratch& scratch);

// The scaled forward passes of `count` strings (1 .. kGroupSize) side by
// side with the model's kernels: rows 0..T of each scratch's alpha and
// scale factors 0..T for a string of T symbols.
void forward_group_pass(const pass_tables& p, string_scratch* const* group,
                        const std::int16_t* const* strings, const int* lengths, int count);
// The log-likelihood of a string from its forward pass: the sum of ln c_t
// for t = 0..T, in that order.
double log_likelihood(const string_scratch& scratch, int T);
// Both passes and every count of `count` strings (1 .. kGroupSize) side by
// side, each with its own scratch, into counts[g]; counts[g]->end is the
// scaled forward value of the last state at the string's end.
void count_group(const pass_tables& p, string_scratch* const* group,
                 const std::int16_t* const* strings, const int* lengths,
                 string_counts* const* counts, int count);
