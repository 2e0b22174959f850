/*
 * Allocates, fills and frees the flat probability tables that the counting kernels read.
 * Allocation fixes the sizes and picks the kernels for the number of states; loading then copies
 * the values out of the state objects and can be repeated on the same tables. The kernels see only
 * these copies, so a changed probability reaches them at the next load.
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
  std::size_t NM = 0;
  if (!checked_product(N, static_cast<std::size_t>(symbol_num), NM)) fatal_no_memory(kName);
  tables->state_num = state_num;
  tables->symbol_num = symbol_num;
  tables->kernels = choose_kernels(state_num);
  tables->recur_trans = alloc_array<double>(N, kName);
  tables->next_trans = alloc_array<double>(N, kName);
  tables->recur_out = alloc_array<double>(NM, kName);
  tables->next_out = alloc_array<double>(NM, kName);
  tables->recur_weight = alloc_array<double>(NM, kName);
  tables->next_weight = alloc_array<double>(NM, kName);
  return tables;
}

// Takes the pointer by reference and nulls it, so a second call returns at once.
void release_pass_tables(pass_tables*& tables) {
  if (tables == nullptr) return;
  release_array(tables->recur_trans);
  release_array(tables->next_trans);
  release_array(tables->recur_out);
  release_array(tables->next_out);
  release_array(tables->recur_weight);
  release_array(tables->next_weight);
  delete tables;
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
      // With N = 3, symbol 2 and state 1 land at entry 7.
      const std::size_t e = static_cast<std::size_t>(k) * N + i;
      tables.recur_out[e] = states[i]->set_recur_out(k, state::kReadOnly);
      tables.next_out[e] = states[i]->set_next_out(k, state::kReadOnly);
      // Serves the posteriors alone, which start with out * trans. The recurrences compute out *
      // (trans * x), which can round differently, and so read the separate factors.
      tables.recur_weight[e] = tables.recur_out[e] * tables.recur_trans[i];
      tables.next_weight[e] = tables.next_out[e] * tables.next_trans[i];
    }
  }
}
