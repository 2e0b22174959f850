/*
 * Copies a model's probabilities into flat tables, a snapshot that must be loaded again after the
 * states change.
 */
#include "model_tables.h"

#include <cstddef>

#include "state.h"

void load_pass_tables(pass_tables& tables, state* const* states) {
  const int N = tables.state_num;
  const int M = tables.symbol_num;
  for (int i = 0; i < N; ++i) {
    tables.recur_trans[i] = states[i]->set_recur_trans(state::kReadOnly);
    tables.next_trans[i] = states[i]->set_next_trans(state::kReadOnly);
  }
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < M; ++k) {
      // Symbol-major: with N = 4, state 1 and symbol 2 give 2 * 4 + 1 = 9. The cast keeps the
      // product out of int range limits.
      const std::size_t e = static_cast<std::size_t>(k) * N + i;
      tables.recur_out[e] = states[i]->set_recur_out(k, state::kReadOnly);
      tables.next_out[e] = states[i]->set_next_out(k, state::kReadOnly);
      tables.recur_weight[e] = tables.recur_out[e] * tables.recur_trans[i];
      tables.next_weight[e] = tables.next_out[e] * tables.next_trans[i];
    }
  }
}
