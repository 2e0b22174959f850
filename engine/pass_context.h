// What a model's training works with besides its own data: the threads
// that may share a pass, the flag that abandons it, the streams its reports
// go to, and an optional record of its passes. A model is given one at
// construction (or the default: one thread, never cancelled, the standard
// output and the error stream, no record), so nothing of it is global.
#pragma once

#include <atomic>
#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>

#include "settings.h"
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

// Links the parts of one class whose strings are counted by several
// processes, block by block: the running totals of a pass go from the part
// that added a block to the part that adds the next, so every total adds
// each string's counts in string order, as one process does. Called with
// every total of the pass in one array.
class pass_relay {
 public:
  // Whether this part counts block `block` of a pass.
  virtual bool counts_block(int block) const = 0;
  // Before block `block` is added here: the running totals as the block
  // before it left them (block 0 starts from the zeros given).
  virtual void receive_running(int block, double* totals, std::size_t size) = 0;
  // After block `block` of `blocks` is added here: passes the running
  // totals on to the part that adds the next block.
  virtual void send_running(int block, int blocks, const double* totals, std::size_t size) = 0;
  // At the end of a pass of `blocks` blocks: the totals of the whole
  // class, from the part that added the last block.
  virtual void take_whole(int blocks, double* totals, std::size_t size) = 0;

  // What a pass does: counts (with the log-likelihood of each string's
  // forward pass, or without), or scores the strings only.
  enum pass_kind { count_pass = 0, scored_count_pass = 1, score_pass = 2 };
  // Whether every pass is relayed (the parts then cut the class into the
  // same blocks from the start). Otherwise the relay says pass by pass.
  virtual bool relays_every_pass() const { return true; }
  // At the start of each pass: whether this one is relayed; otherwise the
  // model counts it alone, as without a relay.
  virtual bool relays_pass() { return true; }
  // At the start of a relayed pass: its kind and the model's parameters
  // (from the model's parameters_to) as it starts.
  virtual void start_pass(pass_kind, const double*, std::size_t) {}

 protected:
  ~pass_relay() = default;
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
  // Set when the program that runs the training is interrupted (Ctrl-C in
  // the Python module); read as `cancel` is. Null: never.
  const std::atomic<bool>* interrupt = nullptr;
  // Null: the model counts every string of its class. Otherwise, in the
  // passes the relay shares, only the blocks it gives the model, on the
  // calling thread (the pool is not used).
  pass_relay* relay = nullptr;
  // The report level of the model's training (the -v count); unset: the
  // level of the command line.
  std::optional<int> report_level;

  int reports() const { return report_level.value_or(verbose); }
  // Tests: called with the worker's index (work_pool::worker_index) before
  // each block that a thread counts in a threaded pass, to stall a chosen
  // worker. Null: nothing is called.
  void (*block_hook)(int worker) = nullptr;

  int thread_count() const { return pool != nullptr ? pool->thread_count() : 0; }
  bool cancelled() const {
    return (cancel != nullptr && cancel->load(std::memory_order_relaxed)) ||
           (interrupt != nullptr && interrupt->load(std::memory_order_relaxed));
  }
};

// Ends the work of an abandoned model (throws fatal_stop with status 0).
[[noreturn]] void throw_training_cancelled();
