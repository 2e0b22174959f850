// The posterior of every state at every symbol of one string: the
// probability, given the string and a path that ends in the last state,
// that the symbol was emitted by a transition out of that state.
#pragma once

#include <cstdint>

#include "pass_tables.h"

// Runs the model's forward and backward kernels on `string` (T symbols,
// each below the tables' symbol count) and writes out[t * N + i], t < T,
// i < N: the self-loop posterior plus the forward posterior of state i at
// symbol t, each the training pass's w * alpha * beta / end. Returns the
// log-likelihood of the string with its path ending in the last state
// (minus infinity, and NaN posteriors, when no such path exists). A failed
// allocation ends the program with its message.
double state_posteriors(const pass_tables& p, const std::int16_t* string, int T, double* out);
