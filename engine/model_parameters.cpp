/*
 * Flattens a model's parameters into one array and reads them back. Writer and reader must keep
 * the same order and the array must hold parameter_count doubles, as neither checks its size.
 */
#include "model_parameters.h"

#include <algorithm>
#include <cstring>

std::size_t parameter_count(const hmm& model) {
  // Widened before multiplying, so the product is not computed in int. Three states over 4 symbols
  // need 3 * (2 + 8) = 30 doubles, and the second state starts at index 10.
  return static_cast<std::size_t>(model.state_num) *
         (2 + 2 * static_cast<std::size_t>(model.symbol_num));
}

void parameters_to(const hmm& model, double* values) {
  parameters_to(model.states, model.state_num, model.symbol_num, values);
}

void parameters_to(const state* const* states, int N, int symbols, double* values) {
  const std::size_t M = static_cast<std::size_t>(symbols);
  for (int i = 0; i < N; ++i) {
    const state& s = *states[i];
    *values++ = s.recur_trans;
    *values++ = s.next_trans;
    values = std::copy(s.recur_out, s.recur_out + M, values);
    values = std::copy(s.next_out, s.next_out + M, values);
  }
}

void parameters_from(hmm& model, const double* values) {
  const std::size_t M = static_cast<std::size_t>(model.symbol_num);
  for (int i = 0; i < model.state_num; ++i) {
    state& s = *model.states[i];
    s.recur_trans = *values++;
    s.next_trans = *values++;
    std::memcpy(s.recur_out, values, M * sizeof(double));
    values += M;
    std::memcpy(s.next_out, values, M * sizeof(double));
    values += M;
  }
}
