// The Viterbi recurrence of a left-to-right model, in log space over plain
// arrays: the most probable state path of one string. The path starts in
// state 0 and may end in any state, as the forward score sums over every
// state at the string's end.
#pragma once

#include <cstddef>
#include <cstdint>

// log_recur[x] = ln(recur_weight[x]) and log_next[x] = ln(next_weight[x])
// for x < M * N, where entry [k * N + i] is R_i(k) * r_i (self-loop of
// state i emitting symbol k) or F_i(k) * f_i (its forward arc).
void viterbi_log_weights(const double* recur_weight, const double* next_weight, int N, int M,
                         double* log_recur, double* log_next);

// Bytes of the choice work space of viterbi_path for N states and T
// symbols (T * N), or false when the product does not fit.
bool viterbi_choice_bytes(int N, int T, std::size_t& bytes);

// The most probable path of `string` (T >= 0 symbols, each in 0 .. M - 1)
// under the log weights above; `delta` (N doubles) and `choice` (T * N
// bytes) are work space. arcs[t] receives 1 when symbol t is emitted on the
// forward arc of its state, 0 on the self-loop. Returns the path's log
// probability, the sum over t in increasing order of its arcs' log weights;
// NaN when no end state has a value that is a number (arcs then unset). A
// tie goes to the self-loop, and among end states to the lowest. With
// `end_state` 0 .. N - 1 the path must end there instead (T >= end_state).
double viterbi_path(const double* log_recur, const double* log_next, int N,
                    const std::int16_t* string, int T, double* delta, unsigned char* choice,
                    unsigned char* arcs, int end_state = -1);
