/*
 * Finds the best state path of a string by dynamic programming over log weights. The weights are
 * turned into logs first; viterbi_path then sweeps the string forward, keeping one row of scores
 * in `delta` and noting each winning arc in `choice`. Last, it walks those notes back from the end
 * state to fill `arcs`.
 */
#include "viterbi.h"

#include <cmath>
#include <limits>

#include "trelm_log.h"

namespace {

// Whether the forward arc's value `move` wins over the self-loop's `stay`:
// a greater number, or a number against a NaN.
inline bool forward_wins(double move, double stay) {
  // Comparisons with a NaN are false, so the second test is what lets a number beat a NaN
  // self-loop.
  return move > stay || (std::isnan(stay) && !std::isnan(move));
}

// The end state of the best path, or -1 when every value is a NaN.
int best_end(const double* delta, int N) {
  int best = -1;
  for (int i = 0; i < N; ++i) {
    if (std::isnan(delta[i])) continue;
    if (best < 0 || delta[i] > delta[best]) best = i;
  }
  return best;
}

}  // namespace

void viterbi_log_weights(const double* recur_weight, const double* next_weight, int N, int M,
                         double* log_recur, double* log_next) {
  const std::size_t entries = static_cast<std::size_t>(N) * static_cast<std::size_t>(M);
  trelm_log_many(recur_weight, log_recur, entries);
  trelm_log_many(next_weight, log_next, entries);
}

bool viterbi_choice_bytes(int N, int T, std::size_t& bytes) {
  return !__builtin_mul_overflow(static_cast<std::size_t>(N), static_cast<std::size_t>(T), &bytes);
}

double viterbi_path(const double* log_recur, const double* log_next, int N,
                    const std::int16_t* string, int T, double* delta, unsigned char* choice,
                    unsigned char* arcs, int end_state) {
  delta[0] = 0;
  for (int i = 1; i < N; ++i) delta[i] = -std::numeric_limits<double>::infinity();
  for (int t = 0; t < T; ++t) {
    const std::size_t row = static_cast<std::size_t>(string[t]) * static_cast<std::size_t>(N);
    unsigned char* chose = choice + static_cast<std::size_t>(t) * static_cast<std::size_t>(N);
    // Downwards, so that delta[i - 1] still holds row t.
    for (int i = N - 1; i >= 1; --i) {
      const double stay = delta[i] + log_recur[row + i];
      const double move = delta[i - 1] + log_next[row + i - 1];
      const bool forward = forward_wins(move, stay);
      delta[i] = forward ? move : stay;
      chose[i] = forward ? 1 : 0;
    }
    // Updated after the loop because state 1 needs the old delta[0]; state 0 can only be reached
    // by its self-loop.
    delta[0] += log_recur[row];
    chose[0] = 0;
  }
  const int end =
      end_state < 0 ? best_end(delta, N) : (std::isnan(delta[end_state]) ? -1 : end_state);
  if (end < 0) return std::numeric_limits<double>::quiet_NaN();
  const double score = delta[end];
  int at = end;
  for (int t = T - 1; t >= 0; --t) {
    const unsigned char forward =
        choice[static_cast<std::size_t>(t) * static_cast<std::size_t>(N) + at];
    arcs[t] = forward;
    // A forward arc came from the state below. From end state 2 with choices 1, 0, 1 at t = 2, 1,
    // 0, `at` goes 1, 1, 0; state 0's stored 0 stops it there.
    at -= forward;
  }
  return score;
}
