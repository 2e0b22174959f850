// Scoring test strings by the forward pass alone: the log-likelihood of a
// string under a model's parameters, bit for bit the value of hmm::test.
//
// A model is read once into its flat tables (alloc_pass_tables, then
// load_pass_tables from the model's states); the tables choose the model's
// kernels when they are allocated and are read-only afterwards, so threads
// may share them. Each thread scores with a forward work space of its own.
#pragma once

#include <cstdint>

#include "kernel_set.h"
#include "pass_tables.h"

// One thread's forward work space: the rows and scale factors of up to
// kScoreGroup strings of at most `longest` symbols.
struct forward_work;

// Strings that forward_scores takes at once.
inline constexpr int kScoreGroup = kGroupSize;

// A work space for strings of up to `longest` symbols of a model of
// `state_num` states; exits with the memory message when it cannot be had.
forward_work* alloc_forward_work(int state_num, int longest);
void release_forward_work(forward_work*& work);

// The sum over t = 0 .. T of ln c_t, the scale factors of the forward
// pass, in that order: the value of hmm::test(string, T) of the model whose
// parameters are in `tables`. Requires 0 <= T <= the work space's longest
// and every symbol in 0 .. M - 1.
double forward_score(const pass_tables& tables, forward_work& work, const std::int16_t* string,
                     int T);

// forward_score of strings[g] with lengths[g], into scores[g], for
// g = 0 .. count - 1 (1 <= count <= kScoreGroup); the strings share the
// work space and are run side by side.
void forward_scores(const pass_tables& tables, forward_work& work,
                    const std::int16_t* const* strings, const int* lengths, int count,
                    double* scores);
