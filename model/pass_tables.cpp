/*
 * Allocates, fills and frees the flat arrays that a pass reads in place of the state objects. The
 * sizes stored at allocation steer every later load, so the states passed in must match them.
 * Loading has to be repeated whenever the probabilities change, because the weights are products
 * computed at that moment.
 */
#include "pass_tables.h"

#include <new>

#include "fatal.h"
#include "state.h"

namespace {
constexpr const char* kName = "pass_tables";
}

pass_tables* alloc_pass_tables(int state_num, int symbol_num) {
  pass_tables* tables = new (std::nothrow) pass_tables{};
  if (tables == nullptr) fatal_no_memory(kName);
  const std::size_t N = static_cast<std::size_t>(state_num);
  const std::size_t M = static_cast<std::size_t>(symbol_num);
  std::size_t NM = 0;
  // Six arrays take this size; a wrapped product would leave them too short for the loops that
  // fill them.
  if (!checked_product(N, M, NM)) fatal_no_memory(kName);
  tables->state_num = state_num;
  tables->symbol_num = symbol_num;
  tables->recur_trans = alloc_array<double>(N, kName);
  tables->next_trans = alloc_array<double>(N, kName);
  tables->recur_out = alloc_array<double>(NM, kName);
  tables->next_out = alloc_array<double>(NM, kName);
  tables->recur_weight = alloc_array<double>(NM, kName);
  tables->next_weight = alloc_array<double>(NM, kName);
  tables->numer_recur = alloc_array<double>(N, kName);
  tables->numer_next = alloc_array<double>(N, kName);
  tables->denom = alloc_array<double>(N, kName);
  tables->count_recur = alloc_array<double>(NM, kName);
  tables->count_next = alloc_array<double>(NM, kName);
  tables->seen_symbols = alloc_array<std::int32_t>(M, kName);
  tables->symbol_seen = alloc_array<unsigned char>(M, kName);
  // Counts and flags start from zero here, whereas the probabilities and weights need
  // load_pass_tables before they are read.
  for (std::size_t e = 0; e < NM; ++e) tables->count_recur[e] = tables->count_next[e] = 0;
  for (std::size_t k = 0; k < M; ++k) tables->symbol_seen[k] = 0;
  tables->seen_count = 0;
  return tables;
}

void release_pass_tables(pass_tables*& tables) {
  if (tables == nullptr) return;
  release_array(tables->recur_trans);
  release_array(tables->next_trans);
  release_array(tables->recur_out);
  release_array(tables->next_out);
  release_array(tables->recur_weight);
  release_array(tables->next_weight);
  release_array(tables->numer_recur);
  release_array(tables->numer_next);
  release_array(tables->denom);
  release_array(tables->count_recur);
  release_array(tables->count_next);
  release_array(tables->seen_symbols);
  release_array(tables->symbol_seen);
  delete tables;
  // Clearing the caller's pointer makes a second release return at the null test.
  tables = nullptr;
}

void load_pass_tables(pass_tables& tables, state* const* states) {
  const int N = tables.state_num;
  const int M = tables.symbol_num;
  for (int i = 0; i < N; ++i) {
    tables.recur_trans[i] = states[i]->set_recur_trans(state::kReadOnly);
    tables.next_trans[i] = states[i]->set_next_trans(state::kReadOnly);
  }
  for (int i = 0; i < N; ++i) {
    for (int k = 0; k < M; ++k) {
      // With N = 3, symbol 2 of state 1 lands at 2 * 3 + 1 = 7. The cast comes first so that the
      // product is not formed in int.
      const std::size_t e = static_cast<std::size_t>(k) * N + i;
      tables.recur_out[e] = states[i]->set_recur_out(k, state::kReadOnly);
      tables.next_out[e] = states[i]->set_next_out(k, state::kReadOnly);
      // Needs the transitions copied by the first loop: an output of 0.5 and a transition of 0.2
      // give 0.1.
      tables.recur_weight[e] = tables.recur_out[e] * tables.recur_trans[i];
      tables.next_weight[e] = tables.next_out[e] * tables.next_trans[i];
    }
  }
}
