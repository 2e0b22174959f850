// A model's parameters as one array of doubles, bit for bit, as a relayed
// pass hands them from process to process: per state the two transitions,
// then the self-loop's and the forward step's output distributions.
#pragma once

#include <cstddef>

#include "hmm.h"

// The number of doubles: N (2 + 2M).
std::size_t parameter_count(const hmm& model);
// Writes parameter_count(model) doubles to `values`.
void parameters_to(const hmm& model, double* values);
// The same from `states`, N states over M symbols (a record as read).
void parameters_to(const state* const* states, int N, int M, double* values);
// Sets every parameter from `values` as parameters_to wrote them.
void parameters_from(hmm& model, const double* values);
