// A discrete left-to-right hidden Markov model of N states over M symbols,
// with its training-string store and the work matrices of scaled
// Baum-Welch re-estimation.
#pragma once

#include <cstdint>
#include <cstdio>

#include "load_str.h"
#include "row_matrix.h"
#include "smoothing.h"
#include "state.h"

class hmm {
 public:
  // A model with random initial probabilities drawn after seeding with
  // `seed`; announced under verbose on the calling thread's reports.
  hmm(int states, int symbols, int seed, int model_number);
  // The same, announcing nothing: its initial model is made after its
  // strings are loaded (segmental initialisation).
  struct unannounced {};
  hmm(int states, int symbols, int seed, int model_number, unannounced);
  // A model read from a model file: the record numbered `model_number`, or
  // the first record from the current position when it is -1.
  hmm(std::FILE* file, int model_number);
  hmm(const hmm&) = delete;
  hmm& operator=(const hmm&) = delete;
  ~hmm();

  // Construction and random initialisation.
  void alloc_model_matrices();
  void rnd_init_hmm_probs(int seed);
  void rnd_sym_probs(double* probs);

  // Model file and listings.
  void dump_model(std::FILE* file);
  void load_model(std::FILE* file, int model_number);
  void show_probs();
  void dump_string(std::FILE* file);

  // Training-string store and work matrices.
  int load_string_matrix(const sequence* records, int count);
  int allo_one_class_string_matrix(const sequence* records, int count);
  void one_string_init();
  void copy_string_in(const sequence& record);
  void append_string(const sequence& record, int count);
  void alloc_training_matrices();

  // Scaled forward-backward and scoring.
  void rescale_alphas(int t);
  void rescale_betas(int t);
  double alpha_F(const std::int16_t* string, int T);
  double beta_I(const std::int16_t* string, int T);
  double test(const std::int16_t* string, int T);

  // Transition posteriors and expected counts, one scan per count as the
  // recurrences are written: the reference that the pass engine is held
  // to bit for bit.
  void compute_gamma(const std::int16_t* string, int T);
  double a_numer(int i, int j, int T);
  double a_denom(int i, int j, int T);
  double b_numer(int i, int j, int k, const std::int16_t* string, int T);
  double set_cumulative_ab_counts();
  double set_ab_counts(const std::int16_t* string, int T);

  // Re-estimation, and the training loop of the threshold alone on the
  // reference passes; programs train through the pass engine.
  double reestimate();
  // The same with `prior`'s pseudo-counts added to the totals where each
  // ratio is taken, and its floor raising the output probabilities; the
  // default prior gives reestimate()'s doubles. Returns the change.
  double reestimate(const smoothing& prior);
  double batch_train(double threshold);

  int model_id = 0;
  int file_pos = 0;
  int state_num = 0;
  int symbol_num = 0;
  int max_len = 0;
  int string_capacity = 0;
  int string_num = 0;
  row_matrix<std::int16_t> strings;
  int* string_len = nullptr;
  state** states = nullptr;
  row_matrix<double> alpha;
  row_matrix<double> beta;
  row_matrix<double> gamma_next;
  row_matrix<double> gamma_recur;
  double* scaling_factors = nullptr;
  double* a_numer_sum_recur = nullptr;
  double* a_numer_sum_next = nullptr;
  double* a_denom_sum_recur = nullptr;
  double* a_denom_sum_next = nullptr;
  row_matrix<double> b_number_sum_recur;
  row_matrix<double> b_number_sum_next;
  double* a_numer_save_recur = nullptr;
  double* a_numer_save_next = nullptr;
  double* a_denom_save_recur = nullptr;
  double* a_denom_save_next = nullptr;
  row_matrix<double> b_number_save_recur;
  row_matrix<double> b_number_save_next;
};
