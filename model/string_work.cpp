#include "string_work.h"

#include <algorithm>
#include <cmath>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "avx2_kernels.h"
#include "fatal.h"
#include "lane_kernels.h"

namespace {
constexpr const char* kName = "string_work";
constexpr int kSerialBlock = 64;  // strings per block on one thread
// With threads, each thread counts and adds up whole blocks of its own;
// a block's slots take at most about this many bytes, and hold 4 to 64
// strings.
constexpr std::size_t kThreadSlotBytes = std::size_t{1} << 20;
constexpr int kMinThreadBlock = 4;
constexpr int kMaxThreadBlock = 64;

// Strings per block of a threaded pass, whose slots hold 3N values and 2N
// for each of up to `distinct` symbols: as many as fit the byte budget,
// from 4 to 64 and a multiple of 4.
int thread_block_size(std::size_t N, std::size_t distinct) {
  std::size_t values = 0;
  if (!checked_product(2 * distinct + 3, N, values)) return kMinThreadBlock;
  const std::size_t fit = kThreadSlotBytes / sizeof(double) / values;
  return static_cast<int>(std::clamp<std::size_t>(fit, kMinThreadBlock, kMaxThreadBlock) / 4 * 4);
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

void release_scratch(string_scratch& scratch) {
  scratch.alpha.release();
  scratch.beta.release();
  release_array(scratch.scales);
  release_array(scratch.dense_recur);
  release_array(scratch.dense_next);
  release_array(scratch.seen);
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
  work->scratch_count = string_work::kPerThread * work->thread_sets;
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

namespace {

// The row operations below compute every element by the same operations in
// the same order as the model's alpha_F, beta_I and compute_gamma; packing
// two elements into one SSE2 register only lets two of those scalar
// operations run as one instruction, so every value is the same double.

// alpha[t+1] from alpha[t]: i = 0 has no predecessor.
inline void forward_row(const pass_tables& p, const double* R, const double* F, const double* now,
                        double* next, int N) {
  next[0] = R[0] * (p.recur_trans[0] * now[0]);
  int i = 1;
#if defined(__SSE2__)
  for (; i + 1 < N; i += 2) {
    const __m128d stay = _mm_mul_pd(
        _mm_loadu_pd(R + i), _mm_mul_pd(_mm_loadu_pd(p.recur_trans + i), _mm_loadu_pd(now + i)));
    const __m128d move =
        _mm_mul_pd(_mm_loadu_pd(F + i - 1),
                   _mm_mul_pd(_mm_loadu_pd(p.next_trans + i - 1), _mm_loadu_pd(now + i - 1)));
    _mm_storeu_pd(next + i, _mm_add_pd(stay, move));
  }
#endif
  for (; i < N; ++i) {
    next[i] = R[i] * (p.recur_trans[i] * now[i]) + F[i - 1] * (p.next_trans[i - 1] * now[i - 1]);
  }
}

inline void divide_row(double* row, double c, int N) {
  int i = 0;
#if defined(__SSE2__)
  const __m128d divisor = _mm_set1_pd(c);
  for (; i + 1 < N; i += 2) _mm_storeu_pd(row + i, _mm_div_pd(_mm_loadu_pd(row + i), divisor));
#endif
  for (; i < N; ++i) row[i] /= c;
}

// Normalises the row to sum 1; the sum over the states, in order, is the
// row's scale factor.
inline double rescale_row(double* row, int N) {
  double c = 0;
  for (int i = 0; i < N; ++i) c += row[i];
  divide_row(row, c, N);
  return c;
}

// beta[t] from beta[t+1]: the last state has only its self-loop.
inline void backward_row(const pass_tables& p, const double* R, const double* F,
                         const double* later, double* now, int N) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 2 < N; i += 2) {
    const __m128d stay = _mm_mul_pd(
        _mm_loadu_pd(R + i), _mm_mul_pd(_mm_loadu_pd(p.recur_trans + i), _mm_loadu_pd(later + i)));
    const __m128d move = _mm_mul_pd(_mm_loadu_pd(F + i), _mm_mul_pd(_mm_loadu_pd(p.next_trans + i),
                                                                    _mm_loadu_pd(later + i + 1)));
    _mm_storeu_pd(now + i, _mm_add_pd(stay, move));
  }
#endif
  for (; i < N - 1; ++i) {
    now[i] = R[i] * (p.recur_trans[i] * later[i]) + F[i] * (p.next_trans[i] * later[i + 1]);
  }
  now[N - 1] = R[N - 1] * (p.recur_trans[N - 1] * later[N - 1]);
}

inline const double* row_of(const double* table, std::int16_t symbol, int N) {
  return table + static_cast<std::size_t>(symbol) * N;
}

void start_forward(string_scratch& scratch, int N) {
  double* first = scratch.alpha[0];
  for (int i = 0; i < N; ++i) first[i] = 0;
  first[0] = 1;
  scratch.scales[0] = rescale_row(first, N);
}

void forward_step(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                  int t) {
  const int N = p.state_num;
  double* next = scratch.alpha[t + 1];
  forward_row(p, row_of(p.recur_out, string[t], N), row_of(p.next_out, string[t], N),
              scratch.alpha[t], next, N);
  scratch.scales[t + 1] = rescale_row(next, N);
}

void start_backward(string_scratch& scratch, int T, int N) {
  double* last_row = scratch.beta[T];
  for (int i = 0; i < N; ++i) last_row[i] = 0;
  last_row[N - 1] = 1;
  divide_row(last_row, scratch.scales[T], N);
}

void backward_step(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                   int t) {
  const int N = p.state_num;
  double* now = scratch.beta[t];
  backward_row(p, row_of(p.recur_out, string[t], N), row_of(p.next_out, string[t], N),
               scratch.beta[t + 1], now, N);
  divide_row(now, scratch.scales[t], N);
}

// The posteriors of one time step, added to the string's counts.
inline void count_step(const double* Rr, const double* Ff, const double* a, const double* b,
                       double end, string_counts& counts, double* dense_recur, double* dense_next,
                       int N) {
  int j = 0;
#if defined(__SSE2__)
  const __m128d divisor = _mm_set1_pd(end);
  for (; j + 2 < N; j += 2) {
    const __m128d alpha_j = _mm_loadu_pd(a + j);
    const __m128d forward = _mm_div_pd(
        _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(Ff + j), alpha_j), _mm_loadu_pd(b + j + 1)), divisor);
    const __m128d loop = _mm_div_pd(
        _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(Rr + j), alpha_j), _mm_loadu_pd(b + j)), divisor);
    _mm_storeu_pd(counts.numer_recur + j, _mm_add_pd(_mm_loadu_pd(counts.numer_recur + j), loop));
    _mm_storeu_pd(counts.numer_next + j, _mm_add_pd(_mm_loadu_pd(counts.numer_next + j), forward));
    _mm_storeu_pd(counts.denom + j,
                  _mm_add_pd(_mm_loadu_pd(counts.denom + j), _mm_add_pd(loop, forward)));
    _mm_storeu_pd(dense_recur + j, _mm_add_pd(_mm_loadu_pd(dense_recur + j), loop));
    _mm_storeu_pd(dense_next + j, _mm_add_pd(_mm_loadu_pd(dense_next + j), forward));
  }
