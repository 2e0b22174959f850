// The one-scan work on one training string: the scaled forward and backward
// passes over the flat tables, and the expected counts of the string
// gathered in one scan over its time steps. Each thread that works on
// strings has its own scratch and slots, whatever model it works for; each
// string's finished counts go to a slot, from which they are added to the
// model's totals in string order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "kernel_set.h"
#include "pass_tables.h"
#include "row_matrix.h"

// Work space of one thread: the forward and backward rows, the scale
// factors, and the row of each symbol among the counts of the string at
// hand.
struct string_scratch {
  row_matrix<double> alpha;        // max_len x N
  row_matrix<double> beta;         // max_len x N
  double* scales = nullptr;        // max_len
  std::int32_t* row_of = nullptr;  // M entries, -1 between strings
};

// The symbol totals of a pass are added up in at most this many stripes of
// symbols, stripe s holding the symbols k with k >> shift == s, for the
// smallest shift that leaves no more stripes than that. Each stripe adds
// the strings one after another in string order, but different stripes of
// different blocks are added at once, so the threads of a pass add up
// their blocks side by side rather than one after another.
inline constexpr int kFoldStripes = 8;

// The counts of one string, each summed over t in increasing order from 0.
struct string_counts {
  double end;             // the scaled forward value of the last state at the string's end
  double score;           // the string's log-likelihood, when scored
  double* numer_recur;    // N
  double* numer_next;     // N
  double* denom;          // N
  std::int32_t* symbols;  // the distinct symbols, in order of first occurrence
  std::int32_t symbol_count;
  double* count_recur;  // [d * N + i] for the d-th distinct symbol
  double* count_next;
  std::int32_t rows;  // the rows of count_recur and count_next, at least symbol_count
  // The rows d of the distinct symbols by stripe: stripe s is
  // stripe_rows[stripe_start[s] .. stripe_start[s + 1] - 1].
  const std::int32_t* stripe_rows;
  std::int32_t stripe_start[kFoldStripes + 1];
  std::int32_t* grouped_rows;  // room for the rows grouped by stripe
};

// The shift that cuts M symbols into at most kFoldStripes stripes.
int stripe_shift(int symbol_num);
// Groups the rows of a string's distinct symbols by the stripe of their
// symbol, k >> shift.
void group_rows_by_stripe(string_counts& counts, int shift);
// Puts every row of the string in stripe 0, in order, from `rows_in_order`
// (0, 1, 2, ...): for a fold that adds all stripes at once.
void keep_rows_in_order(string_counts& counts, const std::int32_t* rows_in_order);

// The work space of one thread: the scratches of one group and one block
// of slots with their order. It belongs to the thread, not to a model:
// every model the thread works for shares it, and it grows when a model
// needs more.
struct thread_work {
  thread_work() = default;
  thread_work(const thread_work&) = delete;
  thread_work& operator=(const thread_work&) = delete;
  ~thread_work();  // releases it

  string_scratch scratches[kGroupSize];
  int slot_count = 0;  // slots in use, each laid out for state_num and distinct
  string_counts* slots = nullptr;
  std::int32_t* order = nullptr;          // the order in which a block's strings are counted
  std::int32_t* rows_in_order = nullptr;  // 0, 1, 2, ... for every distinct symbol
  // What is allocated, and for which shape.
  int state_num = 0;
  int symbol_num = 0;
  std::size_t rows = 0;
  std::size_t row_states = 0;  // the rows' width
  std::size_t distinct = 0;
  bool holds_memory = false;
  std::size_t symbol_rows = 0;  // entries of each scratch's row_of
  std::size_t slot_capacity = 0;
  std::size_t value_capacity = 0;
  std::size_t symbol_capacity = 0;
  double* slot_values = nullptr;
  std::int32_t* slot_symbols = nullptr;
};

// Makes `work` fit a model of N states, M symbols and `rows` rows (the
// longest string plus one) with `slots` slots, keeping what already fits.
// False when the memory is not there (the work space is then empty); it
// never reports, so that a worker may call it in the middle of a loop.
bool fit_thread_work(thread_work& work, int state_num, int symbol_num, int rows, int slots);
void release_thread_work(thread_work& work);

