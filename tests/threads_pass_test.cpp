// A threaded training pass gives the single-threaded pass bit for bit,
// whatever the number of workers and the size of the blocks that each
// thread counts and adds up in turn.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "work_pool.h"

namespace {

using fixtures::same_bits;

// The pass totals, forward total and change of each of three passes, on
// a pool of `workers` threads (0: the calling thread alone).
struct pass_results {
  std::vector<std::vector<double>> totals;
  std::vector<double> forward_totals;
  std::vector<double> changes;
};

pass_results train(int N, int M, const std::vector<sequence>& records, int workers) {
  const std::unique_ptr<work_pool> pool =
      workers > 0 ? std::make_unique<work_pool>(workers) : nullptr;
  pass_context context;
  context.pool = pool.get();
  hmm model(N, M, 41, 1, context);
  fixtures::scramble(model, 97);
  model.load_string_matrix(records.data(), static_cast<int>(records.size()));
  model.alloc_training_matrices();
  pass_results results;
  for (int pass = 0; pass < 3; ++pass) {
    results.forward_totals.push_back(model.set_cumulative_ab_counts());
    results.totals.push_back(fixtures::pass_totals(model));
    results.changes.push_back(model.reestimate());
  }
  return results;
}

struct pass_case {
  int N;
  int M;
  int strings;
  int longest;
};

TEST(ThreadsPass, EveryWorkerCountGivesTheSingleThreadedPass) {
  // Blocks of 64 strings with a short last one, blocks of 16 (many symbols
  // and states fill the slots sooner), and one partial block.
  const pass_case cases[] = {{4, 16, 700, 80}, {12, 300, 150, 400}, {1, 1, 9, 30}};
  std::mt19937 rng(3);
  for (const pass_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "N=" << c.N << " M=" << c.M << " strings=" << c.strings);
    const std::vector<sequence> records =
        fixtures::random_store(rng, c.N, c.M, c.strings, c.longest);
    const pass_results serial = train(c.N, c.M, records, 0);
    for (int workers : {1, 2, 7}) {
      SCOPED_TRACE(testing::Message() << workers << " workers");
      const pass_results threaded = train(c.N, c.M, records, workers);
      for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE(testing::Message() << "pass " << pass);
        EXPECT_TRUE(same_bits(threaded.forward_totals[pass], serial.forward_totals[pass]));
        EXPECT_TRUE(same_bits(threaded.totals[pass], serial.totals[pass]));
        EXPECT_TRUE(same_bits(threaded.changes[pass], serial.changes[pass]));
      }
    }
  }
}

}  // namespace
