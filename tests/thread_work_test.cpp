// The work space of a pass belongs to the threads, not to the models: models
// of every shape that share the threads of one pool give the totals each
// gives alone, and the pool's threads hold one space each however many
// models they serve.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "pass_engine.h"
#include "string_work.h"
#include "work_pool.h"

namespace {

using fixtures::same_bits;

struct shape {
  int N;
  int M;
  int strings;
  int longest;
};

// A model of `s` on `records` with its engine, ready to run passes in
// `context`.
struct ready_model {
  ready_model(const shape& s, const std::vector<sequence>& records, const pass_context& context)
      : model(s.N, s.M, 41, 1) {
    fixtures::scramble(model, static_cast<unsigned>(7 * s.N + s.M));
    model.load_string_matrix(records.data(), static_cast<int>(records.size()));
    model.alloc_training_matrices();
    engine = std::make_unique<pass_engine>(model, context);
  }
  hmm model;
  std::unique_ptr<pass_engine> engine;
};

// The forward total and the totals of one pass, then its change.
std::vector<double> one_pass(ready_model& ready) {
  const double forward_total = ready.engine->count_pass();
  std::vector<double> figures = fixtures::pass_totals(ready.model);
  figures.push_back(forward_total);
  figures.push_back(ready.model.reestimate());
  return figures;
}

TEST(ThreadWork, ModelsOfEveryShapeShareTheThreadsAndKeepTheirBits) {
  // Wide and long, then narrow and short, then one state and one symbol,
  // then more states than any before on fewer rows: each shape finds a
  // space last sized for another.
  const shape shapes[] = {
      {12, 300, 150, 400}, {4, 16, 90, 80}, {1, 1, 9, 30}, {7, 40, 33, 200}, {14, 40, 20, 30}};
  std::mt19937 rng(11);
  std::vector<std::vector<sequence>> stores;
  for (const shape& s : shapes)
    stores.push_back(fixtures::random_store(rng, s.N, s.M, s.strings, s.longest));
  constexpr int kPasses = 3;
  // Each model alone on the calling thread, from a fresh space.
  std::vector<std::vector<std::vector<double>>> alone;
  for (std::size_t m = 0; m < std::size(shapes); ++m) {
    release_this_thread_work();
    ready_model model(shapes[m], stores[m], pass_context{});
    alone.emplace_back();
    for (int pass = 0; pass < kPasses; ++pass) alone.back().push_back(one_pass(model));
  }
  for (int workers : {0, 1, 3, 8}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    const std::unique_ptr<work_pool> pool =
        workers > 0 ? std::make_unique<work_pool>(workers) : nullptr;
    pass_context context;
    context.pool = pool.get();
    std::vector<std::unique_ptr<ready_model>> models;
    for (std::size_t m = 0; m < std::size(shapes); ++m) {
      models.push_back(std::make_unique<ready_model>(shapes[m], stores[m], context));
    }
    // The models' passes take turns on the same threads.
    for (int pass = 0; pass < kPasses; ++pass) {
      for (std::size_t m = 0; m < models.size(); ++m) {
        SCOPED_TRACE(testing::Message() << "model " << m << " pass " << pass);
        EXPECT_TRUE(same_bits(one_pass(*models[m]), alone[m][static_cast<std::size_t>(pass)]));
      }
    }
  }
}

TEST(ThreadWork, APoolHoldsOneSpaceForEachThreadWhateverTheModelsAndFreesThemAtTheEnd) {
  release_this_thread_work();
  const int before = thread_work_spaces();
  ASSERT_EQ(before, 0);
  std::mt19937 rng(5);
  const shape s{5, 20, 400, 120};
  const std::vector<sequence> records = fixtures::random_store(rng, s.N, s.M, s.strings, s.longest);
  for (int workers : {1, 4, 9}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    {
      work_pool pool(workers);
      pass_context context;
      context.pool = &pool;
      // Many models at once, as classes in flight are.
      std::vector<std::unique_ptr<ready_model>> models;
      for (int m = 0; m < 12; ++m) {
        models.push_back(std::make_unique<ready_model>(s, records, context));
      }
      EXPECT_EQ(thread_work_spaces(), 0) << "a model made space for threads";
      for (int pass = 0; pass < 2; ++pass) {
        for (const auto& model : models) one_pass(*model);
      }
      EXPECT_GE(thread_work_spaces(), 1);
      EXPECT_LE(thread_work_spaces(), workers + 1);
    }
    // The workers' spaces went with them; the calling thread keeps its own.
    EXPECT_LE(thread_work_spaces(), 1);
    release_this_thread_work();
    EXPECT_EQ(thread_work_spaces(), 0);
  }
}

// A pass cuts coarser blocks when fewer threads are free to share it, and a
// work space fitted for larger blocks serves smaller ones as it is.
TEST(ThreadWork, BlocksFollowTheFreeThreadsAndSmallerBlocksReuseTheSpace) {
  string_work* work = alloc_string_work(5, 20, 121, 14, 400);
  ASSERT_NE(work, nullptr);
  work->share_blocks(0);
  const int alone = work->block_size;
  work->share_blocks(14);
  const int shared = work->block_size;
  EXPECT_GT(alone, shared);
  EXPECT_EQ(alone % kGroupSize, 0);
  EXPECT_EQ(shared % kGroupSize, 0);
  EXPECT_GE(shared, kGroupSize);

  thread_work space;
  ASSERT_TRUE(fit_thread_work(space, 5, 20, 121, alone));
  const string_counts* slots = space.slots;
  ASSERT_TRUE(fit_thread_work(space, 5, 20, 121, shared));
  EXPECT_EQ(space.slots, slots);
  EXPECT_EQ(space.slot_count, alone);
  release_thread_work(space);
  release_string_work(work);
}

}  // namespace