// The number of thread work spaces that hold memory now, on every thread.
int thread_work_spaces();

// The calling thread's own work space, released when the thread ends.
thread_work& this_thread_work();
// Releases it now (the calling thread is done training for a while).
void release_this_thread_work();

// One block of a threaded pass: whether it is counted, where its counts
// wait (in the work space of the thread that counted them) and how many
// stripes of the totals have yet to add it.
struct pass_block {
  static constexpr int kPending = 0;
  static constexpr int kCounted = 1;
  alignas(64) std::atomic<int> state{kPending};
  std::atomic<int> stripes_left{0};
  const string_counts* slots = nullptr;
};

// Block slots of each thread of a threaded pass: a thread counts its next
// blocks while its last ones wait for their turn to be added. It uses
// kSetsPerLane of them, and up to kMostSetsPerLane while the pass waits for
// a block that another thread is still counting (a thread taken off its
// processor): the sets beyond the first few are only reserved, and take
// memory only when a thread comes to use them.
inline constexpr int kSetsPerLane = 3;
inline constexpr int kMostSetsPerLane = 8;

// A model's part of the pass work: how its strings are cut into blocks,
// the pass's symbol totals and a run of scores, and the block records of a
// threaded pass; no thread's work space.
struct string_work {
  int state_num = 0;
  int symbol_num = 0;
  int rows = 0;              // the longest string plus one
  int block_size = 0;        // strings per block
  int strings = 0;           // the strings of a pass
  std::size_t distinct = 0;  // the most distinct symbols a string can have
  int processors = 0;        // of the machine, 0 when unknown
  int score_count = 0;
  int stripe_shift = 0;
  double* scores = nullptr;       // scores of a run of strings, added in order
  double* total_recur = nullptr;  // the pass's symbol totals, [k * N + i]
  double* total_next = nullptr;
  // Threaded passes: a record for each block, as many as the smallest
  // blocks make.
  int block_records = 0;
  pass_block* blocks = nullptr;

  // The calling thread's work space, made to fit this model with `slots`
  // slots; false when the memory is not there.
  bool fit_this_thread(thread_work*& work, int slots) const;
  bool fit_this_thread(thread_work*& work) const { return fit_this_thread(work, block_size); }
  // Cuts the next threaded pass into blocks for `threads` workers besides
  // the calling thread: coarse blocks when the other threads are busy
  // elsewhere, fine ones when they are free to share the pass.
  void share_blocks(int threads);
  // Cuts the next pass into the blocks of one thread, as every process
  // that shares a class by a relay does.
  void use_serial_blocks();
};

// `threads` workers may take part (0: only the calling thread) in passes
// over `strings` strings.
string_work* alloc_string_work(int state_num, int symbol_num, int max_len, int threads,
                               int strings);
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
// The scaled backward passes of the same strings after forward_group_pass:
// rows 0..T of each scratch's beta, divided by its scale factors.
void backward_group_pass(const pass_tables& p, string_scratch* const* group,
                         const std::int16_t* const* strings, const int* lengths, int count);
// The log-likelihood of a string from its forward pass: the sum of ln c_t
// for t = 0..T, in that order.
double log_likelihood(const string_scratch& scratch, int T);
// Both passes and every count of `count` strings (1 .. kGroupSize) side by
// side, each with its own scratch, into counts[g]; counts[g]->end is the
// scaled forward value of the last state at the string's end. With
// `scored`, counts[g]->score is the string's log-likelihood with its path
// ending in the last state: log_likelihood plus ln end. `between`, when
// given, runs after the forward steps, after the backward steps and after
// each string's gather: a thread that counts may add finished counts there.
void count_group(const pass_tables& p, string_scratch* const* group,
                 const std::int16_t* const* strings, const int* lengths,
                 string_counts* const* counts, int count, bool scored = false,
                 const std::function<void()>* between = nullptr);
