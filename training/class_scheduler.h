// Training the selected classes, one after another or side by side, with
// the output of one class after another.
#pragma once

#include <cstdio>

#include "load_str.h"
#include "training_settings.h"

// Trains every class that `settings` selects (every label up to
// `max_class`, or its single class) on `threads` threads: with one, each class
// on the calling thread in turn; with more, several classes at once on a
// pool of that many workers, which also share the strings of each pass.
// Models are built in class order on the calling thread (the random
// generator is one instance); each class's reports are held and, with its
// model record, released in class order. Returns 0, or the exit status of
// the first class in order that failed, after releasing the classes before
// it and that class's own output; nothing of a later class is released.
// `histories`, when given, supplies each class's record of its passes.
// With `terminal` (the program's own run), a status line is kept on the
// error stream while it is a terminal and verbose is 0, and with -v -v the
// table of the class in turn goes to a terminal as it trains.
// With `journal`, a class completed in it is released from it without
// training, and each class trained is added to it when it completes.
class class_histories;
class class_journal;
int train_classes(const training_settings& settings, const sequence* records, int count,
                  int max_class, std::FILE* model_file, int threads,
                  class_histories* histories = nullptr, bool terminal = false,
                  class_journal* journal = nullptr);

// The same on the workers of `pool`, which the caller started earlier (to
// share the reading of the strings, say): as with threads = its workers,
// or one thread without any.
class work_pool;
int train_classes(const training_settings& settings, const sequence* records, int count,
                  int max_class, std::FILE* model_file, work_pool& pool,
                  class_histories* histories = nullptr, bool terminal = false,
                  class_journal* journal = nullptr);

// The workers of the pool that trains on `threads` threads.
inline int training_workers(int threads) {
  return threads > 1 ? threads : 0;
}

class pass_history;

// The records of the classes' passes, for a caller that keeps them.
class class_histories {
 public:
  // The record for class `class_id`, asked for on the calling thread in
  // class order before the class's model is built; it must live until
  // train_classes returns. Null: none.
  virtual pass_history* for_class(int class_id) = 0;

 protected:
  ~class_histories() = default;
};
