// The training loop of the programs: passes of the engine and
// re-estimation until a stopping rule holds, with the training table, the
// record of the passes and the stop line of the context.
#pragma once

#include <limits>

#include "pass_engine.h"

// The most passes a model trains for unless a program sets fewer.
inline constexpr int kMaxPasses = 10000;

// When training ends: a pass that changes the parameters by no more than
// `threshold`, one whose log-likelihood per symbol gains less than
// `min_gain` over the pass before (NaN: never), or `max_passes` passes
// (with a warning).
struct stopping_rule {
  double threshold = 0;
  int max_passes = kMaxPasses;
  double min_gain = std::numeric_limits<double>::quiet_NaN();
  // Whether verbose reports say which rule ended training.
  bool report = false;
};

// Trains the engine's model until `rule` stops it; a model without a
// stored string keeps its initial model, with a warning that tells whether
// its class had strings at all (`class_strings`: the strings of the class
// in the input, stored or too short to be). Each pass re-estimates with
// `prior` (the default: the bare ratios). Returns the total
// log-likelihood of the last table row printed, or 0.
double batch_train(pass_engine& engine, const stopping_rule& rule, int class_strings,
                   const smoothing& prior = {});
