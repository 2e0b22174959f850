// The training loop of the programs: passes of the engine and
// re-estimation until a stopping rule holds, with the training table, the
// record of the passes and the stop line of the context.
#pragma once

#include "pass_engine.h"
#include "training_settings.h"

// Trains the engine's model until a stopping rule of `settings` holds: a
// pass that changes the parameters by no more than the threshold, one whose
// log-likelihood per symbol gains less than min_gain over the pass before
// (NaN: never), or max_passes passes (with a warning); report_stop says in
// the verbose reports which rule it was. Each pass re-estimates with the
// settings' prior (by default the bare ratios). A model without a
// stored string keeps its initial model, with a warning that tells whether
// its class had strings at all (`class_strings`: the strings of the class
// in the input, stored or too short to be). Returns the total
// log-likelihood of the last table row printed, or 0.
double batch_train(pass_engine& engine, const training_settings& settings, int class_strings);
