// The schedule of a threaded pass: blocks of strings counted by the
// workers and added to the totals in block order, whole or stripe by
// stripe, and the scoring passes over the same blocks.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "block_counts.h"
#include "hmm.h"
#include "pass_tables.h"
#include "spin_wait.h"
#include "string_work.h"
#include "work_pool.h"

// The fold of a threaded pass: for each stripe of the totals, the next
// block to add and whether a thread is adding it now. Whoever is free adds
// the blocks whose turn has come, whichever thread counted them.
struct hmm::fold_progress {
  struct alignas(64) stripe {
    std::atomic<int> next{0};
    std::atomic<bool> held{false};
  };
  stripe stripes[kFoldStripes];
  int blocks = 0;
  double total = 0;  // the forward values, added by the holder of stripe 0
  alignas(64) std::atomic<int> set_waiters{0};
  std::atomic<bool> failed{false};
};

// Adds stripes first .. end - 1 of a string's counts to the totals: stripe
// 0 also holds the transition counts.
void hmm::fold_string_stripes(const string_counts& counts, int first, int end) {
  const int N = state_num;
  if (first == 0) {
    for (int i = 0; i <= N - 2; ++i) {
      a_numer_sum_recur[i] += counts.numer_recur[i];
      a_numer_sum_next[i] += counts.numer_next[i];
      a_denom_sum_recur[i] += counts.denom[i];
      a_denom_sum_next[i] += counts.denom[i];
    }
    a_numer_sum_recur[N - 1] += counts.numer_recur[N - 1];
    a_denom_sum_recur[N - 1] += counts.denom[N - 1];
  }
  // A symbol absent from the string would add only zeros. The symbol
  // totals are kept symbol-major during the pass, so that one symbol's
  // counts are added side by side; the last state's forward count is 0.
  const int from = counts.stripe_start[first];
  tables->kernels.fold(counts, counts.stripe_rows + from, counts.stripe_start[end] - from,
                       work->total_recur, work->total_next, N);
}

void hmm::clear_symbol_totals() {
  const std::size_t NM = static_cast<std::size_t>(state_num) * symbol_num;
  std::memset(work->total_recur, 0, NM * sizeof(double));
  std::memset(work->total_next, 0, NM * sizeof(double));
}

// The symbol-major totals of the pass into the model's state-major ones.
void hmm::store_symbol_totals() {
  const int N = state_num;
  for (int k = 0; k < symbol_num; ++k) {
    const double* total_recur = work->total_recur + static_cast<std::size_t>(k) * N;
    const double* total_next = work->total_next + static_cast<std::size_t>(k) * N;
    for (int i = 0; i < N; ++i) {
      b_number_sum_recur[i][k] = total_recur[i];
      b_number_sum_next[i][k] = total_next[i];
    }
  }
}

// Counts the strings first .. first + count - 1 into the slots of `into`
// with the scratches of `own`, in groups of strings of nearly the same
// length, with the rows of each string grouped by stripe when the pass adds
// its totals stripe by stripe.
void hmm::count_block(int first, int count, thread_work& own, thread_work& into, bool striped) {
  count_string_block(*tables, strings, string_len, first, count, own, into, scored_pass);
  for (int j = 0; j < count; ++j) {
    if (striped) {
      group_rows_by_stripe(into.slots[j], work->stripe_shift);
    } else {
      keep_rows_in_order(into.slots[j], into.rows_in_order);
    }
  }
}

// Adds stripes first .. end - 1 of the counts of a block to the totals,
// string by string; stripe 0 also adds each string's forward value to the
// running total and, in a scored pass, its log-likelihood to the pass's.
void hmm::fold_block(int count, const string_counts* slots, double& total, int first, int end) {
  for (int j = 0; j < count; ++j) {
    if (first == 0) {
      total += slots[j].end;
      if (scored_pass) pass_log_likelihood += slots[j].score;
    }
    fold_string_stripes(slots[j], first, end);
  }
}

