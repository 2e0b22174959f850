// One rank's training: the classes it is given are trained side by side,
// up to one for each of the rank's threads, as tasks of the rank's pool,
// whose workers also count the strings of the classes in training. The
// rank's main thread stays free for messages and polls for the outcomes.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "class_outcome.h"
#include "load_str.h"
#include "training_settings.h"
#include "work_pool.h"

class class_trainer {
 public:
  // `threads` (at least 1) train the classes and count their strings.
  class_trainer(const training_settings& settings, const sequence* records, int count, int threads);
  class_trainer(const class_trainer&) = delete;
  class_trainer& operator=(const class_trainer&) = delete;
  // Abandons the classes in training and waits for their threads.
  ~class_trainer();

  // The classes that may train at once.
  int capacity() const { return capacity_; }
  // Starts training `class_id` beside the classes in training.
  void start(int class_id);
  // When a class is done: moves its outcome into `outcome` and returns
  // true. Never waits.
  bool take_outcome(class_outcome& outcome);
  // Makes the classes in training, and any started later, end at their
  // next block of strings.
  void cancel() { cancel_.store(true); }

 private:
  const training_settings settings_;
  const sequence* records_;
  int count_;
  int capacity_ = 1;
  std::atomic<bool> cancel_{false};
  int in_training_ = 0;  // read and written by the owner only
  std::mutex building_;  // one model built at a time
  std::mutex mutex_;
  std::vector<class_outcome> done_;
  // Last, so that its workers end before what their tasks use goes.
  work_pool pool_;
};
