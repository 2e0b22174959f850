// The pass engine: the machinery that fills a model's accumulators. It
// takes a model whose strings are stored and whose work matrices are
// allocated, counts every string with the kernels on the flat tables, on
// the threads of its context or through its relay, and adds each string's
// counts to the model's totals in store order, so that the totals are the
// doubles of the model's own set_cumulative_ab_counts whatever the number
// of threads or processes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "hmm.h"
#include "pass_context.h"

struct pass_tables;
struct string_work;
struct string_counts;
struct thread_work;

class pass_engine {
 public:
  // Work space for `model` (strings stored, work matrices allocated) in
  // `context`; the model must outlive the engine. A failed allocation is
  // fatal ("pass_tables", "string_work").
  pass_engine(hmm& model, const pass_context& context);
  pass_engine(const pass_engine&) = delete;
  pass_engine& operator=(const pass_engine&) = delete;
  ~pass_engine();

  hmm& model() { return model_; }
  const pass_context& context() const { return context_; }

  // One full accumulation over the store: the six totals and their saved
  // twins, and the result, bit for bit those of
  // model().set_cumulative_ab_counts().
  double count_pass();
  // Whether count_pass also totals each string's log-likelihood from its
  // own forward pass (the gain rule reads it), and that total of the last
  // count pass, the scores added in store order.
  void total_log_likelihood(bool wanted) { scored_ = wanted; }
  double counted_log_likelihood() const { return log_likelihood_; }
  // The total log-likelihood of the store under the current parameters:
  // the sum of model().test over the strings, in store order.
  double score_pass();

  // Keeps the threads that share the passes with the model from pass to
  // pass while `keep` holds (a training loop); otherwise they leave after
  // every pass.
  void keep_team(bool keep);

  // A part of a pass that the context's relay shares with other processes:
  // the relay's blocks counted (with each string's log-likelihood when
  // `scored`), or scored only, under the parameters the part was given.
  void count_relayed_part(bool scored);
  void score_relayed_part();
  // The most doubles a relayed pass hands on from part to part, for N
  // states and M symbols.
  static std::size_t running_total_count(int states, int symbols);

 private:
  struct fold_progress;
  struct lane_sets;

  void count_distinct_symbols();
  void place_slots(int first, int count, const thread_work& own, string_counts* slots) const;
  void clear_symbol_totals();
  void store_symbol_totals();
  void count_block(int first, int count, thread_work& own, string_counts* slots, bool striped,
                   const std::function<void()>* between);
  void fold_string_stripes(const string_counts& counts, int first, int end);
  void fold_block(int count, const string_counts* slots, double& total, int first, int end);
  double count_alone();
  double count_threaded(int helpers);
  void run_lane(fold_progress& fold);
  bool fold_own_blocks(fold_progress& fold, lane_sets& mine);
  bool fold_turn(fold_progress& fold, int b, int stripe);
  bool help_stalled_blocks(fold_progress& fold);
  bool waits_for_counting(fold_progress& fold) const;
  void wait_for_a_set(fold_progress& fold, lane_sets& mine);
  void run_on_team(std::size_t count, const std::function<void(std::size_t)>& body);
  void end_team();
  double count_relayed_blocks();
  double score_relayed_blocks();

  hmm& model_;
  pass_context context_;
  pass_tables* tables_ = nullptr;
  string_work* work_ = nullptr;
  bool scored_ = false;
  // The most helpers a pass of these strings takes, by their number and
  // their steps. It sits in the padding after scored_ so that the members
  // after it keep their places: moved by 8 bytes, they made a class of
  // 2000 strings on 15 threads beside busy processes 13 % slower.
  int most_helpers_ = 0;
  double log_likelihood_ = 0;
  // The distinct symbols of each stored string: a block's counts take
  // only the rows its strings need, side by side.
  std::int32_t* distinct_ = nullptr;
  work_pool::team team_;
  bool keep_team_ = false;
};

// Releases the calling thread's pass work space now (it is done training
// for a while); a thread's work space otherwise goes when the thread ends.
void release_pass_work_of_this_thread();
