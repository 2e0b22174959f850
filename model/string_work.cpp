#include "string_work.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "fatal.h"

namespace {
constexpr const char* kName = "string_work";
constexpr int kSerialBlock = 64;  // strings per block on one thread
// With threads, each thread counts and adds up whole blocks of its own;
// a block's slots take at most about this many bytes, and hold one group
// to 64 strings.
constexpr std::size_t kThreadSlotBytes = std::size_t{1} << 20;
constexpr int kMinThreadBlock = kGroupSize;
constexpr int kMaxThreadBlock = 64;

// Strings per block of a threaded pass, whose slots hold 3N values and 2N
// for each of up to `distinct` symbols: as many as fit the byte budget,
// from one group to 64 and a multiple of the group size.
int thread_block_size(std::size_t N, std::size_t distinct) {
  std::size_t values = 0;
  if (!checked_product(2 * distinct + 3, N, values)) return kMinThreadBlock;
  const std::size_t fit = kThreadSlotBytes / sizeof(double) / values;
  const std::size_t clamped = std::clamp<std::size_t>(fit, kMinThreadBlock, kMaxThreadBlock);
  return static_cast<int>(clamped / kGroupSize * kGroupSize);
}

void alloc_scratch(string_scratch& scratch, std::size_t N, std::size_t M, std::size_t rows) {
  scratch.alpha.allocate(rows, N, kName);
  scratch.beta.allocate(rows, N, kName);
  scratch.scales = alloc_array<double>(rows, kName);
  std::size_t NM = 0;
  if (!checked_product(N, M, NM)) fatal_no_memory(kName);
  scratch.dense_recur = alloc_array<double>(NM, kName);
  scratch.dense_next = alloc_array<double>(NM, kName);
  scratch.seen = alloc_array<unsigned char>(M, kName);
  std::fill(scratch.dense_recur, scratch.dense_recur + NM, 0.0);
  std::fill(scratch.dense_next, scratch.dense_next + NM, 0.0);
  std::fill(scratch.seen, scratch.seen + M, 0);
}

// Size of one slot: 3N values for the transition counts and 2N for each
// distinct symbol, of which a string has at most min(longest, M).
void alloc_slots(string_work& work, std::size_t N, std::size_t distinct) {
  const std::size_t slots = static_cast<std::size_t>(work.slot_count);
  std::size_t per_slot = 0, values = 0, symbols = 0;
  if (!checked_product(distinct, 2 * N, per_slot) || per_slot > SIZE_MAX - 3 * N ||
      !checked_product(slots, per_slot + 3 * N, values) ||
      !checked_product(slots, distinct + 1, symbols)) {
    fatal_no_memory(kName);
  }
  work.slots = alloc_array<string_counts>(slots, kName);
  work.slot_values = alloc_array<double>(values, kName);
  work.slot_symbols = alloc_array<std::int32_t>(symbols, kName);
  work.order = alloc_array<std::int32_t>(slots, kName);
  for (std::size_t s = 0; s < slots; ++s) {
    double* base = work.slot_values + s * (per_slot + 3 * N);
    string_counts& slot = work.slots[s];
    slot.numer_recur = base;
    slot.numer_next = base + N;
    slot.denom = base + 2 * N;
    slot.count_recur = base + 3 * N;
    slot.count_next = base + 3 * N + distinct * N;
    // One entry more than there can be distinct symbols: the scan writes
    // each symbol at the end of the list before it knows whether it is new.
    slot.symbols = work.slot_symbols + s * (distinct + 1);
    slot.symbol_count = 0;
  }
}
}  // namespace

string_work* alloc_string_work(int state_num, int symbol_num, int max_len, int threads) {
  string_work* work = new (std::nothrow) string_work{};
  if (work == nullptr) fatal_no_memory(kName);
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  const std::size_t rows = static_cast<std::size_t>(max_len);
  work->state_num = state_num;
  work->symbol_num = symbol_num;
  work->thread_sets = threads + 1;
  work->scratch_count = kGroupSize * work->thread_sets;
  work->scratches = new (std::nothrow) string_scratch[work->scratch_count];
  if (work->scratches == nullptr) fatal_no_memory(kName);
  for (int s = 0; s < work->scratch_count; ++s) alloc_scratch(work->scratches[s], N, M, rows);
  const std::size_t distinct = std::min(M, rows > 0 ? rows - 1 : 0);
  work->block_size = threads > 0 ? thread_block_size(N, distinct) : kSerialBlock;
  std::size_t slot_count = 0;
  if (!checked_product(static_cast<std::size_t>(work->block_size),
                       static_cast<std::size_t>(work->thread_sets), slot_count) ||
      slot_count > INT32_MAX) {
    fatal_no_memory(kName);
  }
  work->slot_count = static_cast<int>(slot_count);
  std::size_t NM = 0;
  if (!checked_product(N, M, NM)) fatal_no_memory(kName);
  work->total_recur = alloc_array<double>(NM, kName);
  work->total_next = alloc_array<double>(NM, kName);
  alloc_slots(*work, N, distinct);
  return work;
}

