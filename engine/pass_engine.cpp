// The engine's work space, the one-thread pass and the scoring pass.
#include "pass_engine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include "accumulators.h"
#include "allocation.h"
#include "block_counts.h"
#include "fatal.h"
#include "model_tables.h"
#include "string_work.h"

namespace {
// The fewest strings, and the least work in steps of states (a state at one
// symbol of a string), of a pass for each thread that shares it: below
// them, the threads' waits for one another's turns cost more than their
// share of the counting.
constexpr int kStringsPerThread = 24;
constexpr double kStepsPerThread = 24000;
}  // namespace

pass_engine::pass_engine(hmm& model, const pass_context& context)
    : model_(model), context_(context) {
  tables_ = alloc_pass_tables(model.state_num, model.symbol_num);
  // Processes that share a class by a relay must cut it into the same
  // blocks, so they count alone.
  const bool relayed = context.relay != nullptr && context.relay->relays_every_pass();
  const int threads = relayed ? 0 : context.thread_count();
  work_ = alloc_string_work(model.state_num, model.symbol_num, model.max_len, threads,
                            model.string_num);
  count_distinct_symbols();
}

pass_engine::~pass_engine() {
  end_team();
  release_pass_tables(tables_);
  release_string_work(work_);
  release_array(distinct_);
}

void pass_engine::count_distinct_symbols() {
  const std::size_t strings = static_cast<std::size_t>(model_.string_num);
  // In doubles, which no count of strings and states can overflow; the
  // limit is a rule of thumb, not a result.
  double steps = 0;
  for (std::size_t s = 0; s < strings; ++s) steps += model_.string_len[s];
  steps *= model_.state_num;
  const double by_strings = model_.string_num / kStringsPerThread;
  most_helpers_ = static_cast<int>(std::min(by_strings, std::floor(steps / kStepsPerThread))) - 1;
  distinct_ = alloc_array<std::int32_t>(strings, "string_work");
  unsigned char* seen =
      alloc_array<unsigned char>(static_cast<std::size_t>(model_.symbol_num), "string_work");
  std::memset(seen, 0, static_cast<std::size_t>(model_.symbol_num));
  for (std::size_t s = 0; s < strings; ++s) {
    const std::int16_t* string = model_.strings[s];
    const int T = model_.string_len[s];
    std::int32_t count = 0;
    for (int t = 0; t < T; ++t) {
      count += seen[string[t]] ^ 1;
      seen[string[t]] = 1;
    }
    for (int t = 0; t < T; ++t) seen[string[t]] = 0;
    distinct_[s] = count;
  }
  release_array(seen);
}

// Lays the counts of strings first .. first + count - 1 out one after
// another from where the values of the first of `slots` (slots of `own`)
// begin, each with the rows of its own distinct symbols only, so that a
// block's counts fill the fewest cache lines and pages; each slot has room
// for the most there can be.
void pass_engine::place_slots(int first, int count, const thread_work& own,
                              string_counts* slots) const {
  const std::size_t N = static_cast<std::size_t>(model_.state_num);
  const std::size_t slot_values = (3 + 2 * own.distinct) * N;
  double* at = own.slot_values + static_cast<std::size_t>(slots - own.slots) * slot_values;
  for (int j = 0; j < count; ++j) {
    const std::size_t rows = static_cast<std::size_t>(distinct_[first + j]) * N;
    string_counts& slot = slots[j];
    slot.numer_recur = at;
    slot.numer_next = at + N;
    slot.denom = at + 2 * N;
    slot.count_recur = at + 3 * N;
    slot.count_next = slot.count_recur + rows;
    slot.rows = distinct_[first + j];
    at = slot.count_next + rows;
  }
}

void pass_engine::clear_symbol_totals() {
  const std::size_t NM = static_cast<std::size_t>(model_.state_num) * model_.symbol_num;
  std::memset(work_->total_recur, 0, NM * sizeof(double));
  std::memset(work_->total_next, 0, NM * sizeof(double));
}

// The symbol-major totals of the pass into the model's state-major ones.
void pass_engine::store_symbol_totals() {
  const int N = model_.state_num;
  for (int k = 0; k < model_.symbol_num; ++k) {
    const double* total_recur = work_->total_recur + static_cast<std::size_t>(k) * N;
    const double* total_next = work_->total_next + static_cast<std::size_t>(k) * N;
    for (int i = 0; i < N; ++i) {
      model_.b_number_sum_recur[i][k] = total_recur[i];
      model_.b_number_sum_next[i][k] = total_next[i];
    }
  }
}

// Counts the strings first .. first + count - 1 into `slots` with the
// scratches of `own`, in groups of strings of nearly the same length, with
// the rows of each string grouped by stripe when the pass adds its totals
// stripe by stripe. `between`, when given, runs between the steps.
void pass_engine::count_block(int first, int count, thread_work& own, string_counts* slots,
                              bool striped, const std::function<void()>* between) {
  place_slots(first, count, own, slots);
  count_string_block(*tables_, model_.strings, model_.string_len, first, count, own, slots, scored_,
                     between);
  for (int j = 0; j < count; ++j) {
    if (striped) {
      group_rows_by_stripe(slots[j], work_->stripe_shift);
    } else {
      keep_rows_in_order(slots[j], own.rows_in_order);
    }
  }
}

