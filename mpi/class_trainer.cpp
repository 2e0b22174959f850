/*
 * Runs classes as pool tasks and collects their outcomes for the owning thread. Workers append to
 * a list under a mutex, and the owner polls it. A class counts as in training until its outcome is
 * taken, not merely until it ends.
 */
#include "class_trainer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "fatal.h"

class_trainer::class_trainer(const training_settings& settings, const sequence* records, int count,
                             int threads)
    : settings_(settings), records_(records), count_(count), pool_(threads) {
  // A pool that could start no worker runs its tasks on the calling thread,
  // one at a time.
  capacity_ = std::max(pool_.thread_count(), 1);
  try {
    // Workers append without allocating as long as at most `threads` outcomes wait to be taken.
    done_.reserve(static_cast<std::size_t>(threads));
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
}

class_trainer::~class_trainer() {
  if (in_training_ > 0) cancel();
}

void class_trainer::start(int class_id) {
  ++in_training_;
  try {
    pool_.submit([this, class_id] {
      class_training how;
      how.settings = settings_;
      how.pool = &pool_;
      how.cancel = &cancel_;
      how.building = &building_;
      class_outcome outcome = train_one_class(class_id, records_, count_, how);
      std::lock_guard<std::mutex> lock(mutex_);
      done_.push_back(std::move(outcome));  // within the reserved room: cannot throw
    });
  } catch (const std::bad_alloc&) {
    fatal_no_memory("class outcomes");
  }
}

bool class_trainer::take_outcome(class_outcome& outcome) {
  if (in_training_ == 0) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  if (done_.empty()) return false;
  // Takes the latest outcome, so callers must go by `class_id`, not by starting order.
  outcome = std::move(done_.back());
  done_.pop_back();
  --in_training_;
  return true;
}
