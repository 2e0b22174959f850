#include "work_pool.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <system_error>

#include "spin_wait.h"

// The shared state of a loop run round after round; helpers hold it
// alive. A ticket names both the round and an iteration of it, so a thread
// that takes one as a round ends can never run an iteration of the next.
struct loop_state {
  static constexpr int kRoundShift = 32;
  static constexpr std::uint64_t kIndexMask = (std::uint64_t{1} << kRoundShift) - 1;

  std::atomic<std::uint64_t> ticket{0};  // round << 32 | next iteration
  std::atomic<std::uint64_t> limit{0};   // round << 32 | iterations of the round
  std::atomic<std::size_t> finished{0};  // calls of the round that returned
  std::atomic<int> members{0};           // helpers taking part now
  std::atomic<bool> lasting{false};      // helpers wait for the next round
  // The helpers a lasting loop wants: those beyond it leave after a round,
  // so that a team shrinks when other work takes processors.
  std::atomic<int> seats{std::numeric_limits<int>::max()};
  const std::function<void(std::size_t)>* body = nullptr;

  // Opens the next round of `count` iterations; the last has ended.
  void open_round(std::size_t count, const std::function<void(std::size_t)>& round_body) {
    body = &round_body;
    finished.store(0, std::memory_order_relaxed);
    const std::uint64_t round = (ticket.load(std::memory_order_relaxed) >> kRoundShift) + 1;
    limit.store(round << kRoundShift | count, std::memory_order_release);
    ticket.store(round << kRoundShift);
  }

  std::uint64_t round_of(std::uint64_t word) const { return word >> kRoundShift; }

  // The iterations of the open round not yet taken.
  std::size_t left() const {
    const std::uint64_t now = ticket.load(std::memory_order_relaxed);
    const std::uint64_t of = limit.load(std::memory_order_relaxed);
    if (round_of(now) != round_of(of)) return 0;
    const std::uint64_t next = now & kIndexMask, count = of & kIndexMask;
    return next < count ? static_cast<std::size_t>(count - next) : 0;
  }

  // Runs iterations of the open round until none is left to take; returns
  // the round it took part in.
  std::uint64_t run_iterations() {
    std::size_t done_here = 0;
    std::uint64_t round = 0, count = 0;
    for (;;) {
      const std::uint64_t taken = ticket.fetch_add(1);
      const std::uint64_t of = limit.load(std::memory_order_acquire);
      round = round_of(taken);
      if (round_of(of) != round || (taken & kIndexMask) >= (of & kIndexMask)) break;
      count = of & kIndexMask;
      (*body)(static_cast<std::size_t>(taken & kIndexMask));
      ++done_here;
    }
    // Sequentially consistent, like the store in wake(): the waiter's count
    // that notify reads must not be read before this write is seen.
    if (done_here > 0 && finished.fetch_add(done_here) + done_here == count) {
      finished.notify_all();
    }
    return round;
  }

  // Takes the calling helper off a loop that has more helpers than seats;
  // false when it may stay.
  bool leave_if_unseated() {
    int now = members.load();
    while (now > seats.load(std::memory_order_relaxed)) {
      if (members.compare_exchange_weak(now, now - 1)) return true;
    }
    return false;
  }

  // A helper's part: the open round and, in a lasting loop, the rounds that
  // follow while each opens within a short spin of the last one's end.
  void help() {
    members.fetch_add(1);
    for (;;) {
      const std::uint64_t round = run_iterations();
      if (!lasting.load(std::memory_order_acquire)) break;
      if (leave_if_unseated()) return;
      const auto next_round = [this, round] {
        return round_of(ticket.load(std::memory_order_acquire)) != round ||
               !lasting.load(std::memory_order_relaxed);
      };
      if (!spin_until(next_round) || !lasting.load(std::memory_order_acquire)) break;
    }
    members.fetch_sub(1);
  }

  // Waits until every call of a round of `count` has returned: the last
  // ones usually end within microseconds of the caller's own, so it spins
  // for a while first.
  void wait_done(std::size_t count) {
    const auto done = [this, count] { return finished.load(std::memory_order_acquire) == count; };
    if (spin_until(done)) return;
    for (std::size_t seen = finished.load(std::memory_order_acquire); seen != count;
         seen = finished.load(std::memory_order_acquire)) {
      finished.wait(seen, std::memory_order_acquire);
    }
  }
};

