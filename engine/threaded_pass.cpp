// The threaded pass: blocks of strings claimed in store order, each counted
// into the work space of the thread that claims it and added to the
// totals by that same thread when its turn comes, stripe by stripe. Only
// the running totals of a stripe pass from core to core, never a block's
// counts; a thread whose turn has not come counts its next block meanwhile
// and adds what has its turn between the steps of its strings. Each stripe
// adds the blocks one after another in block order, so every total adds
// the strings' counts in store order whatever the number of threads.
#include <algorithm>
#include <atomic>
#include <thread>

#include "fatal.h"
#include "pass_engine.h"
#include "spin_wait.h"
#include "string_work.h"

namespace {
constexpr int kNoBlock = -1;
// Rounds a thread with nothing else to do waits for the thread that holds
// the next block of a stripe before it adds that block itself: long enough
// for a thread at work to reach its next step, so that on a quiet machine
// counts stay where they were made, short beside a thread taken off its
// processor.
constexpr int kPatientRounds = kSpinRounds / 2;
}  // namespace

// The fold of a threaded pass: for each stripe of the totals, the next
// block to add and whether a thread is adding it now; the next block to
// claim.
struct pass_engine::fold_progress {
  struct alignas(64) stripe {
    std::atomic<int> next{0};
    std::atomic<bool> held{false};
  };
  stripe stripes[kFoldStripes];
  int blocks = 0;
  double total = 0;  // the forward values, added by the holder of stripe 0
  alignas(64) std::atomic<int> claimed{0};
  std::atomic<bool> failed{false};
};

// The blocks a thread has counted into its work space and not yet seen
// added whole, and the stripes of each that it has seen added; set n holds
// block[n].
struct pass_engine::lane_sets {
  thread_work* own = nullptr;
  int block[kMostSetsPerLane];
  unsigned added[kMostSetsPerLane] = {};
  int count = 0;
  int usable = kSetsPerLane;
  bool claims_left = true;

  lane_sets() { std::fill(block, block + kMostSetsPerLane, kNoBlock); }
};

// Adds stripe `stripe` of block `b` if its turn has come and no other
// thread is adding it; true when added.
bool pass_engine::fold_turn(fold_progress& fold, int b, int stripe) {
  fold_progress::stripe& s = fold.stripes[stripe];
  if (s.next.load(std::memory_order_acquire) != b) return false;
  if (s.held.exchange(true, std::memory_order_acquire)) return false;
  const bool turn = s.next.load(std::memory_order_relaxed) == b;
  if (turn) {
    const int first = b * work_->block_size;
    const int count = std::min(work_->block_size, model_.string_num - first);
    fold_block(count, work_->blocks[b].slots, fold.total, stripe, stripe + 1);
    s.next.store(b + 1, std::memory_order_release);
    work_->blocks[b].stripes_left.fetch_sub(1, std::memory_order_acq_rel);
  }
  s.held.store(false, std::memory_order_release);
  return turn;
}

// Adds every stripe of the calling thread's blocks whose turn has come and
// frees the slots of the blocks that every stripe has added; true when a
// stripe was added. A stripe whose running totals are still at an earlier
// block ends the look at this block's later stripes, which mostly trail
// it: a thread at work looks again soon, and each look at a stripe that
// other threads are adding costs a transfer between caches.
bool pass_engine::fold_own_blocks(fold_progress& fold, lane_sets& mine) {
  bool added = false;
  // Only the usable sets hold blocks: each new block takes the first free.
  for (int n = 0; n < mine.usable && mine.count > 0; ++n) {
    const int b = mine.block[n];
    if (b == kNoBlock) continue;
    for (int stripe = 0; stripe < kFoldStripes; ++stripe) {
      const unsigned bit = 1u << stripe;
      if ((mine.added[n] & bit) != 0) continue;
      const int next = fold.stripes[stripe].next.load(std::memory_order_acquire);
      if (next < b) break;
      if (next > b || fold_turn(fold, b, stripe)) {
        mine.added[n] |= bit;
        added |= next == b;
      }
    }
    if (mine.added[n] == (1u << kFoldStripes) - 1 &&
        work_->blocks[b].stripes_left.load(std::memory_order_acquire) == 0) {
      mine.block[n] = kNoBlock;
      mine.added[n] = 0;
      --mine.count;
    }
  }
  return added;
}