#endif
  for (; j < N - 1; ++j) {
    const double forward = Ff[j] * a[j] * b[j + 1] / end;
    const double loop = Rr[j] * a[j] * b[j] / end;
    counts.numer_recur[j] += loop;
    counts.numer_next[j] += forward;
    counts.denom[j] += loop + forward;
    dense_recur[j] += loop;
    dense_next[j] += forward;
  }
  const double loop = Rr[N - 1] * a[N - 1] * b[N - 1] / end;
  counts.numer_recur[N - 1] += loop;
  counts.denom[N - 1] += loop;
  dense_recur[N - 1] += loop;
}

void gather_steps(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
                  string_counts& counts);
void move_counts_to_slot(string_scratch& scratch, string_counts& counts, int N);

void gather_counts(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
                   string_counts& counts) {
  const int N = p.state_num;
  counts.symbol_count = 0;
#if defined(__x86_64__)
  if (const wide::gather_kernel gather = wide::gather_for(N); gather != nullptr) {
    gather(p, scratch, string, T, counts);
  } else
#endif
#if defined(__SSE2__)
      if (const lanes::gather_kernel gather = lanes::gather_for(N); gather != nullptr) {
    gather(p, scratch, string, T, counts);
  } else
#endif
  {
    gather_steps(p, scratch, string, T, counts);
  }
  move_counts_to_slot(scratch, counts, N);
}

