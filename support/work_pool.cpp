#include "work_pool.h"

#include <algorithm>
#include <memory>
#include <system_error>

#include "spin_wait.h"

// The shared state of one parallel loop; helpers hold it alive.
struct loop_state {
  std::size_t count = 0;
  std::function<void(std::size_t)> body;
  std::atomic<std::size_t> next{0};
  std::size_t finished = 0;
  std::mutex mutex;
  std::condition_variable all_done;

  // Runs iterations until none is left to take.
  void take_part() {
    std::size_t done_here = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < count; ++done_here) body(i);
    if (done_here == 0) return;
    std::lock_guard<std::mutex> lock(mutex);
    finished += done_here;
    if (finished == count) all_done.notify_all();
  }
};

namespace {
thread_local int this_worker_index = 0;
}  // namespace

int work_pool::worker_index() {
  return this_worker_index;
}

work_pool::work_pool(int threads) {
  for (int i = 0; i < threads; ++i) {
    try {
      workers_.emplace_back([this, i] { run_worker(i + 1); });
    } catch (const std::system_error&) {
      break;  // run with the workers that could be started
    }
  }
}

work_pool::~work_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void work_pool::submit(std::function<void()> task) {
  if (workers_.empty()) {
    task();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(std::move(task));
    queued_.fetch_add(1, std::memory_order_relaxed);
  }
  wake_.notify_one();
}

void work_pool::run_worker(int index) {
  this_worker_index = index;
  for (;;) {
    std::function<void()> task;
    // Training hands out work in quick succession: a worker looks for a
    // while before it sleeps, so that the next loop need not wake it.
    spin_until([this] { return queued_.load(std::memory_order_relaxed) > 0; });
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      queued_.fetch_sub(1, std::memory_order_relaxed);
    }
    task();
  }
}

work_pool::loop work_pool::start_loop(std::size_t count, std::function<void(std::size_t)> body) {
  if (count == 0) return nullptr;
  auto running = std::make_shared<loop_state>();
  running->count = count;
  running->body = std::move(body);
  const std::size_t helpers = std::min<std::size_t>(count, workers_.size());
  for (std::size_t h = 0; h < helpers; ++h) {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back([running] { running->take_part(); });
    queued_.fetch_add(1, std::memory_order_relaxed);
  }
  if (helpers > 0) wake_.notify_all();
  return running;
}

void work_pool::finish_loop(const loop& running) {
  if (!running) return;
  running->take_part();
  std::unique_lock<std::mutex> lock(running->mutex);
  running->all_done.wait(lock, [&running] { return running->finished == running->count; });
}
