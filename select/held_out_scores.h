// Scoring held-out strings as trelm-score scores them.
#pragma once

#include <cstddef>

#include "hmm.h"
#include "load_str.h"

// The log-likelihood of every string under `model`, by the recogniser:
// out[s * stride] for string s. The strings must suit the model (no
// negative length, symbols below its M).
void score_strings(hmm& model, const sequence* strings, int count, double* out, std::size_t stride);

// The class recognised from the scores of an ensemble: `members` rows of
// `classes` scores, one row per seed in seed order (the order of their
// records in the model file). Each class scores the sum of its records'
// scores in that order; the highest sum wins, an earlier class a tie, a NaN
// never. Returns the class index from 0, or -1 when every sum is NaN.
// `sums` is room for `classes` values.
int recognise_by_ensemble(const double* const* members, int member_count, int classes,
                          double* sums);