void gather_steps(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
                  string_counts& counts) {
  const int N = p.state_num;
  for (int i = 0; i < N; ++i) counts.numer_recur[i] = counts.numer_next[i] = counts.denom[i] = 0;
  symbol_lister list(scratch, counts);
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    list.note(o);
    const std::size_t base = static_cast<std::size_t>(o) * N;
    count_step(p.recur_weight + base, p.next_weight + base, scratch.alpha[t], scratch.beta[t + 1],
               counts.end, counts, scratch.dense_recur + base, scratch.dense_next + base, N);
  }
  counts.symbol_count = list.count;
}

// Moves the per-symbol counts into the slot and clears the scratch.
void move_counts_to_slot(string_scratch& scratch, string_counts& counts, int N) {
  for (int d = 0; d < counts.symbol_count; ++d) {
    const std::size_t base = static_cast<std::size_t>(counts.symbols[d]) * N;
    double* to_recur = counts.count_recur + static_cast<std::size_t>(d) * N;
    double* to_next = counts.count_next + static_cast<std::size_t>(d) * N;
    for (int i = 0; i < N; ++i) {
      to_recur[i] = scratch.dense_recur[base + i];
      to_next[i] = scratch.dense_next[base + i];
      scratch.dense_recur[base + i] = scratch.dense_next[base + i] = 0;
    }
    scratch.seen[counts.symbols[d]] = 0;
  }
}

}  // namespace

double forward_pass(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                    int T) {
  start_forward(scratch, p.state_num);
  for (int t = 0; t < T; ++t) forward_step(p, scratch, string, t);
  return scratch.alpha[T][p.state_num - 1];
}

void backward_pass(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                   int T) {
  start_backward(scratch, T, p.state_num);
  for (int t = T - 1; t >= 0; --t) backward_step(p, scratch, string, t);
}

double score_string(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                    int T) {
  forward_pass(p, scratch, string, T);
  double score = 0;
  for (int t = 0; t <= T; ++t) score += std::log(scratch.scales[t]);
  return score;
}

void count_string(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
                  string_counts& counts) {
  counts.end = forward_pass(p, scratch, string, T);
  backward_pass(p, scratch, string, T);
  gather_counts(p, scratch, string, T, counts);
}

namespace {

// Forward steps of two strings from row `begin`, which is set for both, to
// their ends: in step while both last, then each alone.
void forward_pair_from(const pass_tables& p, string_scratch& first, const std::int16_t* string1,
                       int T1, string_scratch& second, const std::int16_t* string2, int T2,
                       int begin) {
  const int shared = std::min(T1, T2);
  int done = begin;
#if defined(__SSE2__)
  if (const lanes::forward_kernel joint = lanes::forward_for(p.state_num);
      joint != nullptr && begin < shared) {
    joint(p, first, string1, second, string2, begin, shared);
    done = shared;
  }
#endif
  for (int t = done; t < shared; ++t) {
    forward_step(p, first, string1, t);
    forward_step(p, second, string2, t);
  }
  for (int t = std::max(shared, begin); t < T1; ++t) forward_step(p, first, string1, t);
  for (int t = std::max(shared, begin); t < T2; ++t) forward_step(p, second, string2, t);
}

// Backward steps of two strings, each from its own end; steps 0 .. begin - 1
// are done (rows T1 - begin and T2 - begin are set).
void backward_pair_from(const pass_tables& p, string_scratch& first, const std::int16_t* string1,
                        int T1, string_scratch& second, const std::int16_t* string2, int T2,
                        int begin) {
  const int shared = std::min(T1, T2);
  int done = begin;
#if defined(__SSE2__)
  if (const lanes::backward_kernel joint = lanes::backward_for(p.state_num);
      joint != nullptr && begin < shared) {
    joint(p, first, string1, T1, second, string2, T2, begin, shared);
    done = shared;
  }
#endif
  for (int k = done; k < shared; ++k) {
    backward_step(p, first, string1, T1 - 1 - k);
    backward_step(p, second, string2, T2 - 1 - k);
  }
  const int alone = std::max(shared, begin);
  for (int t = T1 - 1 - alone; t >= 0; --t) backward_step(p, first, string1, t);
  for (int t = T2 - 1 - alone; t >= 0; --t) backward_step(p, second, string2, t);
}

}  // namespace

