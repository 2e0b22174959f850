// Strings drawn from a trained model record with the project's own
// generator (my_rand), so that one seed gives the same strings on every
// machine. The caller seeds the generator (my_rand::my_srandom) once and
// then draws; the generator is global, so one sampling runs at a time.
//
// A string's path starts in state 0. At every symbol the state takes its
// self-loop with probability r / (r + f) and its forward step otherwise (r
// and f its stored transition probabilities; the last state always loops),
// and the symbol is drawn from the output distribution of the transition
// taken, divided by its sum. A draw is one my_random() value u over 2^31,
// and the choice the first entry whose running sum in index order exceeds
// u times the total.
#pragma once

#include <cstdint>

#include "model_reader.h"

class model_sampler {
 public:
  // Tables of `record`, built once. A record with a transition pair or an
  // output distribution whose sum is not positive and finite throws
  // std::invalid_argument naming the state; a failed allocation ends the
  // program with its message.
  explicit model_sampler(const model_record& record);
  model_sampler(model_sampler&& other) noexcept;
  model_sampler(const model_sampler&) = delete;
  model_sampler& operator=(const model_sampler&) = delete;
  model_sampler& operator=(model_sampler&&) = delete;
  ~model_sampler();

  // One string of `length` symbols (length >= 0) into `symbols`, and when
  // `states` is not null the state that emitted each symbol.
  void sample(int length, std::int16_t* symbols, std::int32_t* states = nullptr) const;

  int state_num() const { return state_num_; }
  int symbol_num() const { return symbol_num_; }

 private:
  int state_num_;
  int symbol_num_;
  void release();

  double* stay_ = nullptr;              // r_i / (r_i + f_i); 1 for the last state
  double* recur_cumulative_ = nullptr;  // running sums, state i at [i * M, (i + 1) * M)
  double* next_cumulative_ = nullptr;
};

// A length drawn uniformly from [low, high] (0 <= low <= high): low plus
// my_random() modulo (high - low + 1).
int draw_sample_length(int low, int high);
