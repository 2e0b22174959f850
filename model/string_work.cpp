#include "string_work.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "fatal.h"

namespace {
constexpr const char* kName = "string_work";
constexpr int kParallelBlock = 256;  // strings per block when threads take part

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
      !checked_product(slots, distinct, symbols)) {
    fatal_no_memory(kName);
  }
  work.slots = alloc_array<string_counts>(slots, kName);
  work.slot_values = alloc_array<double>(values, kName);
  work.slot_symbols = alloc_array<std::int32_t>(symbols, kName);
  for (std::size_t s = 0; s < slots; ++s) {
    double* base = work.slot_values + s * (per_slot + 3 * N);
    string_counts& slot = work.slots[s];
    slot.numer_recur = base;
    slot.numer_next = base + N;
    slot.denom = base + 2 * N;
    slot.count_recur = base + 3 * N;
    slot.count_next = base + 3 * N + distinct * N;
    slot.symbols = work.slot_symbols + s * distinct;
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
  work->scratch_count = threads + 1;
  work->scratches = new (std::nothrow) string_scratch[work->scratch_count];
  if (work->scratches == nullptr) fatal_no_memory(kName);
  for (int s = 0; s < work->scratch_count; ++s) alloc_scratch(work->scratches[s], N, M, rows);
  work->slot_count = threads > 0 ? kParallelBlock : 1;
  alloc_slots(*work, N, std::min(M, rows > 0 ? rows - 1 : 0));
  return work;
}

void release_string_work(string_work*& work) {
  if (work == nullptr) return;
  for (int s = 0; s < work->scratch_count; ++s) release_scratch(work->scratches[s]);
  delete[] work->scratches;
  release_array(work->slots);
  release_array(work->slot_values);
  release_array(work->slot_symbols);
  delete work;
  work = nullptr;
}

// Every element is computed by the same operations in the same order as in
// the model's alpha_F, so the values are identical.
double forward_pass(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                    int T) {
  const int N = p.state_num;
  double* first = scratch.alpha[0];
  for (int i = 0; i < N; ++i) first[i] = 0;
  first[0] = 1;
  double c = 0;
  for (int i = 0; i < N; ++i) c += first[i];
  scratch.scales[0] = c;
  for (int i = 0; i < N; ++i) first[i] /= c;
  for (int t = 0; t < T; ++t) {
    const std::size_t base = static_cast<std::size_t>(string[t]) * N;
    const double* R = p.recur_out + base;
    const double* F = p.next_out + base;
    const double* now = scratch.alpha[t];
    double* next = scratch.alpha[t + 1];
    for (int i = N - 1; i >= 1; --i) {
      next[i] = R[i] * (p.recur_trans[i] * now[i]) + F[i - 1] * (p.next_trans[i - 1] * now[i - 1]);
    }
    next[0] = R[0] * (p.recur_trans[0] * now[0]);
    c = 0;
    for (int i = 0; i < N; ++i) c += next[i];
    scratch.scales[t + 1] = c;
    for (int i = 0; i < N; ++i) next[i] /= c;
  }
  return scratch.alpha[T][N - 1];
}

void backward_pass(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                   int T) {
  const int N = p.state_num;
  double* last_row = scratch.beta[T];
  for (int i = 0; i < N; ++i) last_row[i] = 0;
  last_row[N - 1] = 1;
  for (int i = 0; i < N; ++i) last_row[i] /= scratch.scales[T];
  for (int t = T - 1; t >= 0; --t) {
    const std::size_t base = static_cast<std::size_t>(string[t]) * N;
    const double* R = p.recur_out + base;
    const double* F = p.next_out + base;
    const double* later = scratch.beta[t + 1];
    double* now = scratch.beta[t];
    for (int i = 0; i <= N - 2; ++i) {
      now[i] = R[i] * (p.recur_trans[i] * later[i]) + F[i] * (p.next_trans[i] * later[i + 1]);
    }
    now[N - 1] = R[N - 1] * (p.recur_trans[N - 1] * later[N - 1]);
    const double c = scratch.scales[t];
    for (int i = 0; i < N; ++i) now[i] /= c;
  }
}

double score_string(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                    int T) {
  forward_pass(p, scratch, string, T);
  double score = 0;
  for (int t = 0; t <= T; ++t) score += std::log(scratch.scales[t]);
  return score;
}

// One scan over the time steps forms every posterior and adds it to the
// string's counts; each count is summed over t in increasing order from 0,
// exactly as the per-count operations sum it.
void count_string(const pass_tables& p, string_scratch& scratch, const std::int16_t* string, int T,
                  string_counts& counts) {
  const int N = p.state_num;
  counts.end = forward_pass(p, scratch, string, T);
  backward_pass(p, scratch, string, T);
  for (int i = 0; i < N; ++i) counts.numer_recur[i] = counts.numer_next[i] = counts.denom[i] = 0;
  counts.symbol_count = 0;
  const double end = counts.end;
  for (int t = 0; t < T; ++t) {
    const int o = string[t];
    if (!scratch.seen[o]) {
      scratch.seen[o] = 1;
      counts.symbols[counts.symbol_count++] = o;
    }
    const std::size_t base = static_cast<std::size_t>(o) * N;
    const double* Rr = p.recur_weight + base;
    const double* Ff = p.next_weight + base;
    double* dense_recur = scratch.dense_recur + base;
    double* dense_next = scratch.dense_next + base;
    const double* a = scratch.alpha[t];
    const double* b = scratch.beta[t + 1];
    for (int j = 0; j <= N - 2; ++j) {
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
  // Move the per-symbol counts into the slot and clear the scratch.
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
