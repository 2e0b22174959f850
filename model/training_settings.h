// The settings that decide a run's models, as one value that a program
// fills once from its options and hands to the training core.
// Every field decides the bytes of a run, so each is also an item of the
// run's fingerprint (run_fingerprint.cpp) that a resumed run must match.
#pragma once

#include <atomic>
#include <cmath>

#include "settings.h"

// How a class's initial model is made.
enum class initial_model {
  random,     // drawn from the seeded generator (every class the same)
  segmental,  // counted from equal segments of the class's strings, then Viterbi re-segmentation
};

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
  int report_level = 0;  // the -v count: what training reports
  // Set to abandon the run between passes (the Python module's Ctrl-C);
  // null: never. It does not change a model that is finished.
  const std::atomic<bool>* interrupt = nullptr;
};

// `settings` (the long options as parsed) with the global settings as
// option parsing left them.
training_settings settings_from_options(training_settings settings = {});
