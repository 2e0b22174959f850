// The pass engine gives the model's own literal pass bit for bit, on one
// thread and on any number of workers, whatever the size of the blocks that
// each thread counts and adds up in turn, and whether a worker is held up.
#include "pass_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "string_work.h"
#include "work_pool.h"

namespace {

using fixtures::same_bits;

constexpr int kPasses = 6;

// The pass totals, forward total and change of each of kPasses passes, on
// a pool of `workers` threads (0: the calling thread alone).
struct pass_results {
  std::vector<std::vector<double>> totals;
  std::vector<double> forward_totals;
  std::vector<double> changes;
};

// `workers` < 0: the model's own literal pass, without an engine.
// Waits, ten seconds at most, until the pool's workers have started and
// fallen idle, so that the first pass finds its helpers: on a machine busy
// with other tests a new thread may take long to run at all.
void wait_for_idle_workers(work_pool& pool) {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  const int all = std::min(pool.thread_count(), std::max(processors - 1, 0));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (pool.round_helpers(work_pool::team{}) < all && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

pass_results train(int N, int M, const std::vector<sequence>& records, int workers,
                   void (*block_hook)(int) = nullptr) {
  const std::unique_ptr<work_pool> pool =
      workers > 0 ? std::make_unique<work_pool>(workers, false) : nullptr;
  if (pool) wait_for_idle_workers(*pool);
  pass_context context;
  context.pool = pool.get();
  context.block_hook = block_hook;
  hmm model(N, M, 41, 1);
  fixtures::scramble(model, 97);
  model.load_string_matrix(records.data(), static_cast<int>(records.size()));
  model.alloc_training_matrices();
  pass_engine engine(model, context);
  engine.keep_team(true);
  pass_results results;
  for (int pass = 0; pass < kPasses; ++pass) {
    results.forward_totals.push_back(workers < 0 ? model.set_cumulative_ab_counts()
                                                 : engine.count_pass());
    results.totals.push_back(fixtures::pass_totals(model));
    results.changes.push_back(model.reestimate());
  }
  return results;
}

void expect_same_passes(const pass_results& got, const pass_results& expected) {
  for (int pass = 0; pass < kPasses; ++pass) {
    SCOPED_TRACE(testing::Message() << "pass " << pass);
    EXPECT_TRUE(same_bits(got.forward_totals[pass], expected.forward_totals[pass]));
    EXPECT_TRUE(same_bits(got.totals[pass], expected.totals[pass]));
    EXPECT_TRUE(same_bits(got.changes[pass], expected.changes[pass]));
  }
}

struct pass_case {
  int N;
  int M;
  int strings;
  int longest;
};

std::atomic<int> threaded_blocks{0};
void count_threaded_block(int) {
  threaded_blocks.fetch_add(1);
}

TEST(PassEngine, EveryWorkerCountGivesTheLiteralPass) {
  // Blocks of 64 strings with a short last one, blocks of 16 (many symbols
  // and states fill the slots sooner), symbols that leave the last stripe
  // short, and classes too small to share (9 and 4 strings), which the
  // calling thread counts alone whatever the pool. The shared ones have
  // the strings and the steps for every worker.
  struct shared_case {
    pass_case c;
    bool shared;
  };
  const shared_case cases[] = {{{4, 16, 1400, 160}, true},
                               {{12, 300, 150, 400}, true},
                               {{1, 1, 9, 30}, false},
                               {{3, 9, 400, 240}, true},
                               {{5, 40, 4, 60}, false}};
  std::mt19937 rng(3);
  for (const auto& [c, shared] : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M << " strings=" << c.strings);
    const std::vector<sequence> records =
        fixtures::random_store(rng, c.N, c.M, c.strings, c.longest);
    const pass_results literal = train(c.N, c.M, records, -1);
    for (int workers : {0, 1, 2, 7, 14}) {
      SCOPED_TRACE(testing::Message() << workers << " workers");
      threaded_blocks = 0;
      expect_same_passes(train(c.N, c.M, records, workers, &count_threaded_block), literal);
      EXPECT_EQ(threaded_blocks.load() > 0, shared && workers > 0);
    }
  }
}

// The first thread to start a block (in the first pass) is held there until
// the other threads have started this many more blocks, or for twenty
// seconds at most. One other thread alone can start as many as its sets
// hold, so the check holds even on a machine so busy that only one other
// thread of the team gets a processor meanwhile.
constexpr int kBlocksAheadOfStall = kMostSetsPerLane;
std::atomic<int> stalled_worker{-1};
std::atomic<int> blocks_started{0};
std::atomic<int> stalls_outrun{0};
std::atomic<int> stalls{0};

void hold_first_worker(int worker) {
  int none = -1;
  if (!stalled_worker.compare_exchange_strong(none, worker)) {
    blocks_started.fetch_add(1);
    return;
  }
  stalls.fetch_add(1);
  // Long enough for a machine busy with other tests; it ends as soon as the
  // others are ahead.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (blocks_started.load() < kBlocksAheadOfStall && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  if (blocks_started.load() >= kBlocksAheadOfStall) stalls_outrun.fetch_add(1);
}

// Worker 2, whenever it starts a block: a thread the system keeps taking
// off its processor.
void slow_worker_two(int worker) {
  if (worker == 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// A thread held inside a pass holds up only its own block: the others count
// many blocks after it meanwhile and the pass then ends with the totals of
// one thread, bit for bit; so does a pass with a worker that is slowed at
// every block.
TEST(PassEngine, AStalledWorkerHoldsUpOnlyItsBlockAndChangesNoBit) {
  std::mt19937 rng(11);
  const pass_case c{5, 64, 900, 120};
  const std::vector<sequence> records = fixtures::random_store(rng, c.N, c.M, c.strings, c.longest);
  const pass_results serial = train(c.N, c.M, records, 0);
  struct stall_case {
    void (*hook)(int);
    int workers;
  };
  for (const stall_case& stall : {stall_case{&hold_first_worker, 6}, {&slow_worker_two, 4}}) {
    stalled_worker = -1;
    blocks_started = stalls_outrun = stalls = 0;
    SCOPED_TRACE(testing::Message() << stall.workers << " workers");
    expect_same_passes(train(c.N, c.M, records, stall.workers, stall.hook), serial);
    if (stall.hook == &hold_first_worker) {
      EXPECT_EQ(stalls.load(), 1);
      EXPECT_EQ(stalls_outrun.load(), 1) << "the other threads waited for the stalled one";
    }
  }
}

// Grouping a string's rows by stripe keeps every row exactly once, each in
// the stripe of its symbol, in row order within a stripe; no more stripes
// than kFoldStripes are used for any number of symbols.
TEST(PassEngine, RowsGroupedByStripeKeepEveryRowInItsSymbolsStripe) {
  const int symbol_counts[] = {1, 2, 8, 9, 64, 100, 256, 65535, 65536};
  std::mt19937 rng(5);
  for (int M : symbol_counts) {
    SCOPED_TRACE(testing::Message() << "M=" << M);
    const int shift = stripe_shift(M);
    EXPECT_LT((M - 1) >> shift, kFoldStripes);
    if (shift > 0) {
      EXPECT_GE((M - 1) >> (shift - 1), kFoldStripes);
    }
    // A string's distinct symbols, in an order of first occurrence.
    std::vector<std::int32_t> symbols(static_cast<std::size_t>(std::min(M, 200)));
    std::uniform_int_distribution<std::int32_t> any(0, M - 1);
    for (std::int32_t& k : symbols) k = any(rng);
    std::sort(symbols.begin(), symbols.end());
    symbols.erase(std::unique(symbols.begin(), symbols.end()), symbols.end());
    std::shuffle(symbols.begin(), symbols.end(), rng);
    std::vector<std::int32_t> grouped(symbols.size());
    string_counts counts{};
    counts.symbols = symbols.data();
    counts.symbol_count = static_cast<std::int32_t>(symbols.size());
    counts.grouped_rows = grouped.data();
    group_rows_by_stripe(counts, shift);
    EXPECT_EQ(counts.stripe_start[0], 0);
    EXPECT_EQ(counts.stripe_start[kFoldStripes], counts.symbol_count);
    std::vector<int> seen(symbols.size(), 0);
    for (int stripe = 0; stripe < kFoldStripes; ++stripe) {
      int previous = -1;
      for (int r = counts.stripe_start[stripe]; r < counts.stripe_start[stripe + 1]; ++r) {
        const int d = counts.stripe_rows[r];
        ASSERT_GE(d, 0);
        ASSERT_LT(d, counts.symbol_count);
        EXPECT_EQ(symbols[static_cast<std::size_t>(d)] >> shift, stripe) << "row " << d;
        EXPECT_GT(d, previous);
        previous = d;
        ++seen[static_cast<std::size_t>(d)];
      }
    }
    EXPECT_EQ(seen, std::vector<int>(symbols.size(), 1));
  }
}

}  // namespace