// Adds, for each stripe, the counted blocks whose turn has come whichever
// thread counted them: for a thread with nothing else to do while the one
// that holds the next block is off its processor. True when one was added.
bool pass_engine::help_stalled_blocks(fold_progress& fold) {
  bool added = false;
  for (int stripe = 0; stripe < kFoldStripes; ++stripe) {
    const int b = fold.stripes[stripe].next.load(std::memory_order_acquire);
    if (b >= fold.blocks) continue;
    if (work_->blocks[b].state.load(std::memory_order_acquire) != pass_block::kCounted) continue;
    added |= fold_turn(fold, b, stripe);
  }
  return added;
}

// Whether the totals wait for a block that a thread is still counting:
// the next block of some stripe is claimed and not yet counted.
bool pass_engine::waits_for_counting(fold_progress& fold) const {
  const int claimed = fold.claimed.load(std::memory_order_relaxed);
  for (const fold_progress::stripe& stripe : fold.stripes) {
    const int b = stripe.next.load(std::memory_order_acquire);
    if (b < fold.blocks && b < claimed &&
        work_->blocks[b].state.load(std::memory_order_acquire) == pass_block::kPending) {
      return true;
    }
  }
  return false;
}

// Waits until one of the calling thread's usable sets is free, or the pass
// is abandoned, adding the thread's own blocks as their turns come. After a
// while it adds the stalled blocks of other threads too; when the totals
// wait for a block that another thread is still counting it takes one set
// more, so that it counts on meanwhile; with nothing to do it yields its
// processor.
void pass_engine::wait_for_a_set(fold_progress& fold, lane_sets& mine) {
  for (int round = 0;; ++round) {
    const int wanted = mine.claims_left ? mine.usable - 1 : 0;
    if (mine.count <= wanted) return;
    if (fold.failed.load(std::memory_order_relaxed) || context_.cancelled()) return;
    if (fold_own_blocks(fold, mine)) {
      round = 0;
      continue;
    }
    if (round < kPatientRounds) {
      spin_pause();
    } else if (help_stalled_blocks(fold)) {
      round = 0;
    } else if (mine.claims_left && mine.usable < kMostSetsPerLane && waits_for_counting(fold)) {
      ++mine.usable;
    } else {
      std::this_thread::yield();
    }
  }
}

// One thread's part of a threaded pass: it claims the next block while it
// has a free set, counts it into that set, and adds its blocks to the
// totals as their turns come; it returns when no block is left to claim and
// its own have been added, or when the pass is abandoned. A thread that
// finds no memory marks the pass failed.
void pass_engine::run_lane(fold_progress& fold) {
  const int block = work_->block_size;
  lane_sets mine;
  if (fold.failed.load(std::memory_order_relaxed)) return;
  if (!work_->fit_this_thread(mine.own, kMostSetsPerLane * block)) {
    fold.failed.store(true, std::memory_order_relaxed);
    return;
  }
  const std::function<void()> between = [this, &fold, &mine] { fold_own_blocks(fold, mine); };
  for (;;) {
    if (fold.failed.load(std::memory_order_relaxed) || context_.cancelled()) return;
    if (!mine.claims_left || mine.count == mine.usable) {
      wait_for_a_set(fold, mine);
      if (!mine.claims_left && mine.count == 0) return;
      continue;
    }
    const int b = fold.claimed.fetch_add(1, std::memory_order_relaxed);
    if (b >= fold.blocks) {
      mine.claims_left = false;
      continue;
    }
    if (context_.block_hook != nullptr) context_.block_hook(work_pool::worker_index());
    const int set = static_cast<int>(
        std::find(mine.block, mine.block + kMostSetsPerLane, kNoBlock) - mine.block);
    string_counts* slots = mine.own->slots + static_cast<std::size_t>(set) * block;
    const int first = b * block;
    count_block(first, std::min(block, model_.string_num - first), *mine.own, slots, true,
                &between);
    pass_block& record = work_->blocks[b];
    record.slots = slots;
    record.stripes_left.store(kFoldStripes, std::memory_order_relaxed);
    record.state.store(pass_block::kCounted, std::memory_order_release);
    mine.block[set] = b;
    ++mine.count;
    fold_own_blocks(fold, mine);
  }
}

double pass_engine::count_threaded(int helpers) {
  work_->share_blocks(helpers);
  const int block = work_->block_size;
  fold_progress fold;
  fold.blocks = (model_.string_num + block - 1) / block;
  for (int b = 0; b < fold.blocks; ++b) {
    work_->blocks[b].state.store(pass_block::kPending, std::memory_order_relaxed);
  }
  const int lanes = std::min(helpers + 1, fold.blocks);
  run_on_team(static_cast<std::size_t>(lanes), [this, &fold](std::size_t) { run_lane(fold); });
  if (context_.cancelled()) throw_training_cancelled();
  if (fold.failed.load()) fatal_no_memory("string_work");
  return fold.total;
}