// Adds stripe `stripe` of block `b` to the totals. The last stripe to add
// a block hands its set on to the block that uses it next.
void hmm::add_block_stripe(int b, int stripe, fold_progress& fold) {
  pass_block& block = work->blocks[b];
  if (block.state.load(std::memory_order_acquire) == pass_block::kCounted &&
      !fold.failed.load(std::memory_order_relaxed)) {
    const int first = b * work->block_size;
    const int count = std::min(work->block_size, string_num - first);
    fold_block(count, work->sets[b % work->set_count].counts.slots, fold.total, stripe, stripe + 1);
  }
  if (block.stripes_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::atomic<int>& turn = work->sets[b % work->set_count].turn;
  turn.store(b + work->set_count);
  if (fold.set_waiters.load() > 0) turn.notify_all();
}

// Adds every block whose turn has come, stripe by stripe, starting at
// stripe `from`; a stripe that another thread is adding is left to it. A
// thread that lets go of a stripe looks once more for a block counted
// meanwhile, whose thread found the stripe held.
void hmm::add_counted_blocks(fold_progress& fold, int from) {
  for (int n = 0; n < kFoldStripes; ++n) {
    const int index = (from + n) % kFoldStripes;
    fold_progress::stripe& stripe = fold.stripes[index];
    while (!stripe.held.exchange(true)) {
      int b = stripe.next.load(std::memory_order_relaxed);
      for (; b < fold.blocks && work->blocks[b].state.load() != pass_block::kPending; ++b) {
        add_block_stripe(b, index, fold);
      }
      stripe.next.store(b, std::memory_order_relaxed);
      stripe.held.store(false);
      if (b >= fold.blocks || work->blocks[b].state.load() == pass_block::kPending) break;
    }
  }
}

// Waits until block `b` may use its set, adding the blocks whose turn has
// come meanwhile: the block before it in the set waits for those.
void hmm::wait_for_block_set(int b, fold_progress& fold) {
  std::atomic<int>& turn = work->sets[b % work->set_count].turn;
  const auto ready = [&turn, b] { return turn.load(std::memory_order_acquire) == b; };
  if (ready()) return;
  add_counted_blocks(fold, b % kFoldStripes);
  if (spin_until(ready)) return;
  fold.set_waiters.fetch_add(1);
  for (int seen = turn.load(); seen != b; seen = turn.load()) turn.wait(seen);
  fold.set_waiters.fetch_sub(1);
}

// Counts block `b` of a threaded pass into its set, marks it counted, and
// adds whatever blocks have their turn: the fold goes on with whichever
// thread is free, so a thread taken off its processor holds up only the
// block it has. A thread that finds no memory marks the pass failed; the
// blocks after it are passed over.
void hmm::count_pass_block(int b, fold_progress& fold) {
  pass_block& block = work->blocks[b];
  block.stripes_left.store(kFoldStripes, std::memory_order_relaxed);
  bool counted = false;
  // A cancelled pass is thrown away.
  if (!context.cancelled() && !fold.failed.load(std::memory_order_relaxed)) {
    if (context.block_hook != nullptr) context.block_hook(work_pool::worker_index());
    wait_for_block_set(b, fold);
    thread_work* own = nullptr;
    counted = work->fit_this_thread(own, 0) && work->fit_block_set(b);
    if (counted) {
      const int first = b * work->block_size;
      const int count = std::min(work->block_size, string_num - first);
      count_block(first, count, *own, work->sets[b % work->set_count].counts, true);
    } else {
      fold.failed.store(true, std::memory_order_relaxed);
    }
  }
  block.state.store(counted ? pass_block::kCounted : pass_block::kPassedOver);
  add_counted_blocks(fold, b % kFoldStripes);
}

// Makes the block records and sets ready for a threaded pass of `blocks`.
void hmm::start_threaded_pass(int blocks) {
  for (int b = 0; b < blocks; ++b) {
    work->blocks[b].state.store(pass_block::kPending, std::memory_order_relaxed);
  }
  for (int s = 0; s < work->set_count; ++s) {
    work->sets[s].turn.store(s, std::memory_order_relaxed);
  }
}

// The strings are counted in blocks and each string's counts are added to
// the totals one string after another in store order, so the totals are the
// same doubles whatever the number of threads. With a training pool the
// blocks are counted side by side and added up in order as they come.
double hmm::set_cumulative_ab_counts() {
  clear_totals();
  pass_log_likelihood = 0;
  clear_symbol_totals();
  load_pass_tables(*tables, states);
  work_pool* pool = context.pool;
  double total = 0;
  // With no worker free to share the pass (they train other classes, or
  // the machine is busy), the calling thread counts it alone, in its own
  // cache.
  const int helpers = pool != nullptr ? pool->idle_workers() : 0;
  if (context.relay != nullptr) {
    total = count_relayed_blocks();
  } else if (helpers <= 0) {
    if (pool != nullptr) work->share_blocks(0);
    const int block = work->block_size;
    thread_work* own = nullptr;
    if (!work->fit_this_thread(own)) fatal_no_memory("string_work");
    for (int first = 0; first < string_num; first += block) {
      if (context.cancelled()) throw_training_cancelled();
      const int count = std::min(block, string_num - first);
      count_block(first, count, *own, *own, false);
      fold_block(count, own->slots, total, 0, kFoldStripes);
    }
  } else {
    work->share_blocks(helpers);
    const int block = work->block_size;
    fold_progress fold;
    fold.blocks = (string_num + block - 1) / block;
    start_threaded_pass(fold.blocks);
    pool->parallel_for(static_cast<std::size_t>(fold.blocks), [this, &fold](std::size_t b) {
      count_pass_block(static_cast<int>(b), fold);
    });
    total = fold.total;
    if (context.cancelled()) throw_training_cancelled();
    if (fold.failed.load()) fatal_no_memory("string_work");
  }
  store_symbol_totals();
  save_totals();
  return total;
}

// The total log-likelihood of the store under the current parameters, the
// scores added in store order.
double hmm::score_all_strings() {
  load_pass_tables(*tables, states);
  if (context.relay != nullptr) return score_relayed_blocks();
  work_pool* pool = context.pool;
  double total = 0;
  std::atomic<bool> failed{false};
  for (int first = 0; first < string_num; first += work->score_count) {
    if (context.cancelled()) throw_training_cancelled();
    const int count = std::min(work->score_count, string_num - first);
    auto score_one = [this, first, &failed](std::size_t j) {
      const int s = first + static_cast<int>(j);
      thread_work* own = nullptr;
      if (!work->fit_this_thread(own)) {
        failed.store(true, std::memory_order_relaxed);
        return;
      }
      string_scratch* scratch = &own->scratches[0];
      const std::int16_t* string = strings[s];
      forward_group_pass(*tables, &scratch, &string, &string_len[s], 1);
      work->scores[j] = log_likelihood(*scratch, string_len[s]);
    };
    if (pool != nullptr && count > 1) {
      pool->parallel_for(static_cast<std::size_t>(count), score_one);
    } else {
      for (int j = 0; j < count; ++j) score_one(static_cast<std::size_t>(j));
    }
    if (failed.load()) fatal_no_memory("string_work");
    for (int j = 0; j < count; ++j) total += work->scores[j];
  }
  return total;
}
