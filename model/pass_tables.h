// Flat, symbol-major copies of a model's probabilities, read once per
// training pass, and the per-string scratch counts of the one-scan
// accumulation. Entry [k * N + i] belongs to symbol k and state i, so the
// values of one time step lie side by side.
#pragma once

#include <cstdint>

class state;

struct pass_tables {
  int state_num;
  int symbol_num;
  double* recur_trans;   // r_i
  double* next_trans;    // f_i
  double* recur_out;     // R_i(k)
  double* next_out;      // F_i(k)
  double* recur_weight;  // R_i(k) * r_i, the first product of a self-loop posterior
  double* next_weight;   // F_i(k) * f_i, the first product of a forward posterior

  // Counts of the string at hand, each summed over t from 0 before it is
  // added to the model's totals.
  double* numer_recur;
  double* numer_next;
  double* denom;
  double* count_recur;  // [k * N + i]
  double* count_next;
  // Symbols that occur in the string at hand; only their counts are nonzero.
  std::int32_t* seen_symbols;
  std::int32_t seen_count;
  unsigned char* symbol_seen;
};

pass_tables* alloc_pass_tables(int state_num, int symbol_num);
void release_pass_tables(pass_tables*& tables);

// Reads every probability through the state accessors.
void load_pass_tables(pass_tables& tables, state* const* states);
