#include "string_work.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <new>
#include <numeric>
#include <thread>

#include "allocation.h"
#include "fatal.h"
#include "trelm_log.h"

namespace {
constexpr const char* kName = "string_work";
constexpr int kSerialBlock = 64;  // strings per block on one thread
// With threads, each thread counts and adds up whole blocks of its own;
// a block's slots take at most about this many bytes, and hold one group
// to 64 strings.
constexpr std::size_t kThreadSlotBytes = std::size_t{1} << 20;
constexpr int kMinThreadBlock = kGroupSize;
constexpr int kMaxThreadBlock = 64;
// Each thread that may take part should find this many blocks of a pass,
// so that the threads of finished classes find work in those still
// training and the last blocks of a pass are short.
constexpr int kBlocksPerThread = 3;
// Strings scored between two additions to the running total.
constexpr int kScoreRun = 256;
// Strings per block of a threaded pass, whose slots hold 3N values and 2N
// for each of up to `distinct` symbols: as many as fit the byte budget,
// from one group to 64 and a multiple of the group size, and no more than
// gives every thread a few blocks.
int thread_block_size(std::size_t N, std::size_t distinct, int threads, int strings) {
  std::size_t values = 0;
  if (!checked_product(2 * distinct + 3, N, values)) return kMinThreadBlock;
  const std::size_t fit = kThreadSlotBytes / sizeof(double) / values;
  const std::size_t share = static_cast<std::size_t>(strings) /
                            (static_cast<std::size_t>(threads + 1) * kBlocksPerThread);
  const std::size_t clamped =
      std::clamp<std::size_t>(std::min(fit, share), kMinThreadBlock, kMaxThreadBlock);
  return static_cast<int>(clamped / kGroupSize * kGroupSize);
}

// The symbol rows of every scratch: at least M entries, each -1.
bool fit_symbol_rows(thread_work& work, std::size_t M) {
  if (M <= work.symbol_rows) return true;
  for (string_scratch& scratch : work.scratches) release_array(scratch.row_of);
  work.symbol_rows = 0;
  for (string_scratch& scratch : work.scratches) {
    scratch.row_of =
        static_cast<std::int32_t*>(std::malloc((M == 0 ? 1 : M) * sizeof(std::int32_t)));
    if (scratch.row_of == nullptr) return false;
    std::fill(scratch.row_of, scratch.row_of + M, -1);
  }
  work.symbol_rows = M;
  return true;
}

// The rows of every scratch: at least `rows` rows of N states.
bool fit_rows(thread_work& work, std::size_t N, std::size_t rows) {
  if (work.row_states == N && rows <= work.rows) return true;
  work.rows = work.row_states = 0;
  for (string_scratch& scratch : work.scratches) {
    release_array(scratch.scales);
    if (!scratch.alpha.try_allocate(rows, N) || !scratch.beta.try_allocate(rows, N)) return false;
    scratch.scales = static_cast<double*>(std::malloc((rows == 0 ? 1 : rows) * sizeof(double)));
    if (scratch.scales == nullptr) return false;
  }
  work.rows = rows;
  work.row_states = N;
  return true;
}

// `slots` slots of 3N values for the transition counts and 2N for each
// distinct symbol, of which a string has at most `distinct`.
bool fit_slots(thread_work& work, std::size_t N, std::size_t distinct, std::size_t slots) {
  // Each slot's symbol list and its rows grouped by stripe, then the rows
  // in order that every slot shares.
  const std::size_t per_slot_symbols = 2 * distinct + 1;
  std::size_t per_slot = 0, values = 0, symbols = 0;
  if (!checked_product(distinct, 2 * N, per_slot) || per_slot > SIZE_MAX - 3 * N ||
      !checked_product(slots, per_slot + 3 * N, values) ||
      !checked_product(slots, per_slot_symbols, symbols) || symbols > SIZE_MAX - distinct) {
    return false;
  }
  symbols += distinct;
  if (slots > work.slot_capacity) {
    release_array(work.slots);
    release_array(work.order);
    work.slot_capacity = 0;
    work.slots = static_cast<string_counts*>(std::malloc(slots * sizeof(string_counts)));
    work.order = static_cast<std::int32_t*>(std::malloc(slots * sizeof(std::int32_t)));
    if (work.slots == nullptr || work.order == nullptr) return false;
    work.slot_capacity = slots;
  }
  if (values > work.value_capacity) {
    release_array(work.slot_values);
    work.value_capacity = 0;
    work.slot_values = static_cast<double*>(std::malloc(values * sizeof(double)));
    if (work.slot_values == nullptr) return false;
    work.value_capacity = values;
  }
  if (symbols > work.symbol_capacity) {
    release_array(work.slot_symbols);
    work.symbol_capacity = 0;
    work.slot_symbols = static_cast<std::int32_t*>(std::malloc(symbols * sizeof(std::int32_t)));
    if (work.slot_symbols == nullptr) return false;
    work.symbol_capacity = symbols;
  }
  for (std::size_t s = 0; s < slots; ++s) {
    double* base = work.slot_values + s * (per_slot + 3 * N);
    string_counts& slot = work.slots[s];
    slot.numer_recur = base;
    slot.numer_next = base + N;
    slot.denom = base + 2 * N;
    slot.count_recur = base + 3 * N;
    slot.count_next = base + 3 * N + distinct * N;
    slot.rows = static_cast<std::int32_t>(distinct);
    // One entry more than there can be distinct symbols: the scan writes
    // each symbol at the end of the list before it knows whether it is new.
    slot.symbols = work.slot_symbols + s * per_slot_symbols;
    slot.symbol_count = 0;
    slot.grouped_rows = slot.symbols + distinct + 1;
  }
  work.rows_in_order = work.slot_symbols + slots * per_slot_symbols;
  std::iota(work.rows_in_order, work.rows_in_order + distinct, 0);
  return true;
}

// After fitting `work`: the shape it now holds, or nothing when it did not
// fit. Returns `fits`.
bool note_shape(thread_work& work, bool fits, int state_num, int symbol_num, std::size_t distinct,
                int slots);

thread_local thread_work this_threads_work;
std::atomic<int> spaces_in_use{0};
}  // namespace

