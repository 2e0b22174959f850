#include "class_trainer.h"

#include <utility>

class_trainer::class_trainer(const sequence* records, int count, int threads)
    : records_(records), count_(count), pool_(threads - 1) {
  thread_ = std::thread([this] { run(); });
}

class_trainer::~class_trainer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  if (busy_) cancel();
  wake_.notify_all();
  thread_.join();
}

void class_trainer::start(int class_id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    next_class_ = class_id;
  }
  busy_ = true;
  wake_.notify_all();
}

bool class_trainer::take_outcome(class_outcome& outcome) {
  if (!busy_ || !done_.load(std::memory_order_acquire)) return false;
  outcome = std::move(outcome_);
  done_.store(false, std::memory_order_relaxed);
  busy_ = false;
  return true;
}

void class_trainer::run() {
  for (;;) {
    int class_id = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || next_class_ != 0; });
      if (stopping_) return;
      class_id = std::exchange(next_class_, 0);
    }
    // The pool is given even without workers: its passes look at the
    // cancel flag between blocks, and they count exactly as a lone thread.
    class_training how;
    how.pool = &pool_;
    how.cancel = &cancel_;
    outcome_ = train_one_class(class_id, records_, count_, how);
    done_.store(true, std::memory_order_release);
  }
}
