// The schedule of a threaded pass: blocks of strings counted by the
// workers and added to the totals in block order, whole or stripe by
// stripe, and the scoring passes over the same blocks.
#include <algorithm>
#include <atomic>
#include <cstring>

#include "hmm.h"
#include "pass_tables.h"
#include "spin_wait.h"
#include "string_work.h"
#include "work_pool.h"

namespace {
// A threaded pass adds its totals stripe by stripe when at least one block
// in this many of the pass before found its turn not yet come.
constexpr std::size_t kStripedWhenWaiting = 4;
}  // namespace

namespace {
// Waits until `folded` reaches `block`. The wait is usually short, and it
// lies on the chain of blocks that are added up one after another, so the
// thread spins for a while before it sleeps.
void wait_for_turn(const std::atomic<int>& folded, int block) {
  if (spin_until([&] { return folded.load(std::memory_order_acquire) == block; })) return;
  for (int done = folded.load(std::memory_order_acquire); done != block;
       done = folded.load(std::memory_order_acquire)) {
    folded.wait(done, std::memory_order_acquire);
  }
}
}  // namespace

// The blocks of a threaded pass that each stripe of the totals has added
// (only stripe 0 when the pass adds all stripes at once), and how many
// blocks found their turn not yet come.
struct hmm::folded_blocks {
  explicit folded_blocks(bool by_stripe) : striped(by_stripe) {}
  const bool striped;
  // The counts share one cache line: a thread whose turn has come for
  // every stripe then finds it so at the cost of one transfer.
  alignas(64) std::atomic<int> blocks[kFoldStripes] = {};
  alignas(64) std::atomic<int> waited{0};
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

// Orders the strings of a block by length, so that the strings counted
// together have nearly the same length and run in step almost throughout.
// Which strings are paired does not change any count.
void hmm::pair_by_length(int first, int count, std::int32_t* order) const {
  for (int j = 0; j < count; ++j) order[j] = j;
  std::sort(order, order + count, [this, first](std::int32_t x, std::int32_t y) {
    const int length_x = string_len[first + x], length_y = string_len[first + y];
    return length_x != length_y ? length_x < length_y : x < y;
  });
}

// Counts the strings first + order[position] .. of group `group` of the
// block into the thread's slots, side by side.
void hmm::count_group_of_block(int first, int count, thread_work& own, std::size_t group) {
  const int position = kGroupSize * static_cast<int>(group);
  const int members = std::min(kGroupSize, count - position);
  string_scratch* scratch[kGroupSize];
  const std::int16_t* string[kGroupSize];
  int length[kGroupSize];
  string_counts* counts[kGroupSize];
  for (int q = 0; q < members; ++q) {
    const int j = own.order[position + q];
    scratch[q] = &own.scratches[q];
    string[q] = strings[first + j];
    length[q] = string_len[first + j];
    counts[q] = &own.slots[j];
  }
  count_group(*tables, scratch, string, length, counts, members);
}

// Counts the strings first .. first + count - 1 into the thread's slots, in
// groups of strings of nearly the same length, with the rows of each
// string grouped by stripe when the pass adds its totals stripe by stripe.
void hmm::count_block(int first, int count, thread_work& own, bool striped) {
  pair_by_length(first, count, own.order);
  for (int group = 0; kGroupSize * group < count; ++group) {
    count_group_of_block(first, count, own, static_cast<std::size_t>(group));
  }
  for (int j = 0; j < count; ++j) {
    if (striped) {
      group_rows_by_stripe(own.slots[j], work->stripe_shift);
    } else {
      keep_rows_in_order(own.slots[j], own.rows_in_order);
    }
  }
}

// Adds stripes first .. end - 1 of the counts of a block to the totals,
// string by string; stripe 0 also adds each string's forward value to the
// running total.
void hmm::fold_block(int count, const string_counts* slots, double& total, int first, int end) {
  for (int j = 0; j < count; ++j) {
    if (first == 0) total += slots[j].end;
    fold_string_stripes(slots[j], first, end);
  }
}

// Counts block `b` of a threaded pass into the calling thread's own slots,
// then adds it to the totals stripe by stripe, each stripe once every block
// before it has added that stripe. The counts stay in the cache of the
// thread that made them; only the totals pass from thread to thread, and
// while one thread adds a stripe of its block, the thread of the block
// before adds the next stripe of its own. A thread that finds no memory for
// its work space marks the pass failed; the blocks after it are passed
// over.
void hmm::count_and_fold_block(int b, folded_blocks& folded, double& total,
                               std::atomic<bool>& failed) {
  const int first = b * work->block_size;
  const int count = std::min(work->block_size, string_num - first);
  thread_work* own = nullptr;
  bool counted = false;
  // A cancelled pass is thrown away.
  if (!context.cancelled() && !failed.load(std::memory_order_relaxed)) {
    counted = work->fit_this_thread(own);
    if (counted) {
      count_block(first, count, *own, folded.striped);
    } else {
      failed.store(true, std::memory_order_relaxed);
    }
  }
  const int step = folded.striped ? 1 : kFoldStripes;
  for (int stripe = 0; stripe < kFoldStripes; stripe += step) {
    std::atomic<int>& added = folded.blocks[stripe];
    if (stripe == 0 && added.load(std::memory_order_acquire) != b) {
      folded.waited.fetch_add(1, std::memory_order_relaxed);
    }
    wait_for_turn(added, b);
    if (counted && !failed.load(std::memory_order_relaxed)) {
      fold_block(count, own->slots, total, stripe, stripe + step);
    }
    added.store(b + 1, std::memory_order_release);
    added.notify_all();
  }
}

// The strings are counted in blocks and each string's counts are added to
// the totals one string after another in store order, so the totals are the
// same doubles whatever the number of threads. With a training pool the
// blocks are counted side by side and added up in order as they come.
double hmm::set_cumulative_ab_counts() {
  clear_totals();
  clear_symbol_totals();
  load_pass_tables(*tables, states);
  work_pool* pool = context.pool;
  double total = 0;
  if (context.relay != nullptr) {
    total = count_relayed_blocks();
  } else if (pool == nullptr) {
    const int block = work->block_size;
    thread_work* own = nullptr;
    if (!work->fit_this_thread(own)) fatal_no_memory("string_work");
    for (int first = 0; first < string_num; first += block) {
      const int count = std::min(block, string_num - first);
      count_block(first, count, *own, false);
      fold_block(count, own->slots, total, 0, kFoldStripes);
    }
  } else {
    work->share_blocks(pool->idle_workers());
    const int block = work->block_size;
    folded_blocks folded(striped_fold);
    std::atomic<bool> failed{false};
    const std::size_t blocks = static_cast<std::size_t>((string_num + block - 1) / block);
    pool->parallel_for(blocks, [this, &folded, &total, &failed](std::size_t b) {
      count_and_fold_block(static_cast<int>(b), folded, total, failed);
    });
    // Stripes cost a little more to add; they pay only while threads wait
    // for one another's blocks.
    striped_fold = folded.waited.load() * kStripedWhenWaiting >= blocks;
    if (context.cancelled()) throw_training_cancelled();
    if (failed.load()) fatal_no_memory("string_work");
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