int stripe_shift(int symbol_num) {
  int shift = 0;
  while ((static_cast<std::int64_t>(symbol_num - 1) >> shift) >= kFoldStripes) ++shift;
  return shift;
}

void keep_rows_in_order(string_counts& counts, const std::int32_t* rows_in_order) {
  counts.stripe_rows = rows_in_order;
  std::fill(counts.stripe_start + 1, counts.stripe_start + kFoldStripes + 1, counts.symbol_count);
  counts.stripe_start[0] = 0;
}

void group_rows_by_stripe(string_counts& counts, int shift) {
  std::int32_t* grouped = counts.grouped_rows;
  counts.stripe_rows = grouped;
  std::int32_t* start = counts.stripe_start;
  std::fill(start, start + kFoldStripes + 1, 0);
  for (int d = 0; d < counts.symbol_count; ++d) ++start[(counts.symbols[d] >> shift) + 1];
  for (int s = 0; s < kFoldStripes; ++s) start[s + 1] += start[s];
  // Fill each stripe from its start, then move the starts back.
  for (int d = 0; d < counts.symbol_count; ++d) {
    grouped[start[counts.symbols[d] >> shift]++] = d;
  }
  for (int s = kFoldStripes; s > 0; --s) start[s] = start[s - 1];
  start[0] = 0;
}

bool fit_thread_work(thread_work& work, int state_num, int symbol_num, int rows, int slots) {
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  const std::size_t R = static_cast<std::size_t>(rows);
  const std::size_t distinct = std::min(M, R > 0 ? R - 1 : 0);
  const std::size_t wanted = static_cast<std::size_t>(slots);
  const bool same_shape = work.state_num == state_num && work.symbol_num == symbol_num &&
                          work.distinct == distinct && R <= work.rows &&
                          static_cast<std::size_t>(work.slot_count) >= wanted;
  if (same_shape) return true;
  if (!work.holds_memory) spaces_in_use.fetch_add(1, std::memory_order_relaxed);
  work.holds_memory = true;
  const bool fits =
      fit_symbol_rows(work, M) && fit_rows(work, N, R) && fit_slots(work, N, distinct, wanted);
  return note_shape(work, fits, state_num, symbol_num, distinct, slots);
}

namespace {
bool note_shape(thread_work& work, bool fits, int state_num, int symbol_num, std::size_t distinct,
                int slots) {
  if (!fits) {
    release_thread_work(work);
    return false;
  }
  work.state_num = state_num;
  work.symbol_num = symbol_num;
  work.distinct = distinct;
  work.slot_count = slots;
  return true;
}
}  // namespace

void release_thread_work(thread_work& work) {
  if (work.holds_memory) spaces_in_use.fetch_sub(1, std::memory_order_relaxed);
  work.holds_memory = false;
  for (string_scratch& scratch : work.scratches) release_scratch(scratch);
  release_array(work.slots);
  release_array(work.order);
  release_array(work.slot_values);
  release_array(work.slot_symbols);
  work.rows_in_order = nullptr;
  work.slot_count = 0;
  work.state_num = work.symbol_num = 0;
  work.rows = work.row_states = work.distinct = work.symbol_rows = 0;
  work.slot_capacity = work.value_capacity = work.symbol_capacity = 0;
}

