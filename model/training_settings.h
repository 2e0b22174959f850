// The settings that decide a run's models, as one value that a program
// fills once from its options and hands to the training core.
// Every field decides the bytes of a run, so each is also an item of the
// run's fingerprint (run_fingerprint.cpp) that a resumed run must match.
#pragma once

#include <atomic>
#include <cmath>
#include <map>
#include <memory>

#include "settings.h"
#include "smoothing.h"

// How a class's initial model is made.
enum class initial_model {
  random,     // drawn from the seeded generator (every class the same)
  segmental,  // counted from equal segments of the class's strings, then Viterbi re-segmentation
};

// The records that --init-from names (training/initial_models.h).
struct initial_models;

struct training_settings {
  int states = kDefaultStateNum;        // N of every model
  int symbols = kDefaultSymbolNum;      // M, the codebook size
  int single = kDefaultSingle;          // the only class to train; 0 trains every class
  int seed = kDefaultSeed;              // seed of the generator for every initial model
  float threshold = kDefaultDeltaProb;  // a pass that changes no more than this ends training
  // Records only for the labels that have a string longer than N.
  bool trained_only = false;
  int max_passes = kDefaultMaxPasses;  // the most passes of a class, with a warning when reached
  // A pass whose log-likelihood per symbol gains less than this ends
  // training; NaN: no such rule.
  double min_gain = std::nan("");
  initial_model init = initial_model::random;
  // Whether the -v report says which rule ended training (a stopping
  // option was given).
  bool report_stop = false;
  // The prior of re-estimation (--pseudo-count, --trans-pseudo-count,
  // --floor); the default adds nothing.
  smoothing prior;
  // --init-from: the model file whose records the classes start from; null:
  // none. Once read (read_initial_models), `starts` holds its records.
  const char* init_from = nullptr;
  std::shared_ptr<const initial_models> starts;
  // --states-file: the file of numbers of states by label; null: none.
  // Once read (read_states_file), `class_states` holds them.
  const char* states_file = nullptr;
  std::shared_ptr<const std::map<int, int>> class_states;
  int report_level = 0;  // the -v count: what training reports
  // Set to abandon the run between passes (the Python module's Ctrl-C);
  // null: never. It does not change a model that is finished.
  const std::atomic<bool>* interrupt = nullptr;
};

// The number of states of class `class_id`: its line of the states file,
// or `states`.
int states_of(const training_settings& settings, int class_id);

// `settings` (the long options as parsed) with the global settings as
// option parsing left them.
training_settings settings_from_options(training_settings settings = {});
