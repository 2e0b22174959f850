// The kernels built for any processor: the register layouts over single
// doubles, and the kernels that loop over any number of states.
#include <utility>

#include "isa_kernels.h"
#include "kernel_instances.h"

kernel_layouts portable_layouts(int N) {
  return layouts_for<portable_lanes>(N);
}

namespace {

// Forward steps t = begin .. end - 1 of one string.
void looping_forward_one(const pass_tables& p, string_scratch& s, const std::int16_t* string,
                         int begin, int end) {
  // Row t + 1 of alpha is built from row t alone, so a string can be run in several ranges as long
  // as they follow one another. scales[0] is not written here, yet the backward step at t = 0
  // divides by it.
  const int N = p.state_num;
  const double* r = p.recur_trans;
  const double* f = p.next_trans;
  for (int t = begin; t < end; ++t) {
    const std::size_t base = table_row(string[t], N);
    const double* R = p.recur_out + base;
    const double* F = p.next_out + base;
    const double* now = s.alpha[t];
    double* next = s.alpha[t + 1];
    // State 0 has no state before it, so only its own loop feeds it.
    next[0] = weigh(R[0], r[0], now[0]);
    for (int i = 1; i < N; ++i) {
      next[i] = weigh(R[i], r[i], now[i]) + weigh(F[i - 1], f[i - 1], now[i - 1]);
    }
    // The sum runs in order of the states, because another order could round differently and break
    // the bit-for-bit agreement between kernels. A row of 0.3 and 0.1 gives c = 0.4 and becomes
    // 0.75 and 0.25.
    double c = 0;
    for (int i = 0; i < N; ++i) c += next[i];
    for (int i = 0; i < N; ++i) next[i] /= c;
    s.scales[t + 1] = c;
  }
}

// Backward steps k = begin .. end - 1 of one string of T symbols.
void looping_backward_one(const pass_tables& p, string_scratch& s, const std::int16_t* string,
                          int T, int begin, int end) {
  const int N = p.state_num;
  const double* r = p.recur_trans;
  const double* f = p.next_trans;
  // Counting from the string's own end lets strings of unequal length share begin and end. With T
  // = 5, begin = 0 and end = 2, t takes 4 and 3, reading beta row 5 first.
  for (int t = T - 1 - begin; t > T - 1 - end; --t) {
    const std::size_t base = table_row(string[t], N);
    const double* R = p.recur_out + base;
    const double* F = p.next_out + base;
    const double* later = s.beta[t + 1];
    double* now = s.beta[t];
    for (int i = 0; i < N - 1; ++i) {
      now[i] = weigh(R[i], r[i], later[i]) + weigh(F[i], f[i], later[i + 1]);
    }
    // The last state has no next state; with N = 1 the loop above does nothing and this line sets
    // the whole row.
    now[N - 1] = weigh(R[N - 1], r[N - 1], later[N - 1]);
    // Uses the factor the forward pass stored for row t, so that pass must have finished first.
    for (int i = 0; i < N; ++i) now[i] /= s.scales[t];
  }
}

template <int G>
void looping_forward(const pass_tables& p, string_scratch* const* group,
                     const std::int16_t* const* strings, int begin, int end) {
  // The strings run one after another, which changes no value because each works on its own
  // scratch.
  for (int g = 0; g < G; ++g) looping_forward_one(p, *group[g], strings[g], begin, end);
}

template <int G>
void looping_backward(const pass_tables& p, string_scratch* const* group,
                      const std::int16_t* const* strings, const int* ends, int begin, int end) {
  for (int g = 0; g < G; ++g) looping_backward_one(p, *group[g], strings[g], ends[g], begin, end);
}

void looping_gather(const pass_tables& p, string_scratch& scratch, const std::int16_t* string,
                    int T, string_counts& counts) {
  const int N = p.state_num;
  for (int i = 0; i < N; ++i) counts.numer_recur[i] = counts.numer_next[i] = counts.denom[i] = 0;
  clear_symbol_rows(counts, N);
  symbol_rows list{scratch.row_of, counts.symbols, 0};
  // The caller must have set counts.end before the gather, as it enters every posterior.
  const double end = counts.end;
  for (int t = 0; t < T; ++t) {
    const std::int16_t o = string[t];
    // Rows are given to the distinct symbols of the string, so a repeated symbol adds to the same
    // row again.
    const std::size_t at = static_cast<std::size_t>(list.row(o)) * N;
    const std::size_t base = table_row(o, N);
    const double* Rr = p.recur_weight + base;
    const double* Ff = p.next_weight + base;
    const double* a = scratch.alpha[t];
    // Symbol t lies between alpha row t and beta row t + 1, so its transitions pair those two
    // rows.
    const double* b = scratch.beta[t + 1];
    double* symbol_recur = counts.count_recur + at;
    double* symbol_next = counts.count_next + at;
    for (int j = 0; j < N - 1; ++j) {
      const double forward = posterior(Ff[j], a[j], b[j + 1], end);
      const double loop = posterior(Rr[j], a[j], b[j], end);
      counts.numer_recur[j] += loop;
      counts.numer_next[j] += forward;
      // Adding the two posteriors to each other first fixes the rounding; adding them to denom one
      // by one could change the last bit.
      counts.denom[j] += loop + forward;
      symbol_recur[j] += loop;
      symbol_next[j] += forward;
    }
    // The last state can only loop, so its numer_next stays 0.
    const double loop = posterior(Rr[N - 1], a[N - 1], b[N - 1], end);
    counts.numer_recur[N - 1] += loop;
    counts.denom[N - 1] += loop;
    symbol_recur[N - 1] += loop;
  }
  counts.symbol_count = list.count;
  list.forget();
}

void looping_fold(const string_counts& counts, const std::int32_t* rows, int row_count,
                  double* total_recur, double* total_next, int N) {
  for (int r = 0; r < row_count; ++r) {
    const int d = rows[r];
    // Converts from the string's compact rows to the totals' symbol rows: with N = 3, row d = 1
    // holding symbol 5 is read from element 3 and added from element 15.
    const std::size_t base = static_cast<std::size_t>(counts.symbols[d]) * N;
    const double* recur = counts.count_recur + static_cast<std::size_t>(d) * N;
    const double* next = counts.count_next + static_cast<std::size_t>(d) * N;
    for (int i = 0; i < N; ++i) {
      total_recur[base + i] += recur[i];
      total_next[base + i] += next[i];
    }
  }
}

// The sequence 0 .. kGroupSize - 1 becomes group sizes 1 .. kGroupSize. The null members are the
// strings-across kernels, which have no looping form.
template <int... Gs>
kernel_layouts looping_layouts(std::integer_sequence<int, Gs...>) {
  return {{&looping_forward<Gs + 1>...},
          {&looping_backward<Gs + 1>...},
          nullptr,
          nullptr,
          &looping_gather,
          &looping_fold};
}

}  // namespace

kernel_layouts looping_kernels() {
  return looping_layouts(std::make_integer_sequence<int, kGroupSize>{});
}
