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
  // The blocks of lane j are j, j + lanes, j + 2 lanes, ...; each lane has
  // sets_per_lane sets of its own, used by its blocks in turn.
  int lanes = 1;
  int sets_per_lane = 1;
  double total = 0;  // the forward values, added by the holder of stripe 0
  alignas(64) std::atomic<int> set_waiters{0};
  std::atomic<bool> failed{false};
  // No block below it is unclaimed.
  alignas(64) std::atomic<int> front{0};

  int set_of(int b) const { return b % lanes * sets_per_lane + b / lanes % sets_per_lane; }
  // The blocks that use the sets in turn before a set comes round again.
  int set_period() const { return lanes * sets_per_lane; }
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
    fold_block(count, work->sets[fold.set_of(b)].counts.slots, fold.total, stripe, stripe + 1);
  }
  if (block.stripes_left.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  std::atomic<int>& turn = work->sets[fold.set_of(b)].turn;
  turn.store(b + fold.set_period());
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
  std::atomic<int>& turn = work->sets[fold.set_of(b)].turn;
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
    const int set = fold.set_of(b);
    counted = work->fit_this_thread(own, 0) && work->fit_block_set(set);
    if (counted) {
      const int first = b * work->block_size;
      const int count = std::min(work->block_size, string_num - first);
      count_block(first, count, *own, work->sets[set].counts, true);
    } else {
      fold.failed.store(true, std::memory_order_relaxed);
    }
  }
  block.state.store(counted ? pass_block::kCounted : pass_block::kPassedOver);
  add_counted_blocks(fold, b % kFoldStripes);
}

// Claims block `b` for the calling thread; false when another has it.
bool hmm::claim_block(int b) {
  return !work->blocks[b].claimed.exchange(true, std::memory_order_acq_rel);
}

// The lowest block not yet claimed, or fold.blocks.
int hmm::unclaimed_front(fold_progress& fold) {
  int f = fold.front.load(std::memory_order_acquire);
  while (f < fold.blocks && work->blocks[f].claimed.load(std::memory_order_acquire)) ++f;
  int seen = fold.front.load(std::memory_order_relaxed);
  while (seen < f && !fold.front.compare_exchange_weak(seen, f)) {
  }
  return f;
}

// A lane for the calling thread: the one its worker number gives, so that
// from pass to pass a thread takes the same blocks, or else the first that
// no thread has. Each of the pass's lanes calls it once, so one is left.
int hmm::take_lane(fold_progress& fold) {
  const int preferred = work_pool::worker_index() % fold.lanes;
  for (int n = 0; n < fold.lanes; ++n) {
    const int lane = (preferred + n) % fold.lanes;
    if (!work->blocks[lane].lane_taken.exchange(true, std::memory_order_acq_rel)) return lane;
  }
  return preferred;  // not reached: there are as many calls as lanes
}

// The blocks of lane `lane`, counted into the lane's own sets, so that a
// thread writes counts where it wrote them a few blocks before, and from
// pass to pass the same blocks (their strings and their sets) go to the same
// lane. A lane whose next block is a row of lanes or more ahead of the
// lowest block not yet claimed takes that block instead: the blocks are
// claimed nearly in order, a thread that is taken off its processor, or a
// lane no thread has begun, holds up no one, and as every claimed block
// waits only for blocks a turn of the sets before it, which are claimed
// already, the pass cannot stall.
void hmm::count_lane(int lane, fold_progress& fold) {
  int own = lane;
  for (;;) {
    while (own < fold.blocks && work->blocks[own].claimed.load(std::memory_order_relaxed)) {
      own += fold.lanes;
    }
    const int front = unclaimed_front(fold);
    if (front >= fold.blocks) return;
    const int b = own < fold.blocks && own < front + fold.lanes ? own : front;
    if (claim_block(b)) count_pass_block(b, fold);
  }
}

// Runs body(i) for i in [0, count) on the model's team of threads, formed
// at its first threaded pass and kept until training ends; without a team
// (no memory for one), on the calling thread.
void hmm::run_on_team(std::size_t count, const std::function<void(std::size_t)>& body) {
  if (!pass_team) pass_team = context.pool->start_team();
  if (!pass_team) {
    for (std::size_t i = 0; i < count; ++i) body(i);
    return;
  }
  context.pool->run_round(pass_team, count, body);
  // Out of a training loop no pass may follow soon: the helpers go.
  if (!keep_pass_team) end_pass_team();
}

void hmm::end_pass_team() {
  if (!pass_team) return;
  context.pool->end_team(pass_team);
  pass_team.reset();
}

// Makes the block records and sets ready for a threaded pass of `blocks`.
void hmm::start_threaded_pass(int blocks) {
  for (int b = 0; b < blocks; ++b) {
    work->blocks[b].state.store(pass_block::kPending, std::memory_order_relaxed);
    work->blocks[b].claimed.store(false, std::memory_order_relaxed);
    work->blocks[b].lane_taken.store(false, std::memory_order_relaxed);
  }
}

// Cuts a threaded pass into lanes, one for each thread that may take part,
// with as many sets each as the sets allow, and gives every set its first
// block.
void hmm::plan_lanes(fold_progress& fold, int threads) {
  fold.lanes = std::max(std::min({threads, work->set_count / kSetsPerLane, fold.blocks}), 1);
  fold.sets_per_lane = std::max(work->set_count / fold.lanes, 1);
  for (int b = 0; b < fold.set_period(); ++b) {
    work->sets[fold.set_of(b)].turn.store(b, std::memory_order_relaxed);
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
  const int helpers = pool != nullptr ? pool->round_helpers(pass_team) : 0;
  if (context.relay != nullptr && context.relay->relays_pass()) {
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
    plan_lanes(fold, helpers + 1);
    run_on_team(static_cast<std::size_t>(fold.lanes),
                [this, &fold](std::size_t) { count_lane(take_lane(fold), fold); });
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
  if (context.relay != nullptr && context.relay->relays_pass()) return score_relayed_blocks();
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
      run_on_team(static_cast<std::size_t>(count), score_one);
    } else {
      for (int j = 0; j < count; ++j) score_one(static_cast<std::size_t>(j));
    }
    if (failed.load()) fatal_no_memory("string_work");
    for (int j = 0; j < count; ++j) total += work->scores[j];
  }
  return total;
}
