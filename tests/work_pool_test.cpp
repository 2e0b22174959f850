// The pool's loops run every iteration once, nested in tasks, with any
// number of workers; the work goes to the threads that were last busy, so a
// pool of many threads with little work keeps using a few of them.
#include "work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

TEST(WorkPool, LoopsInTasksRunEveryIterationOnceOnEveryWorkerCount) {
  // Sizes below, at and far above the number of workers.
  const std::size_t sizes[] = {1, 2, 3, 7, 64, 1000};
  for (int workers : {0, 1, 2, 5, 16, 40}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    constexpr int kTasks = 12;
    std::vector<std::vector<std::atomic<int>>> runs(kTasks);
    for (auto& task_runs : runs) task_runs = std::vector<std::atomic<int>>(std::size(sizes) * 1000);
    std::atomic<int> tasks_done{0};
    {
      work_pool pool(workers);
      ASSERT_EQ(pool.thread_count(), workers);
      for (int t = 0; t < kTasks; ++t) {
        pool.submit([&pool, &runs, &tasks_done, &sizes, t] {
          for (std::size_t k = 0; k < std::size(sizes); ++k) {
            // Several passes of each size, as training makes them.
            for (int pass = 0; pass < 3; ++pass) {
              pool.parallel_for(sizes[k], [&runs, t, k](std::size_t i) {
                runs[static_cast<std::size_t>(t)][k * 1000 + i].fetch_add(1);
              });
            }
          }
          tasks_done.fetch_add(1);
        });
      }
    }  // the pool finishes its tasks before it stops
    EXPECT_EQ(tasks_done.load(), kTasks);
    for (int t = 0; t < kTasks; ++t) {
      for (std::size_t k = 0; k < std::size(sizes); ++k) {
        for (std::size_t i = 0; i < 1000; ++i) {
          const int expected = i < sizes[k] ? 3 : 0;
          ASSERT_EQ(runs[static_cast<std::size_t>(t)][k * 1000 + i].load(), expected)
              << "task " << t << " size " << sizes[k] << " iteration " << i;
        }
      }
    }
  }
}

TEST(WorkPool, LittleWorkOnManyThreadsKeepsToTheThreadsLastBusy) {
  work_pool pool(200);
  ASSERT_EQ(pool.thread_count(), 200);
  // Let every worker start and fall idle.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::mutex mutex;
  std::set<int> seen;
  for (int loop = 0; loop < 500; ++loop) {
    pool.parallel_for(2, [&](std::size_t) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.insert(work_pool::worker_index());
    });
  }
  // The caller (index 0) and the helpers woken in turn, a few more when a
  // helper is still on its way back while the next loop starts; a pool
  // that woke any idle worker would spread over most of the 200.
  EXPECT_LE(seen.size(), 50U) << seen.size();
}

}  // namespace
