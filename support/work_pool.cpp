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
  std::atomic<std::size_t> finished{0};

  // Runs iterations until none is left to take.
  void take_part() {
    std::size_t done_here = 0;
    for (std::size_t i; (i = next.fetch_add(1)) < count; ++done_here) body(i);
    if (done_here == 0) return;
    if (finished.fetch_add(done_here, std::memory_order_acq_rel) + done_here == count) {
      finished.notify_all();
    }
  }

  // Waits until every call has returned: the last ones usually end within
  // microseconds of the caller's own, so it spins for a while first.
  void wait_done() {
    const auto done = [this] { return finished.load(std::memory_order_acquire) == count; };
    if (spin_until(done)) return;
    for (std::size_t seen = finished.load(std::memory_order_acquire); seen != count;
         seen = finished.load(std::memory_order_acquire)) {
      finished.wait(seen, std::memory_order_acquire);
    }
  }
};

namespace {
thread_local int this_worker_index = 0;
}  // namespace

int work_pool::worker_index() {
  return this_worker_index;
}

work_pool::work_pool(int threads, bool follow_load) : follow_load_(follow_load) {
  const unsigned processors = std::thread::hardware_concurrency();
  load_ = processor_load(processors > 0 ? static_cast<int>(processors) : 1);
  try {
    workers_.reserve(static_cast<std::size_t>(std::max(threads, 0)));
    idle_.reserve(static_cast<std::size_t>(std::max(threads, 0)));  // each worker once at most
    // Loops under way: one for each thread that runs one, and a few callers.
    active_.reserve(static_cast<std::size_t>(std::max(threads, 0)) + 8);
  } catch (const std::bad_alloc&) {
    return;  // run on the calling thread alone
  }
  for (int i = 0; i < threads; ++i) {
    worker* made = new (std::nothrow) worker;
    if (made == nullptr) break;
    workers_.emplace_back(made);  // within the reserved room: cannot throw
  }
  std::size_t started = 0;
  for (; started < workers_.size(); ++started) {
    worker* self = workers_[started].get();
    const int index = static_cast<int>(started) + 1;
    try {
      self->thread = std::thread([this, self, index] { run_worker(*self, index); });
    } catch (const std::system_error&) {
      break;  // run with the workers that could be started
    }
  }
  workers_.resize(started);
}

work_pool::~work_pool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    wake_idle(idle_.size());  // the others see stopping_ when they look again
  }
  for (const auto& w : workers_) w->thread.join();
}

void work_pool::wake(worker& w) {
  w.woken.store(1, std::memory_order_release);
  w.woken.notify_one();
}

void work_pool::wake_idle(std::size_t tasks) {
  for (std::size_t t = 0; t < tasks && !idle_.empty(); ++t) {
    wake(*workers_[static_cast<std::size_t>(idle_.back() - 1)]);
    idle_.pop_back();
    ++arriving_;
  }
}

void work_pool::submit(std::function<void()> task) {
  if (workers_.empty()) {
    task();
    return;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  queue_.push_back(std::move(task));
  wake_idle(1);
}

void work_pool::run_worker(worker& self, int index) {
  this_worker_index = index;
  bool woken = false;  // from the idle list, by wake_idle
  for (;;) {
    std::function<void()> task;
    loop helping;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (woken) {
        --arriving_;
        woken = false;
      }
      if (!queue_.empty()) {
        task = std::move(queue_.front());
        queue_.pop_front();
      } else if ((helping = most_left_to_do()) == nullptr) {
        if (stopping_) return;
        self.woken.store(0, std::memory_order_relaxed);
        idle_.push_back(index);
      }
    }
    if (task) {
      task();
      continue;
    }
    if (helping) {
      helping->take_part();
      helping.reset();
      continue;
    }
    // Training hands out work in quick succession: a worker looks for a
    // short while before it sleeps, so that the next loop need not wake it.
    const auto called = [&self] { return self.woken.load(std::memory_order_acquire) != 0; };
    if (!spin_until(called)) {
      while (!called()) self.woken.wait(0, std::memory_order_acquire);
    }
    woken = true;
  }
}

work_pool::loop work_pool::start_loop(std::size_t count, std::function<void(std::size_t)> body) {
  if (count == 0) return nullptr;
  auto running = std::make_shared<loop_state>();
  running->count = count;
  running->body = std::move(body);
  std::lock_guard<std::mutex> lock(mutex_);
  // The caller takes part; more helpers than free processors would only
  // wait for one another, or for a processor.
  const int free = free_processors();
  const std::size_t helpers =
      std::min({count - 1, workers_.size(), static_cast<std::size_t>(std::max(free - 1, 0))});
  active_.push_back(running);
  // Workers woken before and still on their way will help as well: on a
  // busy machine, waking others in their stead would spread the work over
  // ever more threads.
  wake_idle(helpers > arriving_ ? helpers - arriving_ : 0);
  return running;
}

void work_pool::finish_loop(const loop& running) {
  if (!running) return;
  running->take_part();
  running->wait_done();
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = std::find(active_.begin(), active_.end(), running);
  if (at != active_.end()) {
    *at = std::move(active_.back());
    active_.pop_back();
  }
}

int work_pool::idle_workers() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::min(static_cast<int>(idle_.size()), free_processors() - 1);
}

int work_pool::free_processors() {
  return follow_load_ ? load_.free_processors() : load_.processors();
}

// Called with mutex_ held.
work_pool::loop work_pool::most_left_to_do() const {
  loop chosen;
  std::size_t most = 0;
  for (const loop& running : active_) {
    const std::size_t next = running->next.load(std::memory_order_relaxed);
    const std::size_t left = next < running->count ? running->count - next : 0;
    if (left > most) {
      most = left;
      chosen = running;
    }
  }
  return chosen;
}
