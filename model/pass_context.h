// What a model's training works with besides its own data: the threads
// that may share a pass, the flag that abandons it, the streams its reports
// go to, and an optional record of its passes. A model is given one at
// construction (or the default: one thread, never cancelled, the standard
// output and the error stream, no record), so nothing of it is global.
#pragma once

#include <atomic>
#include <iostream>
#include <ostream>

#include "work_pool.h"

// Receives the course of one model's training, on the thread that trains it.
class pass_history {
 public:
  // Whether pass_done needs the log-likelihood. It costs one more forward
  // pass over the strings after every pass unless the table of -v -v is
  // printed anyway.
  virtual bool wants_log_likelihood() const { return true; }
  // After pass `pass` (1 for the first): the total log-likelihood of the
  // store under the parameters it wrote, as the training table prints it
  // (NaN when not wanted), and the change it made.
  virtual void pass_done(int pass, double log_likelihood, double change) = 0;
  // Once, when training ends: the number of passes run, and whether the
  // last change came to the threshold or below.
  virtual void training_done(int passes, bool converged) = 0;

 protected:
  ~pass_history() = default;
};

struct pass_context {
  // Threads that share the strings of a pass; null: the calling thread
  // alone. The work space is sized for it, so a model keeps its context.
  work_pool* pool = nullptr;
  // Set when the model's training is to be abandoned; read between blocks
  // of strings. Null: never.
  const std::atomic<bool>* cancel = nullptr;
  std::ostream* out = &std::cout;
  std::ostream* err = &std::cerr;
  // Null: nothing is recorded, at no cost.
  pass_history* history = nullptr;

  int thread_count() const { return pool != nullptr ? pool->thread_count() : 0; }
  bool cancelled() const { return cancel != nullptr && cancel->load(std::memory_order_relaxed); }
};

// Ends the work of an abandoned model (throws fatal_stop with status 0).
[[noreturn]] void throw_training_cancelled();