// Two strings at once: their recurrences are independent, so interleaving
// their steps lets the processor overlap the latency of one string's
// dependency chain with the other's work. Each string's values are the
// same as when it is counted alone.
void count_string_pair(const pass_tables& p, string_scratch& first, const std::int16_t* string1,
                       int T1, string_counts& counts1, string_scratch& second,
                       const std::int16_t* string2, int T2, string_counts& counts2) {
  const int N = p.state_num;
  start_forward(first, N);
  start_forward(second, N);
  forward_pair_from(p, first, string1, T1, second, string2, T2, 0);
  counts1.end = first.alpha[T1][N - 1];
  counts2.end = second.alpha[T2][N - 1];
  start_backward(first, T1, N);
  start_backward(second, T2, N);
  backward_pair_from(p, first, string1, T1, second, string2, T2, 0);
  gather_counts(p, first, string1, T1, counts1);
  gather_counts(p, second, string2, T2, counts2);
}

namespace {

// Joint forward steps 0 .. steps - 1 of four strings whose first rows are
// set, by the fastest kernel this processor has for N; false when none.
bool forward_quad_steps(const pass_tables& p, string_scratch* const* scratches,
                        const std::int16_t* const* strings, int steps) {
#if defined(__x86_64__)
  if (const wide::forward_group_kernel joint = wide::forward_group_for(p.state_num)) {
    joint(p, scratches, strings, steps);
    return true;
  }
#endif
#if defined(__SSE2__)
  if (const lanes::forward_quad_kernel joint = lanes::forward_quad_for(p.state_num)) {
    joint(p, scratches, strings, steps);
    return true;
  }
#endif
  return false;
}

// Joint backward steps 0 .. steps - 1 of four strings, each from its end.
bool backward_quad_steps(const pass_tables& p, string_scratch* const* scratches,
                         const std::int16_t* const* strings, const int* ends, int steps) {
#if defined(__x86_64__)
  if (const wide::backward_group_kernel joint = wide::backward_group_for(p.state_num)) {
    joint(p, scratches, strings, ends, steps);
    return true;
  }
#endif
#if defined(__SSE2__)
  if (const lanes::backward_quad_kernel joint = lanes::backward_quad_for(p.state_num)) {
    joint(p, scratches, strings, ends, steps);
    return true;
  }
#endif
  return false;
}

}  // namespace

// Four strings at once, as one group while all four last; then each pair
// goes on by itself.
void count_string_quad(const pass_tables& p, string_scratch* const* scratches,
                       const std::int16_t* const* strings, const int* lengths,
                       string_counts* const* counts) {
  const int N = p.state_num;
  const int shared = *std::min_element(lengths, lengths + 4);
  for (int q = 0; q < 4; ++q) start_forward(*scratches[q], N);
  int begin = forward_quad_steps(p, scratches, strings, shared) ? shared : 0;
  for (int h = 0; h < 4; h += 2) {
    forward_pair_from(p, *scratches[h], strings[h], lengths[h], *scratches[h + 1], strings[h + 1],
                      lengths[h + 1], begin);
  }
  for (int q = 0; q < 4; ++q) {
    counts[q]->end = scratches[q]->alpha[lengths[q]][N - 1];
    start_backward(*scratches[q], lengths[q], N);
  }
  begin = backward_quad_steps(p, scratches, strings, lengths, shared) ? shared : 0;
  for (int h = 0; h < 4; h += 2) {
    backward_pair_from(p, *scratches[h], strings[h], lengths[h], *scratches[h + 1], strings[h + 1],
                       lengths[h + 1], begin);
  }
  for (int q = 0; q < 4; ++q) gather_counts(p, *scratches[q], strings[q], lengths[q], *counts[q]);
}