// Adds stripes first .. end - 1 of a string's counts to the totals: stripe
// 0 also holds the transition counts.
void pass_engine::fold_string_stripes(const string_counts& counts, int first, int end) {
  const int N = model_.state_num;
  if (first == 0) {
    for (int i = 0; i <= N - 2; ++i) {
      model_.a_numer_sum_recur[i] += counts.numer_recur[i];
      model_.a_numer_sum_next[i] += counts.numer_next[i];
      model_.a_denom_sum_recur[i] += counts.denom[i];
      model_.a_denom_sum_next[i] += counts.denom[i];
    }
    model_.a_numer_sum_recur[N - 1] += counts.numer_recur[N - 1];
    model_.a_denom_sum_recur[N - 1] += counts.denom[N - 1];
  }
  // A symbol absent from the string would add only +0, which leaves a
  // total of nonnegative counts as it is. The symbol totals are kept
  // symbol-major during the pass, so that one symbol's counts are added
  // side by side; the last state's forward count is 0.
  const int from = counts.stripe_start[first];
  tables_->kernels.fold(counts, counts.stripe_rows + from, counts.stripe_start[end] - from,
                        work_->total_recur, work_->total_next, N);
}

// Adds stripes first .. end - 1 of the counts of a block to the totals,
// string by string; stripe 0 also adds each string's forward value to the
// running total and, in a scored pass, its log-likelihood to the pass's.
void pass_engine::fold_block(int count, const string_counts* slots, double& total, int first,
                             int end) {
  for (int j = 0; j < count; ++j) {
    if (first == 0) {
      total += slots[j].end;
      if (scored_) log_likelihood_ += slots[j].score;
    }
    fold_string_stripes(slots[j], first, end);
  }
}

// The calling thread counts the pass alone, block by block, each block
// added whole as soon as it is counted.
double pass_engine::count_alone() {
  if (context_.pool != nullptr) work_->share_blocks(0);
  const int block = work_->block_size;
  thread_work* own = nullptr;
  if (!work_->fit_this_thread(own)) fatal_no_memory("string_work");
  double total = 0;
  for (int first = 0; first < model_.string_num; first += block) {
    if (context_.cancelled()) throw_training_cancelled();
    const int count = std::min(block, model_.string_num - first);
    count_block(first, count, *own, own->slots, false, nullptr);
    fold_block(count, own->slots, total, 0, kFoldStripes);
  }
  return total;
}

double pass_engine::count_pass() {
  clear_totals(model_);
  log_likelihood_ = 0;
  clear_symbol_totals();
  load_pass_tables(*tables_, model_.states);
  work_pool* pool = context_.pool;
  // With no worker free to share the pass (they train other classes, or
  // the machine is busy), the calling thread counts it alone, in its own
  // cache. A pass takes no more threads than it has strings for: below a
  // few dozen strings or thousands of steps a thread, their waits for one
  // another's turns cost more than their share of the counting.
  const int helpers = pool != nullptr ? std::min(pool->round_helpers(team_), most_helpers_) : 0;
  double total = 0;
  if (context_.relay != nullptr && context_.relay->relays_pass()) {
    total = count_relayed_blocks();
  } else if (helpers <= 0) {
    total = count_alone();
  } else {
    total = count_threaded(helpers);
  }
  store_symbol_totals();
  save_totals(model_);
  return total;
}

double pass_engine::score_pass() {
  load_pass_tables(*tables_, model_.states);
  if (context_.relay != nullptr && context_.relay->relays_pass()) return score_relayed_blocks();
  const int strings = model_.string_num;
  double total = 0;
  std::atomic<bool> failed{false};
  for (int first = 0; first < strings; first += work_->score_count) {
    if (context_.cancelled()) throw_training_cancelled();
    const int count = std::min(work_->score_count, strings - first);
    auto score_one = [this, first, &failed](std::size_t j) {
      const int s = first + static_cast<int>(j);
      thread_work* own = nullptr;
      if (!work_->fit_this_thread(own)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      string_scratch* scratch = &own->scratches[0];
      const std::int16_t* string = model_.strings[s];
      forward_group_pass(*tables_, &scratch, &string, &model_.string_len[s], 1);
      work_->scores[j] = log_likelihood(*scratch, model_.string_len[s]);
    };
    if (context_.pool != nullptr && count > 1) {
      run_on_team(static_cast<std::size_t>(count), score_one);
    } else {
      for (int j = 0; j < count; ++j) score_one(static_cast<std::size_t>(j));
    }
    if (failed.load()) fatal_no_memory("string_work");
    for (int j = 0; j < count; ++j) total += work_->scores[j];
  }
  return total;
}

void pass_engine::keep_team(bool keep) {
  keep_team_ = keep;
  if (!keep) end_team();
}

// Runs body(i) for i in [0, count) on the engine's team of threads, formed
// at its first threaded pass and kept while keep_team holds; without a
// team (no memory for one), on the calling thread.
void pass_engine::run_on_team(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (!team_) team_ = context_.pool->start_team();
  if (!team_) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  context_.pool->run_round(team_, count, body);
  // Out of a training loop no pass may follow soon: the helpers go.
  if (!keep_team_) end_team();
}

void pass_engine::end_team() {
  if (!team_) return;
  context_.pool->end_team(team_);
  team_.reset();
}

void release_pass_work_of_this_thread() {
  release_this_thread_work();
}
