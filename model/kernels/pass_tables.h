// Flat, symbol-major copies of a model's probabilities, read once per
// training pass. Entry [k * N + i] belongs to symbol k and state i, so the
// values that one time step needs lie side by side.
#pragma once

#include "kernel_set.h"

struct pass_tables {
  int state_num;
  int symbol_num;
  double* recur_trans;   // r_i
  double* next_trans;    // f_i
  double* recur_out;     // R_i(k)
  double* next_out;      // F_i(k)
  double* recur_weight;  // R_i(k) * r_i, the first product of a self-loop posterior
  double* next_weight;   // F_i(k) * f_i, the first product of a forward posterior
  kernel_set kernels;    // the kernels of the model, chosen once for N and the processor
};

// The tables of a model of N states and M symbols, and its kernel set.
pass_tables* alloc_pass_tables(int state_num, int symbol_num);
void release_pass_tables(pass_tables*& tables);
