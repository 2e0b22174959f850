// One rank's training: the classes it is given are trained side by side,
// up to one for each of the rank's threads, as tasks of the rank's pool,
// whose workers also count the strings of the classes in training. A class
// starts once its records have arrived from the ranks that hold them. The
// rank's main thread stays free for messages and polls for the outcomes.
#pragma once

#include <mpi.h>

#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "class_outcome.h"
#include "class_records.h"
#include "class_takeover.h"
#include "load_str.h"
#include "training_settings.h"
#include "work_pool.h"

class class_trainer {
 public:
  // `threads` (at least 1) train the classes and count their strings;
  // `records` brings each class's records.
  class_trainer(const training_settings& settings, class_records& records, int threads);
  class_trainer(const class_trainer&) = delete;
  class_trainer& operator=(const class_trainer&) = delete;
  // Abandons the classes in training and waits for their threads.
  ~class_trainer();

  // The classes that may train at once.
  int capacity() const { return capacity_; }
  // Starts training `class_id` beside the classes in training, once its
  // records have arrived.
  void start(int class_id);
  // When a class is done: moves its outcome into `outcome` and returns
  // true. Starts the classes whose records have arrived. Never waits.
  bool take_outcome(class_outcome& outcome);
  // What brings the classes' records.
  class_records& records() { return records_; }
  // Makes the classes in training, and any started later, end at their
  // next block of strings.
  void cancel() { cancel_.store(true); }

  // Whether other ranks may take over part of this rank's classes, and
  // this rank part of theirs (every rank agrees).
  bool takes_over() const { return takeover_; }
  // Endpoint `lane` of rank `helper` takes part in `class_id`, which this
  // rank trains, from its next pass on (or is told there is nothing to
  // do).
  void add_helper(int class_id, int helper, int lane);
  // Starts taking part in `class_id` of rank `owner` at endpoint `lane`
  // (below capacity(), one part at a time each) beside the classes in
  // training.
  void help(int class_id, int owner, int lane);
  // When a part taken in a class is over: its class and endpoint, and
  // true. Never waits.
  bool take_help_done(int& class_id, int& lane);

 private:
  // Trains `part`'s class as a task of the pool.
  void submit(class_part part);
  // Trains `class_id` on its `count` records.
  class_outcome train(int class_id, class_training how, const sequence* records, int count);

  const training_settings settings_;
  class_records& records_;
  int capacity_ = 1;
  std::atomic<bool> cancel_{false};
  int in_training_ = 0;  // read and written by the owner only
  std::mutex building_;  // one model built at a time
  std::mutex mutex_;
  std::vector<class_outcome> done_;
  bool takeover_ = false;
  MPI_Comm takeover_comm_ = MPI_COMM_NULL;
  std::map<int, owner_relay*> owners_;       // under mutex_: the classes helpers may join
  std::vector<int> owner_endpoints_;         // under mutex_: those free for classes trained here
  int helping_ = 0;                          // read and written by the owner only
  std::vector<std::pair<int, int>> helped_;  // under mutex_: the parts over, class and lane
  // Last, so that its workers end before what their tasks use goes.
  work_pool pool_;
};