// A loop of one round, with the body it keeps alive.
struct work_pool::one_loop {
  std::shared_ptr<loop_state> state = std::make_shared<loop_state>();
  std::function<void(std::size_t)> body;
  std::size_t count = 0;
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
  // The worker sleeps under mutex_, which the caller holds, and looks at
  // the flag before it sleeps: the wake-up cannot be lost.
  w.woken.store(1, std::memory_order_release);
  w.wake_up.notify_one();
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
    std::shared_ptr<loop_state> helping;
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
      helping->help();
      helping.reset();
      continue;
    }
    // Training hands out work in quick succession: a worker looks for a
    // short while before it sleeps, so that the next loop need not wake it.
    const auto called = [&self] { return self.woken.load(std::memory_order_acquire) != 0; };
    if (!spin_until(called)) {
      std::unique_lock<std::mutex> lock(mutex_);
      self.wake_up.wait(lock, called);
    }
    woken = true;
  }
}

work_pool::loop work_pool::start_loop(std::size_t count, std::function<void(std::size_t)> body) {
  if (count == 0) return nullptr;
  auto running = std::make_shared<one_loop>();
  running->body = std::move(body);
  running->count = count;
  std::lock_guard<std::mutex> lock(mutex_);
  active_.push_back(running->state);
  running->state->open_round(count, running->body);
  wake_helpers(*running->state, count);
  return running;
}

void work_pool::finish_loop(const loop& running) {
  if (!running) return;
  running->state->run_iterations();
  running->state->wait_done(running->count);
  retire(running->state);
}

work_pool::team work_pool::start_team() {
  try {
    auto made = std::make_shared<loop_state>();
    made->lasting.store(true);
    std::lock_guard<std::mutex> lock(mutex_);
    active_.push_back(made);
    return made;
  } catch (const std::bad_alloc&) {
    return nullptr;  // the caller runs its rounds alone
  }
}

void work_pool::run_round(const team& members, std::size_t count,
                          const std::function<void(std::size_t)>& body) {
  if (count == 0) return;
  members->open_round(count, body);
  // The helpers still with the team from the last round take this one up
  // at once; the others are woken.
  if (static_cast<std::size_t>(members->members.load()) + 1 < count) {
    std::lock_guard<std::mutex> lock(mutex_);
    wake_helpers(*members, count);
  }
  members->run_iterations();
  members->wait_done(count);
}

void work_pool::end_team(const team& members) {
  if (!members) return;
  members->lasting.store(false);
  retire(members);
}

int work_pool::round_helpers(const team& members) {
  std::lock_guard<std::mutex> lock(mutex_);
  const int present = members ? members->members.load() : 0;
  const int room = helper_room(present);
  if (members) members->seats.store(room, std::memory_order_relaxed);
  return std::min(present + static_cast<int>(idle_.size()), room);
}

// Called with mutex_ held.
int work_pool::helper_room(int present) {
  const int free = free_processors();
  const int spare = free < load_.processors() ? 1 : 0;
  // The pool's threads at work on other loops and tasks hold processors
  // too; the workers on their way from idle are counted by the callers.
  const int busy = static_cast<int>(workers_.size() - idle_.size() - arriving_);
  const int others = std::max(busy - present - (worker_index() != 0 ? 1 : 0), 0);
  return std::max(free - 1 - spare - others, 0);
}

// Called with mutex_ held.
void work_pool::wake_helpers(const loop_state& running, std::size_t count) {
  const std::size_t wanted = std::min(
      {count - 1, workers_.size(), static_cast<std::size_t>(helper_room(running.members.load()))});
  // Helpers already with the loop, and workers woken before and still on
  // their way, will help as well: on a busy machine, waking others in their
  // stead would spread the work over ever more threads.
  const std::size_t coming = static_cast<std::size_t>(running.members.load()) + arriving_;
  wake_idle(wanted > coming ? wanted - coming : 0);
}

void work_pool::retire(const std::shared_ptr<loop_state>& running) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto at = std::find(active_.begin(), active_.end(), running);
  if (at != active_.end()) {
    *at = std::move(active_.back());
    active_.pop_back();
  }
}

int work_pool::free_processors() {
  return follow_load_ ? load_.free_processors() : load_.processors();
}

// Called with mutex_ held.
std::shared_ptr<loop_state> work_pool::most_left_to_do() const {
  std::shared_ptr<loop_state> chosen;
  std::size_t most = 0;
  for (const auto& running : active_) {
    const std::size_t left = running->left();
    if (left > most) {
      most = left;
      chosen = running;
    }
  }
  return chosen;
}
