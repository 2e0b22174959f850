// A fixed set of worker threads with one task queue, and a parallel loop in
// which the calling thread takes part, so that loops may nest inside tasks
// without waiting on a worker that is busy.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class work_pool {
 public:
  // Starts up to `threads` workers; fewer if the system refuses to create
  // more (thread_count() tells how many run).
  explicit work_pool(int threads);
  work_pool(const work_pool&) = delete;
  work_pool& operator=(const work_pool&) = delete;
  // Finishes the queued tasks, then joins the workers.
  ~work_pool();

  int thread_count() const { return static_cast<int>(workers_.size()); }

  // Queues a task. Tasks must not throw.
  void submit(std::function<void()> task);

  // A loop under way: body(i) for every i in [0, count).
  using loop = std::shared_ptr<struct loop_state>;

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

  // A number that is unique among the threads that run tasks of this pool:
  // 1 .. thread_count() on the workers, 0 on any other thread.
  static int worker_index();

 private:
  void run_worker(int index);

  std::vector<std::thread> workers_;
  std::deque<std::function<void()>> queue_;
  std::atomic<std::size_t> queued_{0};  // the length of queue_, read without the lock
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
};
