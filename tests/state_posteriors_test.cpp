// The state posteriors of one string against the model's reference
// posteriors, on every instruction set of the kernels.
#include "state_posteriors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "hmm.h"
#include "kernel_set.h"
#include "model_fixtures.h"
#include "model_tables.h"
#include "pass_tables.h"

namespace {

using fixtures::prepare;
using fixtures::random_string;

// The result of one kernel run: values holds one row per symbol of the string, with state i at
// step t in values[t * N + i].
struct posteriors_run {
  std::vector<double> values;
  double score;
};

// Loads the model's current parameters into fresh pass tables for each call, so runs under
// different instruction set limits share no tables.
posteriors_run run_kernels(hmm& model, const std::vector<std::int16_t>& string) {
  pass_tables* tables = alloc_pass_tables(model.state_num, model.symbol_num);
  load_pass_tables(*tables, model.states);
  posteriors_run run{std::vector<double>(string.size() * static_cast<std::size_t>(model.state_num)),
                     0};
  run.score =
      state_posteriors(*tables, string.data(), static_cast<int>(string.size()), run.values.data());
  release_pass_tables(tables);
  return run;
}

TEST(StatePosteriors, MatchTheReferencePassesOnEveryInstructionSet) {
  struct shape {
    int N, M, T;
  };
  std::mt19937 rng(5);
  // Every T is at least N - 1, so the last state can be reached; N = 1 covers a model with no
  // forward arc to take.
  for (const shape& c : {shape{1, 3, 7}, shape{2, 4, 9}, shape{5, 8, 40}, shape{13, 6, 60}}) {
    SCOPED_TRACE("N " + std::to_string(c.N));
    hmm model(c.N, c.M, 40 + c.N, 1);
    prepare(model, c.T + 1);
    const std::vector<std::int16_t> string = random_string(rng, c.T, c.M);
    model.alpha_F(string.data(), c.T);
    model.beta_I(string.data(), c.T);
    model.compute_gamma(string.data(), c.T);
    std::vector<posteriors_run> runs;
    for (const kernel_isa isa : {kernel_isa::portable, kernel_isa::sse2, kernel_isa::avx2}) {
      if (!kernel_isa_available(isa)) continue;
      // run_kernels takes no instruction set, so this limit has to be set before the call.
      limit_kernel_isa(isa);
      runs.push_back(run_kernels(model, string));
    }
    limit_kernel_isa(kernel_isa::avx2);
    const posteriors_run& run = runs.front();
    // Bitwise equality with the first run lets the tolerance checks below look at that run alone.
    for (const posteriors_run& other : runs) {
      EXPECT_TRUE(fixtures::same_bits(other.values, run.values));
      EXPECT_TRUE(fixtures::same_bits(other.score, run.score));
    }
    for (int t = 0; t < c.T; ++t) {
      double sum = 0;
      for (int i = 0; i < c.N; ++i) {
        // A state is occupied at step t whether its self-loop or its forward arc is taken, so the
        // two gammas add up; the last state counts its self-loop only.
        const double reference =
            model.gamma_recur[t][i] + (i + 1 < c.N ? model.gamma_next[t][i] : 0.0);
        const double got = run.values[static_cast<std::size_t>(t * c.N + i)];
        EXPECT_NEAR(got, reference, 1e-12) << "t " << t << " i " << i;
        sum += got;
      }
      EXPECT_NEAR(sum, 1.0, 1e-12) << "t " << t;
    }
    // The log-likelihood with the path ending in the last state.
    EXPECT_NEAR(run.score, model.test(string.data(), c.T) + std::log(model.alpha[c.T][c.N - 1]),
                1e-9);
  }
}

TEST(StatePosteriors, AStringThatCannotReachTheLastStateHasNoPosteriors) {
  hmm model(4, 3, 7, 1);
  prepare(model, 3);
  // Each symbol moves the path at most one state on, so two symbols from state 0 get no further
  // than state 2 of 0 to 3.
  const std::vector<std::int16_t> string = {0, 1};
  const posteriors_run run = run_kernels(model, string);
  EXPECT_TRUE(std::isinf(run.score) && run.score < 0);
  for (const double value : run.values) EXPECT_TRUE(std::isnan(value));
}

}  // namespace
