// A discrete left-to-right hidden Markov model of N states over M symbols,
// with its training-string store and the work matrices of scaled
// Baum-Welch re-estimation.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>

#include "load_str.h"
#include "pass_context.h"
#include "row_matrix.h"
#include "state.h"

struct pass_tables;
struct string_work;
struct string_counts;
struct thread_work;

// When training ends: a pass that changes the parameters by no more than
// `threshold`, one whose log-likelihood per symbol gains less than
// `min_gain` over the pass before (NaN: never), or `max_passes` passes
// (with a warning).
struct stopping_rule {
  double threshold = 0;
  int max_passes = 10000;
  double min_gain = std::numeric_limits<double>::quiet_NaN();
  // Whether verbose reports say which rule ended training.
  bool report = false;
};

class hmm {
 public:
  // A model with random initial probabilities drawn after seeding with
  // `seed`.
  hmm(int states, int symbols, int seed, int model_number);
  // The same model, trained in `context` (its pool, cancel flag, streams
  // and history) instead of the default one.
  hmm(int states, int symbols, int seed, int model_number, const pass_context& context);
  // The same, announcing nothing under verbose: its initial model is made
  // after its strings are loaded (segmental_init).
  struct unannounced {};
  hmm(int states, int symbols, int seed, int model_number, const pass_context& context,
      unannounced);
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
  // Frees the model's part of the one-scan passes: the flat tables and the
  // pass totals (the threads keep their own work space). A pass after it
  // needs alloc_training_matrices again.
  void release_pass_work();

  // Scaled forward-backward and scoring.
  void rescale_alphas(int t);
  void rescale_betas(int t);
  double alpha_F(const std::int16_t* string, int T);
  double beta_I(const std::int16_t* string, int T);
  double test(const std::int16_t* string, int T);

  // Transition posteriors and expected counts.
  void compute_gamma(const std::int16_t* string, int T);
  double a_numer(int i, int j, int T);
  double a_denom(int i, int j, int T);
  double b_numer(int i, int j, int k, const std::int16_t* string, int T);
  double set_cumulative_ab_counts();
  double set_ab_counts(const std::int16_t* string, int T);
  // The accumulation of set_cumulative_ab_counts built from the per-count
  // operations above, one scan per count; it gives the same totals and is
  // kept as the reference for the one-scan path.
  double set_cumulative_ab_counts_literal();

  // A part of a pass that the model's relay shares with other processes:
  // the parameters the pass starts from, as doubles (parameter_count of
  // them), then the relay's blocks counted, with each string's
  // log-likelihood when `scored`, or scored only.
  std::size_t parameter_count() const;
  void parameters_to(double* values) const;
  void parameters_from(const double* values);
  void count_relayed_part(bool scored);
  void score_relayed_part();
  // The most doubles a relayed pass hands on from part to part, for N
  // states and M symbols.
  static std::size_t running_total_count(int states, int symbols);

  // Re-estimation and training loop.
  double reestimate();
  double batch_train(double threshold);
  double batch_train(const stopping_rule& rule);

  // Replaces the initial model by one counted from the stored strings: each
  // cut into N equal segments, then re-segmented by its Viterbi path under
  // the model of the segments before, until no segmentation changes or
  // after `max_rounds` re-segmentations. Needs the work matrices; returns
  // the re-segmentations made.
  int segmental_init(int max_rounds = kMaxSegmentRounds);

  static constexpr int kMaxPasses = 10000;
  static constexpr int kMaxSegmentRounds = 100;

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

 private:
  pass_context context;
  // The strings of the model's class that load_string_matrix saw, stored
  // or too short to be.
  int class_strings = 0;

  // Flat copies of the probabilities and the scratch of the one-scan
  // accumulation; allocated with the work matrices.
  pass_tables* tables = nullptr;
  string_work* work = nullptr;
  // Whether a pass also totals the log-likelihood of the strings from its
  // own forward passes (for the gain rule), and that total.
  bool scored_pass = false;
  double pass_log_likelihood = 0;
  // The threads that share this model's passes while it trains, kept from
  // pass to pass while keep_pass_team holds.
  work_pool::team pass_team;
  bool keep_pass_team = false;

  struct fold_progress;
  void fold_string_stripes(const string_counts& counts, int first, int end);
  void count_block(int first, int count, thread_work& own, thread_work& into, bool striped);
  void fold_block(int count, const string_counts* slots, double& total, int first, int end);
  void add_block_stripe(int b, int stripe, fold_progress& fold);
  void add_counted_blocks(fold_progress& fold, int from);
  void wait_for_block_set(int b, fold_progress& fold);
  void count_pass_block(int b, fold_progress& fold);
  void start_threaded_pass(int blocks);
  void plan_lanes(fold_progress& fold, int threads);
  bool claim_block(int b);
  int unclaimed_front(fold_progress& fold);
  int take_lane(fold_progress& fold);
  void count_lane(int lane, fold_progress& fold);
  void run_on_team(std::size_t count, const std::function<void(std::size_t)>& body);
  void end_pass_team();
  double score_all_strings();
  double count_relayed_blocks();
  double score_relayed_blocks();
  void clear_totals();
  void clear_symbol_totals();
  void store_symbol_totals();
  void release_work_vectors();
  void save_totals();
  void add_literal_counts(const std::int16_t* string, int T, bool from_saved);
  void warn_forward_count(int i);
  void warn_no_usable_string();
  void report_stop(const stopping_rule& rule, int passes, double change, double gain);
  void count_segments(const int* steps);
  void estimate_from_segments();
};