void release_string_work(string_work*& work) {
  if (work == nullptr) return;
  for (int s = 0; s < work->scratch_count; ++s) release_scratch(work->scratches[s]);
  delete[] work->scratches;
  release_array(work->slots);
  release_array(work->slot_values);
  release_array(work->slot_symbols);
  release_array(work->order);
  release_array(work->total_recur);
  release_array(work->total_next);
  delete work;
  work = nullptr;
}

void alloc_forward_scratch(string_scratch& scratch, int state_num, int longest) {
  const std::size_t rows = static_cast<std::size_t>(longest) + 1;
  scratch.alpha.allocate(rows, static_cast<std::size_t>(state_num), kName);
  scratch.scales = alloc_array<double>(rows, kName);
}

void release_scratch(string_scratch& scratch) {
  scratch.alpha.release();
  scratch.beta.release();
  release_array(scratch.scales);
  release_array(scratch.dense_recur);
  release_array(scratch.dense_next);
  release_array(scratch.seen);
}

namespace {

// alpha[0]: the first state, normalised.
void start_forward(string_scratch& scratch, int N) {
  double* first = scratch.alpha[0];
  for (int i = 0; i < N; ++i) first[i] = 0;
  first[0] = 1;
  double c = 0;
  for (int i = 0; i < N; ++i) c += first[i];
  for (int i = 0; i < N; ++i) first[i] /= c;
  scratch.scales[0] = c;
}

// beta[T]: the last state, divided by scale factor T.
void start_backward(string_scratch& scratch, int T, int N) {
  double* last_row = scratch.beta[T];
  for (int i = 0; i < N; ++i) last_row[i] = 0;
  last_row[N - 1] = 1;
  for (int i = 0; i < N; ++i) last_row[i] /= scratch.scales[T];
}

// The strings of a group, shortest first.
struct group_by_length {
  string_scratch* scratch[kGroupSize];
  const std::int16_t* strings[kGroupSize];
  int lengths[kGroupSize];
  int count;

  group_by_length(string_scratch* const* group, const std::int16_t* const* s, const int* T, int n)
      : count(n) {
    for (int g = 0; g < n; ++g) {
      int at = g;
      for (; at > 0 && lengths[at - 1] > T[g]; --at) {
        scratch[at] = scratch[at - 1];
        strings[at] = strings[at - 1];
        lengths[at] = lengths[at - 1];
      }
      scratch[at] = group[g];
      strings[at] = s[g];
      lengths[at] = T[g];
    }
  }
};

// Every forward step of the group: all strings together until the
// shortest ends, then the others together until the next one ends, and so
// on.
void forward_in_step(const pass_tables& p, group_by_length& o) {
  int done = 0;
  for (int first = 0; first < o.count; ++first) {
    const int until = o.lengths[first];
    if (until == done) continue;
    p.kernels.forward[o.count - first - 1](p, o.scratch + first, o.strings + first, done, until);
    done = until;
  }
}

// Every backward step of the group, each string from its own end, in the
// same way.
void backward_in_step(const pass_tables& p, group_by_length& o) {
  int done = 0;
  for (int first = 0; first < o.count; ++first) {
    const int until = o.lengths[first];
    if (until == done) continue;
    p.kernels.backward[o.count - first - 1](p, o.scratch + first, o.strings + first,
                                            o.lengths + first, done, until);
    done = until;
  }
}

}  // namespace

void forward_group_pass(const pass_tables& p, string_scratch* const* group,
                        const std::int16_t* const* strings, const int* lengths, int count) {
  for (int g = 0; g < count; ++g) start_forward(*group[g], p.state_num);
  group_by_length order(group, strings, lengths, count);
  forward_in_step(p, order);
}

double log_likelihood(const string_scratch& scratch, int T) {
  double score = 0;
  for (int t = 0; t <= T; ++t) score += std::log(scratch.scales[t]);
  return score;
}

void count_group(const pass_tables& p, string_scratch* const* group,
                 const std::int16_t* const* strings, const int* lengths,
                 string_counts* const* counts, int count) {
  const int N = p.state_num;
  forward_group_pass(p, group, strings, lengths, count);
  for (int g = 0; g < count; ++g) {
    counts[g]->end = group[g]->alpha[lengths[g]][N - 1];
    start_backward(*group[g], lengths[g], N);
  }
  group_by_length order(group, strings, lengths, count);
  backward_in_step(p, order);
  for (int g = 0; g < count; ++g)
    p.kernels.gather(p, *group[g], strings[g], lengths[g], *counts[g]);
}
