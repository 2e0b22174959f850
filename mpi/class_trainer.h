// One rank's training: a thread that trains the classes it is given one at
// a time, the strings of each counted on the rank's threads. The rank's
// main thread stays free for messages and polls for the outcome.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "class_outcome.h"
#include "load_str.h"
#include "work_pool.h"

class class_trainer {
 public:
  // `threads` (at least 1) count the strings of a class: this trainer's
  // thread and threads - 1 pool workers.
  class_trainer(const sequence* records, int count, int threads);
  class_trainer(const class_trainer&) = delete;
  class_trainer& operator=(const class_trainer&) = delete;
  // Abandons the class in training, if any, and joins the thread.
  ~class_trainer();

  bool busy() const { return busy_; }
  // Starts training `class_id`; the trainer must not be busy.
  void start(int class_id);
  // When the class started last is done: moves its outcome into `outcome`,
  // makes the trainer idle and returns true. Never waits.
  bool take_outcome(class_outcome& outcome);
  // Makes the class in training, and any started later, end at its next
  // block of strings.
  void cancel() { cancel_.store(true); }

 private:
  void run();

  const sequence* records_;
  int count_;
  work_pool pool_;
  std::atomic<bool> cancel_{false};
  std::mutex mutex_;
  std::condition_variable wake_;
  int next_class_ = 0;  // the class to start, 0 when none
  bool stopping_ = false;
  bool busy_ = false;  // read and written by the owner only
  std::atomic<bool> done_{false};
  class_outcome outcome_;
  std::thread thread_;
};
