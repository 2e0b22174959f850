// Construction, random initialisation and release of a model.
#include "hmm.h"

#include <iostream>
#include <new>

#include "allocation.h"
#include "model_reports.h"
#include "my_rand.h"

hmm::hmm(int states, int symbols, int seed, int model_number)
    : hmm(states, symbols, seed, model_number, unannounced{}) {
  const model_reports& reports = current_model_reports();
  if (reports.reports() != 0) *reports.out << "Using random model...\n\n";
}

// The sizes must be set before the allocation reads them, and the states must exist before the
// random probabilities are written into them.
hmm::hmm(int states, int symbols, int seed, int model_number, unannounced) {
  model_id = model_number;
  symbol_num = symbols;
  state_num = states;
  alloc_model_matrices();
  rnd_init_hmm_probs(seed);
}

hmm::~hmm() {
  if (states != nullptr) {
    for (int i = 0; i < state_num; ++i) {
      // A null slot is a state that was never made. The two output arrays are released here,
      // before the state that holds their pointers goes.
      if (states[i] == nullptr) continue;
      release_array(states[i]->recur_out);
      release_array(states[i]->next_out);
      delete states[i];
    }
  }
  release_array(states);
  alpha.release();
  beta.release();
  gamma_next.release();
  gamma_recur.release();
  strings.release();
  b_number_sum_recur.release();
  b_number_sum_next.release();
  release_array(a_numer_sum_recur);
  release_array(a_numer_sum_next);
  release_array(a_denom_sum_recur);
  release_array(a_denom_sum_next);
  release_array(scaling_factors);
  release_array(string_len);
  release_array(a_numer_save_recur);
  release_array(a_numer_save_next);
  release_array(a_denom_save_recur);
  release_array(a_denom_save_next);
  b_number_save_recur.release();
  b_number_save_next.release();
}

void hmm::alloc_model_matrices() {
  if (state_num <= 0 || symbol_num <= 0) {
    fatal(255, "ERROR: alloc_model_matrices(), must define global sizes\n");
  }
  // Each state is allocated apart: the whole is checked first, so that a
  // model that cannot fit fails at once rather than state by state.
  const auto N = static_cast<std::uint64_t>(state_num);
  // Widened to 64 bits so that the byte counts below are not computed in int; 12 states of 256
  // symbols need 24576 bytes for each output table.
  const auto M = static_cast<std::uint64_t>(symbol_num);
  memory_budget budget;
  budget.add(N, sizeof(state*) + sizeof(state), "states");
  budget.add(N, M * sizeof(double), "recur_out");
  budget.add(N, M * sizeof(double), "next_out");
  states = alloc_array<state*>(static_cast<std::size_t>(state_num), "states");
  // All slots are null before the first state is made, so the table never holds an indeterminate
  // pointer.
  for (int i = 0; i < state_num; ++i) states[i] = nullptr;
  for (int i = 0; i < state_num; ++i) {
    states[i] = new (std::nothrow) state(symbol_num);
    if (states[i] == nullptr) fatal_no_memory("states");
  }
}

// Keeps the last four decimal digits of a draw: 123456 gives 0.3456. The result moves in steps of
// 0.0001 and never reaches 1.
static double draw_fraction() {
  return (my_rand::my_random() % 10000) / 10000.0;
}

void hmm::rnd_sym_probs(double* probs) {
  double sum = 0;
  for (int k = 0; k < symbol_num; ++k) {
    probs[k] = draw_fraction();
    sum = sum + probs[k];
  }
  // All draws zero: there is nothing to normalise, so fall back to the
  // uniform distribution.
  if (sum == 0) {
    for (int k = 0; k < symbol_num; ++k) probs[k] = 1.0 / symbol_num;
    return;
  }
  for (int k = 0; k < symbol_num; ++k) probs[k] = probs[k] / sum;
}

// The same seed gives the same model only while the order of draws stays as it is: for each state
// the self-loop probability, then M self-loop outputs, then M forward outputs.
void hmm::rnd_init_hmm_probs(int seed) {
  my_rand::my_srandom(static_cast<std::uint32_t>(seed));
  double* prob_sums = alloc_array<double>(static_cast<std::size_t>(symbol_num), "prob_sums");
  for (int i = 0; i < state_num; ++i) {
    state& s = *states[i];
    const double x = draw_fraction();
    rnd_sym_probs(prob_sums);
    s.set_recur_trans(x);
    for (int k = 0; k < symbol_num; ++k) s.set_recur_out(k, prob_sums[k]);
    rnd_sym_probs(prob_sums);
    // The complement makes the two transitions sum to 1 without another draw.
    s.set_next_trans(1.0 - x);
    for (int k = 0; k < symbol_num; ++k) s.set_next_out(k, prob_sums[k]);
  }
  // The last state has no successor, so its forward probability is overwritten with 0; its
  // self-loop keeps the value drawn above.
  states[state_num - 1]->set_next_trans(0.0);
  release_array(prob_sums);
}
