// The pool's loops run every iteration once, nested in tasks, with any
// number of workers; the work goes to the threads that were last busy, so a
// pool of many threads with little work keeps using a few of them.
#include "work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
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

TEST(WorkPool, TeamsRunEveryIterationOfEveryRoundOnceSideBySide) {
  // Two teams, each run by its own thread, with rounds of many sizes in
  // quick succession: a helper that takes a ticket as a round ends must
  // never run an iteration of the next round.
  const std::size_t sizes[] = {1, 2, 3, 7, 16, 64, 300};
  constexpr int kRounds = 700;
  for (int workers : {0, 1, 3, 14}) {
    SCOPED_TRACE(testing::Message() << workers << " workers");
    work_pool pool(workers, false);
    std::vector<std::vector<std::atomic<int>>> runs(2);
    for (auto& team_runs : runs) team_runs = std::vector<std::atomic<int>>(kRounds * 300);
    auto run_team = [&pool, &runs, &sizes](int which) {
      const work_pool::team team = pool.start_team();
      ASSERT_NE(team, nullptr);
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t count = sizes[static_cast<std::size_t>(round) % std::size(sizes)];
        std::atomic<int>* row = &runs[static_cast<std::size_t>(which)][round * 300];
        pool.run_round(team, count, [row](std::size_t i) { row[i].fetch_add(1); });
      }
      pool.end_team(team);
    };
    std::thread other(run_team, 1);
    run_team(0);
    other.join();
    for (std::size_t which = 0; which < 2; ++which) {
      for (int round = 0; round < kRounds; ++round) {
        const std::size_t count = sizes[static_cast<std::size_t>(round) % std::size(sizes)];
        for (std::size_t i = 0; i < 300; ++i) {
          ASSERT_EQ(runs[which][round * 300 + i].load(), i < count ? 1 : 0)
              << "team " << which << " round " << round << " iteration " << i;
        }
      }
    }
  }
}

// Rounds of one iteration for the caller and each worker, where every
// iteration waits until all have begun: a round ends only if every worker
// came. Between rounds the workers fall asleep, some rounds just as they
// begin to. Returns the rounds that ran without every worker.
template <class RunRound>
int rounds_missing_a_worker(RunRound run_round, std::size_t threads) {
  std::mutex mutex;
  std::condition_variable arrived;
  for (int round = 0; round < 3000; ++round) {
    std::size_t present = 0;
    bool given_up = false;
    run_round(threads, [&](std::size_t) {
      std::unique_lock<std::mutex> lock(mutex);
      if (++present == threads) arrived.notify_all();
      const auto all_here = [&] { return present == threads || given_up; };
      if (!arrived.wait_for(lock, std::chrono::seconds(2), all_here)) {
        given_up = true;
        arrived.notify_all();
      }
    });
    if (given_up) return 1;
    std::this_thread::sleep_for(std::chrono::microseconds(round % 97));
  }
  return 0;
}

TEST(WorkPool, EveryLoopAndEveryTeamRoundWakesTheWorkersItNeeds) {
  constexpr int kWorkers = 6;
  work_pool pool(kWorkers, false);
  ASSERT_EQ(pool.thread_count(), kWorkers);
  const auto loop = [&pool](std::size_t count, const std::function<void(std::size_t)>& body) {
    pool.parallel_for(count, body);
  };
  EXPECT_EQ(rounds_missing_a_worker(loop, kWorkers + 1), 0) << "a loop ran without every worker";
  const work_pool::team team = pool.start_team();
  const auto team_round = [&pool, &team](std::size_t count,
                                         const std::function<void(std::size_t)>& body) {
    pool.run_round(team, count, body);
  };
  EXPECT_EQ(rounds_missing_a_worker(team_round, kWorkers + 1), 0)
      << "a team round ran without every worker";
  pool.end_team(team);
}

// Tasks at work hold processors: a loop started beside them gets helpers
// only for the processors they and its caller leave.
TEST(WorkPool, HelpersLeaveTheProcessorsOfTheBusyWorkersAlone) {
  const int processors = static_cast<int>(std::thread::hardware_concurrency());
  if (processors < 3) GTEST_SKIP() << "needs 3 processors";
  constexpr int kBusy = 2;
  work_pool pool(processors, false);
  ASSERT_EQ(pool.thread_count(), processors);
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  bool release = false;
  for (int t = 0; t < kBusy; ++t) {
    pool.submit([&] {
      std::unique_lock<std::mutex> lock(mutex);
      ++started;
      changed.notify_all();
      changed.wait(lock, [&release] { return release; });
    });
  }
  {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&started] { return started == kBusy; });
  }
  // The other workers fall idle one by one; the room stays below them.
  const int expected = processors - 1 - kBusy;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int helpers = pool.round_helpers(nullptr);
  while (helpers != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    helpers = pool.round_helpers(nullptr);
  }
  EXPECT_EQ(helpers, expected);
  {
    const std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  changed.notify_all();
}

}  // namespace
