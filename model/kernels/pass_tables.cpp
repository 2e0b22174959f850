/*
 * Allocates and frees the per-model tables that the passes read, and stores the kernel set chosen
 * for the state count beside them. The probabilities are not copied in here. An allocation that
 * fails ends in fatal_no_memory.
 */
#include "pass_tables.h"

#include <new>

#include "allocation.h"
#include "fatal.h"

namespace {
constexpr const char* kName = "pass_tables";
}

pass_tables* alloc_pass_tables(int state_num, int symbol_num) {
  pass_tables* tables = new (std::nothrow) pass_tables{};
  if (tables == nullptr) fatal_no_memory(kName);
  const std::size_t N = static_cast<std::size_t>(state_num);
  std::size_t NM = 0;
  // The product is checked before it sizes the four symbol tables: 3 states and 4 symbols need 12
  // entries, the last at 3 * 3 + 2 = 11.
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

void release_pass_tables(pass_tables*& tables) {
  if (tables == nullptr) return;
  release_array(tables->recur_trans);
  release_array(tables->next_trans);
  release_array(tables->recur_out);
  release_array(tables->next_out);
  release_array(tables->recur_weight);
  release_array(tables->next_weight);
  delete tables;
  // Clears the caller's pointer, so a second release returns at the null test.
  tables = nullptr;
}
