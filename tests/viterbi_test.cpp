// The Viterbi kernel against every path of small models: its score is the
// best path's log-probability, its arcs are that path, it never exceeds the
// forward score, and equals it bit for bit when only one path exists.
#include "viterbi.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "forward_scoring.h"
#include "hmm.h"
#include "model_fixtures.h"
#include "model_tables.h"
#include "pass_tables.h"

namespace {

using fixtures::kRead;

// Every path from state 0, ending in any state: its log-probability (the
// sum over t in increasing order of the log weights of its arcs) and its
// arcs.
struct path {
  double log_probability;
  std::vector<unsigned char> arcs;
};

std::vector<path> every_path(hmm& model, const std::vector<std::int16_t>& string) {
  const int N = model.state_num;
  std::vector<path> paths;
  std::vector<unsigned char> arcs(string.size());
  std::function<void(std::size_t, int, double)> walk = [&](std::size_t t, int i, double sum) {
    if (t == string.size()) {
      paths.push_back({sum, arcs});
      return;
    }
    state& s = *model.states[i];
    const int o = string[t];
    arcs[t] = 0;
    walk(t + 1, i, sum + std::log(s.set_recur_out(o, kRead) * s.set_recur_trans(kRead)));
    if (i < N - 1) {
      arcs[t] = 1;
      walk(t + 1, i + 1, sum + std::log(s.set_next_out(o, kRead) * s.set_next_trans(kRead)));
    }
  };
  walk(0, 0, 0.0);
  return paths;
}

// The kernel run on a model's tables.
struct viterbi_run {
  double score;
  std::vector<unsigned char> arcs;
};

viterbi_run run_viterbi(const pass_tables& tables, const std::vector<std::int16_t>& string) {
  const std::size_t entries = static_cast<std::size_t>(tables.state_num) * tables.symbol_num;
  std::vector<double> log_recur(entries), log_next(entries);
  viterbi_log_weights(tables.recur_weight, tables.next_weight, tables.state_num, tables.symbol_num,
                      log_recur.data(), log_next.data());
  std::vector<double> delta(static_cast<std::size_t>(tables.state_num));
  std::size_t bytes = 0;
  EXPECT_TRUE(viterbi_choice_bytes(tables.state_num, static_cast<int>(string.size()), bytes));
  std::vector<unsigned char> choice(bytes + 1);
  viterbi_run run;
  run.arcs.assign(string.size(), 2);
  run.score =
      viterbi_path(log_recur.data(), log_next.data(), tables.state_num, string.data(),
                   static_cast<int>(string.size()), delta.data(), choice.data(), run.arcs.data());
  return run;
}

double forward_of(const pass_tables& tables, const std::vector<std::int16_t>& string) {
  forward_work* work = alloc_forward_work(tables.state_num, static_cast<int>(string.size()));
  const double score = forward_score(tables, *work, string.data(), static_cast<int>(string.size()));
  release_forward_work(work);
  return score;
}

TEST(Viterbi, MatchesPathEnumerationAndNeverExceedsTheForwardScore) {
  std::mt19937 rng(2112);
  int cases = 0;
  for (int N = 1; N <= 4; ++N) {
    for (int M : {1, 3}) {
      for (int seed : {9373, 17, 5}) {
        hmm model(N, M, seed, 1);
        pass_tables* tables = alloc_pass_tables(N, M);
        load_pass_tables(*tables, model.states);
        for (int T = 0; T <= 9; ++T) {
          SCOPED_TRACE(testing::Message()
                       << "N " << N << " M " << M << " seed " << seed << " T " << T);
          const std::vector<std::int16_t> string = fixtures::random_string(rng, T, M);
          const std::vector<path> paths = every_path(model, string);
          double best = -std::numeric_limits<double>::infinity();
          double total = 0;
          for (const path& p : paths) {
            best = std::max(best, p.log_probability);
            total += std::exp(p.log_probability);
          }
          const viterbi_run run = run_viterbi(*tables, string);
          EXPECT_TRUE(fixtures::same_bits(run.score, best)) << run.score << " " << best;
          // The arcs are a path of that probability.
          bool found = false;
          for (const path& p : paths) found |= p.arcs == run.arcs && p.log_probability == best;
          EXPECT_TRUE(found);
          const double forward = forward_of(*tables, string);
          EXPECT_NEAR(forward, std::log(total), 1e-12 * (1 + std::fabs(forward)));
          EXPECT_LE(run.score, forward);
          if (paths.size() == 1) {
            EXPECT_TRUE(fixtures::same_bits(run.score, forward)) << run.score << " " << forward;
          } else {
            EXPECT_LT(run.score, forward);
          }
          ++cases;
        }
        release_pass_tables(tables);
      }
    }
  }
  EXPECT_EQ(cases, 4 * 2 * 3 * 10);
}

// One path only: one state, or no symbol. The scores are then the same
// double as the forward pass's, over long strings too.
TEST(Viterbi, EqualsTheForwardScoreBitForBitWhenOnePathExists) {
  std::mt19937 rng(7);
  for (int M : {1, 2, 64}) {
    hmm one_state(1, M, 9373, 1);
    pass_tables* tables = alloc_pass_tables(1, M);
    load_pass_tables(*tables, one_state.states);
    for (int T : {0, 1, 50, 400}) {
      const std::vector<std::int16_t> string = fixtures::random_string(rng, T, M);
      const viterbi_run run = run_viterbi(*tables, string);
      EXPECT_TRUE(fixtures::same_bits(run.score, forward_of(*tables, string))) << M << " " << T;
      EXPECT_EQ(run.arcs, std::vector<unsigned char>(string.size(), 0));
    }
    release_pass_tables(tables);
  }
  hmm four_states(4, 8, 9373, 1);
  pass_tables* tables = alloc_pass_tables(4, 8);
  load_pass_tables(*tables, four_states.states);
  EXPECT_TRUE(fixtures::same_bits(run_viterbi(*tables, {}).score, 0.0));
  EXPECT_TRUE(fixtures::same_bits(forward_of(*tables, {}), 0.0));
  release_pass_tables(tables);
}

// Ties go to the self-loop, and among end states to the lowest; a NaN
// weight never wins over a number, and every NaN gives no path.
TEST(Viterbi, TiesAndNotANumber) {
  // Two states, one symbol: every arc of log weight ln 0.5.
  const double half = std::log(0.5);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> recur = {half, half}, next = {half, half};
  double delta[2];
  unsigned char choice[6];
  unsigned char arcs[3] = {9, 9, 9};
  const std::int16_t string[3] = {0, 0, 0};
  EXPECT_EQ(viterbi_path(recur.data(), next.data(), 2, string, 3, delta, choice, arcs), 3 * half);
  EXPECT_EQ(std::vector<unsigned char>(arcs, arcs + 3), (std::vector<unsigned char>{0, 0, 0}));
  // State 1's self-loop is NaN: the forward arc into it wins while it can.
  recur = {half, nan};
  EXPECT_EQ(viterbi_path(recur.data(), next.data(), 2, string, 3, delta, choice, arcs), 3 * half);
  recur = {nan, nan};
  EXPECT_TRUE(
      std::isnan(viterbi_path(recur.data(), next.data(), 2, string, 3, delta, choice, arcs)));
}

}  // namespace