thread_work::~thread_work() {
  release_thread_work(*this);
}

int thread_work_spaces() {
  return spaces_in_use.load(std::memory_order_relaxed);
}

thread_work& this_thread_work() {
  return this_threads_work;
}

void release_this_thread_work() {
  release_thread_work(this_threads_work);
}

void string_work::share_blocks(int threads) {
  // Threads beyond the processors count no more blocks at a time.
  const int sharing = processors > 0 ? std::min(threads, processors) : threads;
  block_size = thread_block_size(static_cast<std::size_t>(state_num), distinct, sharing, strings);
}

void string_work::use_serial_blocks() {
  block_size = kSerialBlock;
}

bool string_work::fit_this_thread(thread_work*& work, int slots) const {
  work = &this_thread_work();
  return fit_thread_work(*work, state_num, symbol_num, rows, slots);
}

string_work* alloc_string_work(int state_num, int symbol_num, int max_len, int threads,
                               int strings) {
  string_work* work = new (std::nothrow) string_work{};
  if (work == nullptr) fatal_no_memory(kName);
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  const std::size_t rows = static_cast<std::size_t>(max_len);
  work->state_num = state_num;
  work->symbol_num = symbol_num;
  work->rows = max_len;
  const std::size_t distinct = std::min(M, rows > 0 ? rows - 1 : 0);
  work->strings = strings;
  work->distinct = distinct;
  work->processors = static_cast<int>(std::thread::hardware_concurrency());
  work->block_size = kSerialBlock;
  if (threads > 0) {
    work->share_blocks(threads);
    work->block_records = std::max((strings + kMinThreadBlock - 1) / kMinThreadBlock, 1);
    work->blocks = new (std::nothrow) pass_block[static_cast<std::size_t>(work->block_records)];
    if (work->blocks == nullptr) fatal_no_memory(kName);
  }
  work->score_count = kScoreRun;
  work->stripe_shift = stripe_shift(symbol_num);
  work->scores = alloc_array<double>(kScoreRun, kName);
  std::size_t NM = 0;
  if (!checked_product(N, M, NM)) fatal_no_memory(kName);
  work->total_recur = alloc_array<double>(NM, kName);
  work->total_next = alloc_array<double>(NM, kName);
  return work;
}

void release_string_work(string_work*& work) {
  if (work == nullptr) return;
  release_array(work->scores);
  release_array(work->total_recur);
  release_array(work->total_next);
  delete[] work->blocks;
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
  release_array(scratch.row_of);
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

void backward_group_pass(const pass_tables& p, string_scratch* const* group,
                         const std::int16_t* const* strings, const int* lengths, int count) {
  for (int g = 0; g < count; ++g) start_backward(*group[g], lengths[g], p.state_num);
  group_by_length order(group, strings, lengths, count);
  backward_in_step(p, order);
}

double log_likelihood(const string_scratch& scratch, int T) {
  // The logs a block at a time in the lanes, the sum in order.
  constexpr int kBlock = 64;
  double logs[kBlock];
  double score = 0;
  for (int t = 0; t <= T; t += kBlock) {
    const int n = T + 1 - t < kBlock ? T + 1 - t : kBlock;
    trelm_log_many(scratch.scales + t, logs, static_cast<std::size_t>(n));
    for (int k = 0; k < n; ++k) score += logs[k];
  }
  return score;
}

void count_group(const pass_tables& p, string_scratch* const* group,
                 const std::int16_t* const* strings, const int* lengths,
                 string_counts* const* counts, int count, bool scored,
                 const std::function<void()>* between) {
  const int N = p.state_num;
  forward_group_pass(p, group, strings, lengths, count);
  if (between != nullptr) (*between)();
  for (int g = 0; g < count; ++g) {
    counts[g]->end = group[g]->alpha[lengths[g]][N - 1];
    if (scored)
      counts[g]->score = log_likelihood(*group[g], lengths[g]) + trelm_log(counts[g]->end);
    start_backward(*group[g], lengths[g], N);
  }
  group_by_length order(group, strings, lengths, count);
  backward_in_step(p, order);
  for (int g = 0; g < count; ++g) {
    if (between != nullptr) (*between)();
    p.kernels.gather(p, *group[g], strings[g], lengths[g], *counts[g]);
  }
}
