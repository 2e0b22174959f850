// Segmental initialisation: an initial model counted from a segmentation
// of the class's strings into one segment per state, refined by Viterbi
// re-segmentation.
#include "segmental_init.h"

#include <cmath>
#include <cstring>
#include <iostream>

#include "accumulators.h"
#include "allocation.h"
#include "model_tables.h"
#include "viterbi.h"

namespace {

constexpr const char* kName = "segmentation";

// An array released when it goes out of scope, also when a fatal error
// ends the class's training.
template <class T>
struct owned {
  T* values = nullptr;
  explicit owned(std::size_t count) : values(alloc_array<T>(count, kName)) {}
  owned(const owned&) = delete;
  owned& operator=(const owned&) = delete;
  ~owned() { release_array(values); }
};

std::size_t checked(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (!checked_product(a, b, product)) fatal_no_memory(kName);
  return product;
}

// The flat tables of the Viterbi weights, released with the scope.
struct owned_tables {
  pass_tables* tables;
  owned_tables(int N, int M) : tables(alloc_pass_tables(N, M)) {}
  owned_tables(const owned_tables&) = delete;
  owned_tables& operator=(const owned_tables&) = delete;
  ~owned_tables() { release_pass_tables(tables); }
};

// A ratio of counts; nothing counted gives 0, which the floor raises.
double ratio(double count, double total) {
  return total > 0 ? count / total : 0;
}

// The counts of a segmentation into the six totals: `steps` holds, per
// stored string, the time steps of its N - 1 forward arcs. Each symbol adds
// 1 to the arc it is emitted on.
void count_segments(hmm& m, const int* steps) {
  const int N = m.state_num;
  clear_totals(m);
  for (int s = 0; s < m.string_num; ++s) {
    const int* forward = steps + static_cast<std::size_t>(s) * (N - 1);
    int at = 0;
    for (int t = 0; t < m.string_len[s]; ++t) {
      const int k = m.strings[s][t];
      if (at < N - 1 && forward[at] == t) {
        m.a_numer_sum_next[at] += 1;
        m.b_number_sum_next[at][k] += 1;
        m.a_denom_sum_next[at] += 1;
        m.a_denom_sum_recur[at] += 1;
        ++at;
      } else {
        m.a_numer_sum_recur[at] += 1;
        m.b_number_sum_recur[at][k] += 1;
        m.a_denom_sum_recur[at] += 1;
        if (at < N - 1) m.a_denom_sum_next[at] += 1;
      }
    }
  }
}

// Every probability from the counts of a segmentation, floored as
// re-estimation floors; the last state's forward arc, never counted, gets
// the floor.
void estimate_from_segments(hmm& m) {
  const int N = m.state_num;
  const int M = m.symbol_num;
  for (int i = 0; i < N; ++i) {
    state& s = *m.states[i];
    s.set_recur_trans(ratio(m.a_numer_sum_recur[i], m.a_denom_sum_recur[i]));
    s.set_next_trans(ratio(m.a_numer_sum_next[i], m.a_denom_sum_next[i]));
    for (int k = 0; k < M; ++k) {
      s.set_recur_out(k, ratio(m.b_number_sum_recur[i][k], m.a_numer_sum_recur[i]));
      s.set_next_out(k, ratio(m.b_number_sum_next[i][k], m.a_numer_sum_next[i]));
    }
  }
}

}  // namespace

int segmental_init(hmm& model, const pass_context& context, int max_rounds) {
  if (model.string_num == 0) {
    // Nothing to count: the drawn model stays, as random initialisation has it.
    if (context.reports() != 0) *context.out << "Using random model...\n\n";
    return 0;
  }
  const int N = model.state_num;
  const std::size_t NM =
      checked(static_cast<std::size_t>(N), static_cast<std::size_t>(model.symbol_num));
  const std::size_t per_string = static_cast<std::size_t>(N - 1);
  const std::size_t rows = static_cast<std::size_t>(model.max_len);
  owned<int> steps(checked(static_cast<std::size_t>(model.string_num), per_string));
  owned<int> path(per_string);
  owned<double> log_recur(NM), log_next(NM), delta(static_cast<std::size_t>(N));
  owned_tables tables(N, model.symbol_num);
  owned<unsigned char> choice(checked(rows, static_cast<std::size_t>(N))), arcs(rows);
  // N equal segments: state i emits symbols floor(i T / N) .. floor((i + 1) T / N) - 1,
  // the last of them on its forward arc.
  for (int s = 0; s < model.string_num; ++s) {
    const long long T = model.string_len[s];
    for (int i = 0; i + 1 < N; ++i) {
      steps.values[static_cast<std::size_t>(s) * per_string + i] =
          static_cast<int>((i + 1) * T / N - 1);
    }
  }
  int rounds = 0;
  while (true) {
    count_segments(model, steps.values);
    estimate_from_segments(model);
    if (rounds == max_rounds) break;
    load_pass_tables(*tables.tables, model.states);
    viterbi_log_weights(tables.tables->recur_weight, tables.tables->next_weight, N,
                        model.symbol_num, log_recur.values, log_next.values);
    bool changed = false;
    for (int s = 0; s < model.string_num; ++s) {
      if (context.cancelled()) throw_training_cancelled();
      const int T = model.string_len[s];
      viterbi_path(log_recur.values, log_next.values, N, model.strings[s], T, delta.values,
                   choice.values, arcs.values, N - 1);
      int at = 0;
      for (int t = 0; t < T; ++t) {
        if (arcs.values[t] != 0) path.values[at++] = t;
      }
      int* mine = steps.values + static_cast<std::size_t>(s) * per_string;
      if (std::memcmp(mine, path.values, per_string * sizeof(int)) != 0) {
        std::memcpy(mine, path.values, per_string * sizeof(int));
        changed = true;
      }
    }
    if (!changed) break;
    ++rounds;
  }
  if (context.reports() != 0) {
    *context.out << "Using segmental model after " << rounds << " re-segmentations...\n\n";
  }
  return rounds;
}
