// A fixed set of worker threads with one task queue, and a parallel loop in
// which the calling thread takes part, so that loops may nest inside tasks
// without waiting on a worker that is busy. A worker with no task helps the
// loop under way with the most left to do; with neither, it spins briefly,
// then sleeps until it is woken. A loop wakes no more workers than there
// are processors that other processes leave free to run them. A team runs
// loops round after round, its helpers staying from one round to the next.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "processor_load.h"

class work_pool {
 public:
  // Starts up to `threads` workers; fewer if the system refuses to create
  // more (thread_count() tells how many run). With `follow_load` false a
  // loop may wake a worker for every processor, however busy the machine
  // (for tests that need the workers at work).
  explicit work_pool(int threads, bool follow_load = true);
  work_pool(const work_pool&) = delete;
  work_pool& operator=(const work_pool&) = delete;
  // Finishes the queued tasks, then joins the workers.
  ~work_pool();

  int thread_count() const { return static_cast<int>(workers_.size()); }
  // Queues a task. Tasks must not throw.
  void submit(std::function<void()> task);

  // A loop under way: body(i) for every i in [0, count).
  struct one_loop;
  using loop = std::shared_ptr<one_loop>;

  // Starts a loop on idle workers and returns at once; the caller must
  // finish it. body must not throw.
  loop start_loop(std::size_t count, std::function<void(std::size_t)> body);
  // Takes part in the loop on the calling thread, then waits until every
  // call has returned. A null loop is finished already.
  void finish_loop(const loop& running);

  // start_loop and finish_loop in one.
  void parallel_for(std::size_t count, std::function<void(std::size_t)> body) {
    finish_loop(start_loop(count, std::move(body)));
  }

  // A team: a loop whose helpers stay from one round to the next while the
  // rounds follow closely (the passes of one model), so that a run of short
  // rounds costs no wake-ups and no locking. One thread runs its rounds.
  using team = std::shared_ptr<struct loop_state>;
  team start_team();
  // body(i) for every i in [0, count) on the team's helpers, workers woken
  // to join them and the calling thread; returns when every call returned.
  // body must not throw, and count must be below 2^32.
  void run_round(const team& members, std::size_t count,
                 const std::function<void(std::size_t)>& body);
  // The helpers leave; no round runs after it. A null team is ended.
  void end_team(const team& members);
  // The helpers a round of `members` started now could have: those with
  // the team and the idle workers, no more than helper_room(); helpers of
  // the team beyond that leave it after their round.
  int round_helpers(const team& members);

  // A number that is unique among the threads that run tasks of this pool:
  // 1 .. thread_count() on the workers, 0 on any other thread.
  static int worker_index();

 private:
  // One worker: its thread, the flag it waits for while idle, and where it
  // sleeps when the flag is long in coming.
  struct worker {
    std::thread thread;
    std::atomic<std::uint32_t> woken{0};
    std::condition_variable wake_up;
  };

  void run_worker(worker& self, int index);
  // Wakes up to `tasks` idle workers, the last to fall idle first; called
  // with mutex_ held.
  void wake_idle(std::size_t tasks);
  // Called with mutex_ held.
  static void wake(worker& w);
  // The loop under way with the most iterations not yet taken, or null.
  std::shared_ptr<loop_state> most_left_to_do() const;
  // The helpers a loop with `present` helpers may have besides its caller:
  // one for each free processor but the caller's and those that the pool's
  // other busy threads hold, and one fewer while other processes are busy,
  // which leaves the system a processor to keep them off ours (more would
  // only wait for one another, or for a processor). Called with mutex_
  // held.
  int helper_room(int present);
  // Wakes the idle workers a round of `count` of `running` needs besides
  // the helpers on their way; called with mutex_ held.
  void wake_helpers(const loop_state& running, std::size_t count);
  // Takes a loop off the list of loops under way.
  void retire(const std::shared_ptr<loop_state>& running);

  std::vector<std::unique_ptr<worker>> workers_;
  std::deque<std::function<void()>> queue_;
  // Idle workers, the most recently idle last: they are woken first, so
  // that the same few threads (and their caches and work spaces) take the
  // work when there is less of it than there are threads.
  std::vector<int> idle_;
  std::size_t arriving_ = 0;  // woken from idle_, not yet back at the queue
  // Loops under way: a worker with nothing queued joins the one with the
  // most left to do, so the threads go where the work is.
  std::vector<std::shared_ptr<loop_state>> active_;
  std::mutex mutex_;
  bool stopping_ = false;
  // The free processors, sampled under mutex_.
  int free_processors();
  processor_load load_{1};
  bool follow_load_ = true;
};
