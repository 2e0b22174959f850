// Training one class into what its turn in the output needs: the text its
// reports wrote to the two streams, its model record, and how it ended.
// Every rank trains its classes this way; rank 0 writes the outcomes in
// class order, so a run gives the bytes of a single process.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "load_str.h"
#include "pass_context.h"
#include "training_settings.h"

struct class_outcome {
  int class_id = 0;
  int failure = 0;     // the exit status of a fatal error, 0 when none
  std::string out;     // what the class wrote to the standard output
  std::string err;     // what it wrote to the error stream
  std::string record;  // its model record, empty after a failure
};

// How one class is trained besides the settings of the run.
struct class_training {
  training_settings settings;                 // the models' sizes, seed and stopping rule
  work_pool* pool = nullptr;                  // threads that share its passes; null: this one
  const std::atomic<bool>* cancel = nullptr;  // abandons it when set
  pass_relay* relay = nullptr;  // its strings shared with other processes (pool unused)
  // With a relay: told whether this part is ready to train, returns
  // whether every part is.
  std::function<bool(bool)> all_ready;
  // Held while the model is built: the initial model is drawn from the
  // process's one random generator, seeded for each model.
  std::mutex* building = nullptr;
};

// Builds, trains and records the model of `class_id` on the calling thread
// with `how.settings`. Never throws.
class_outcome train_one_class(int class_id, const sequence* records, int count,
                              const class_training& how);

// The outcome as plain bytes for a message, and back. Both return false
// when memory runs out or the bytes are not an outcome.
bool pack_outcome(const class_outcome& outcome, std::vector<char>& bytes);
bool unpack_outcome(const char* bytes, std::size_t size, class_outcome& outcome);
