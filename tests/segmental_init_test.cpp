// Segmental initialisation against an oracle built another way: every
// segmentation of each string enumerated to find the best, the counts and
// the estimate written out here, the rounds repeated until nothing changes;
// and the Viterbi kernel with its end state fixed against every such path.
#include "segmental_init.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "model_tables.h"
#include "pass_tables.h"
#include "viterbi.h"

namespace {

using fixtures::kRead;

// A model's probabilities as the accessors give them.
struct plain_model {
  int N = 0, M = 0;
  std::vector<double> recur_trans, next_trans, recur_out, next_out;  // [i], [i * M + k]
};

// The set_ accessors serve as readers here because they are given kRead in place of a value, which
// is why the model comes in by plain reference. Outputs are pushed state by state and symbol by
// symbol within a state, and that order is what puts symbol k of state i at i * M + k. With M = 3,
// symbol 1 of state 1 lands at entry 4.
plain_model read_model(hmm& model) {
  plain_model p;
  p.N = model.state_num;
  p.M = model.symbol_num;
  for (int i = 0; i < p.N; ++i) {
    state& s = *model.states[i];
    p.recur_trans.push_back(s.set_recur_trans(kRead));
    p.next_trans.push_back(s.set_next_trans(kRead));
    for (int k = 0; k < p.M; ++k) {
      p.recur_out.push_back(s.set_recur_out(k, kRead));
      p.next_out.push_back(s.set_next_out(k, kRead));
    }
  }
  return p;
}

// Every choice of the N - 1 time steps of the forward arcs, ascending.
void each_segmentation(int N, int T, const std::function<void(const std::vector<int>&)>& visit) {
  std::vector<int> steps;
  // Held in a std::function because the lambda has to call itself by name. Passing t + 1 down
  // keeps the steps strictly ascending, so the visits come in lexicographic order: N = 3 and T = 3
  // give {0, 1}, {0, 2}, {1, 2}.
  std::function<void(int)> choose = [&](int from) {
    // With N = 1 this holds at once, and the empty list is visited as the single segmentation.
    // With T below N - 1 it is never reached, and nothing is visited.
    if (static_cast<int>(steps.size()) == N - 1) {
      visit(steps);
      return;
    }
    for (int t = from; t < T; ++t) {
      steps.push_back(t);
      choose(t + 1);
      steps.pop_back();
    }
  };
  choose(0);
}

// The log-probability of the path with forward arcs at `steps`: the
// logarithm of each arc's output times transition probability, added in
// time order.
double path_log_probability(const plain_model& m, const std::vector<std::int16_t>& string,
                            const std::vector<int>& steps) {
  double sum = 0;
  // Counts the forward arcs taken so far, which is also the current state, since each one moves on
  // by one state. With steps {0, 2} and four symbols, the states emitting are 0, 1, 1, 2. Once the
  // steps are used up, the path stays in the last state.
  std::size_t at = 0;
  for (int t = 0; t < static_cast<int>(string.size()); ++t) {
    const int i = static_cast<int>(at);
    const std::size_t e = static_cast<std::size_t>(i) * m.M + string[t];
    if (at < steps.size() && steps[at] == t) {
      // The product is formed before the logarithm. Adding two logarithms instead could round
      // differently, and the Viterbi test compares this sum bit for bit.
      sum += std::log(m.next_out[e] * m.next_trans[i]);
      ++at;
    } else {
      sum += std::log(m.recur_out[e] * m.recur_trans[i]);
    }
  }
  return sum;
}

// Ties go to the segmentation visited first, the one with the lexicographically smallest steps,
// because only a strictly greater score replaces the choice. The tests compare steps as well as
// scores, so the kernel has to settle ties the same way. If no segmentation fits, the result is
// empty and the score minus infinity.
std::vector<int> best_segmentation(const plain_model& m, const std::vector<std::int16_t>& string,
                                   double* best_score = nullptr) {
  double best = -std::numeric_limits<double>::infinity();
  std::vector<int> chosen;
  bool found = false;
  each_segmentation(m.N, static_cast<int>(string.size()), [&](const std::vector<int>& steps) {
    const double score = path_log_probability(m, string, steps);
    // The flag lets the first path be taken even if its score is minus infinity, which no
    // comparison with the initial best would allow.
    if (!found || score > best) {
      best = score;
      chosen = steps;
      found = true;
    }
  });
  if (best_score != nullptr) *best_score = best;
  return chosen;
}

// Keeps the logarithms in the next round finite. The values are not rescaled afterwards, so a row
// of 1 and 0 becomes 1 and 1e-6 and sums to slightly more than one; renormalising here would
// change the bits compared.
double floored(double value) {
  return value < 1e-6 ? 1e-6 : value;
}

// The model that the counts of the segmentations give: each symbol counts
// once on the arc it is emitted on; nothing counted gives the floor.
plain_model estimate(int N, int M, const std::vector<std::vector<std::int16_t>>& strings,
                     const std::vector<std::vector<int>>& segmentations) {
  std::vector<double> stay(N), move(N), stay_k(static_cast<std::size_t>(N) * M),
      move_k(static_cast<std::size_t>(N) * M);
  for (std::size_t s = 0; s < strings.size(); ++s) {
    std::size_t at = 0;
    for (int t = 0; t < static_cast<int>(strings[s].size()); ++t) {
      // The index is taken before the state advances, so the symbol on a forward arc is credited
      // to the state that the arc leaves.
      const std::size_t e = at * M + strings[s][t];
      if (at < segmentations[s].size() && segmentations[s][at] == t) {
        move[at] += 1;
        move_k[e] += 1;
        ++at;
      } else {
        stay[at] += 1;
        stay_k[e] += 1;
      }
    }
  }
  // A zero denominator is an ordinary case: the last state has no forward arc, so its move count
  // is 0. The ratio is then 0 rather than NaN, and the floor turns it into 1e-6.
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  plain_model m;
  m.N = N;
  m.M = M;
  for (int i = 0; i < N; ++i) {
    m.recur_trans.push_back(floored(ratio(stay[i], stay[i] + move[i])));
    m.next_trans.push_back(floored(ratio(move[i], stay[i] + move[i])));
    for (int k = 0; k < M; ++k) {
      const std::size_t e = static_cast<std::size_t>(i) * M + k;
      // Outputs are normalised for each arc separately, by the count of that arc and not by the
      // visits to the state. A state left once and stayed in three times divides its recurrent
      // symbol counts by 3 and its forward ones by 1.
      m.recur_out.push_back(floored(ratio(stay_k[e], stay[i])));
      m.next_out.push_back(floored(ratio(move_k[e], move[i])));
    }
  }
  return m;
}

// The whole recipe: equal segments, then the best segmentations under the
// model of the ones before, until none changes.
plain_model oracle(int N, int M, const std::vector<std::vector<std::int16_t>>& strings,
                   int& rounds) {
  std::vector<std::vector<int>> segmentations;
  for (const auto& string : strings) {
    const int T = static_cast<int>(string.size());
    std::vector<int> steps;
    // Multiplying before the integer division spreads the remainder: N = 3 and T = 8 give steps 1
    // and 4, so segments of 2, 3 and 3 symbols. T must be at least N; a shorter string would give
    // a step of -1 or a repeated step.
    for (int i = 0; i + 1 < N; ++i) steps.push_back((i + 1) * T / N - 1);
    segmentations.push_back(steps);
  }
  rounds = 0;
  while (true) {
    const plain_model m = estimate(N, M, strings, segmentations);
    std::vector<std::vector<int>> next;
    for (const auto& string : strings) next.push_back(best_segmentation(m, string));
    // The model returned is the one whose best segmentations reproduce those it was counted from.
    // The confirming pass is not counted, so rounds stays 0 if the equal segments are already
    // best. There is no cap, so the loop relies on the segmentations settling.
    if (next == segmentations) return m;
    segmentations = next;
    ++rounds;
  }
}

bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && fixtures::same_bits(a.data(), b.data(), a.size());
}

TEST(SegmentalInit, MatchesTheEnumeratingOracleBitForBit) {
  std::mt19937 rng(4321);
  int resegmented = 0;
  for (int N = 1; N <= 4; ++N) {
    for (int M : {2, 5}) {
      for (int trial = 0; trial < 4; ++trial) {
        SCOPED_TRACE(testing::Message() << "N " << N << " M " << M << " trial " << trial);
        std::vector<sequence> records;
        std::vector<std::vector<std::int16_t>> strings;
        // At least N + 1 symbols, so that no equal segment is empty, and at most 9, which keeps
        // the enumeration small.
        std::uniform_int_distribution<int> length(N + 1, 9);
        for (int s = 0; s < 6; ++s) {
          strings.push_back(fixtures::random_string(rng, length(rng), M));
          records.push_back(fixtures::make_record(1, strings.back()));
        }
        // The starting seed changes with the trial but the oracle never sees this model, so a
        // match also shows that the starting probabilities leave no trace in the result.
        hmm model(N, M, 9373 + trial, 1);
        model.load_string_matrix(records.data(), static_cast<int>(records.size()));
        model.alloc_training_matrices();
        const int rounds = segmental_init(model, pass_context{});
        int expected_rounds = 0;
        const plain_model expected = oracle(N, M, strings, expected_rounds);
        const plain_model got = read_model(model);
        EXPECT_EQ(rounds, expected_rounds);
        EXPECT_TRUE(same(got.recur_trans, expected.recur_trans));
        EXPECT_TRUE(same(got.next_trans, expected.next_trans));
        EXPECT_TRUE(same(got.recur_out, expected.recur_out));
        EXPECT_TRUE(same(got.next_out, expected.next_out));
        // Of the 32 cases, the 8 with N = 1 have a single possible segmentation and so should add
        // nothing here; the count has to come from the other 24.
        resegmented += rounds > 0 ? 1 : 0;
      }
    }
  }
  // The fixture is no test of re-segmentation unless some cases re-segment.
  EXPECT_GT(resegmented, 8);
}

TEST(SegmentalInit, TheCapStopsReSegmentationAndTheModelIsTheLastSegmentsOne) {
  std::mt19937 rng(99);
  std::vector<sequence> records;
  std::vector<std::vector<std::int16_t>> strings;
  for (int s = 0; s < 8; ++s) {
    strings.push_back(fixtures::random_string(rng, 9, 4));
    records.push_back(fixtures::make_record(1, strings.back()));
  }
  hmm uncapped(3, 4, 9373, 1);
  uncapped.load_string_matrix(records.data(), 8);
  uncapped.alloc_training_matrices();
  // Unless these strings re-segment when uncapped, a cap of 0 would stop nothing and the
  // comparison below would prove nothing.
  ASSERT_GE(segmental_init(uncapped, pass_context{}), 1);
  // No re-segmentation: the model of the equal segments alone.
  hmm capped(3, 4, 9373, 1);
  capped.load_string_matrix(records.data(), 8);
  capped.alloc_training_matrices();
  EXPECT_EQ(segmental_init(capped, pass_context{}, 0), 0);
  std::vector<std::vector<int>> equal;
  for (const auto& string : strings) {
    // Every string has 9 symbols, so the steps are 9 / 3 - 1 = 2 and 18 / 3 - 1 = 5, as the
    // oracle's own formula gives for three states.
    equal.push_back(
        {static_cast<int>(string.size()) / 3 - 1, 2 * static_cast<int>(string.size()) / 3 - 1});
  }
  const plain_model expected = estimate(3, 4, strings, equal);
  const plain_model got = read_model(capped);
  EXPECT_TRUE(same(got.recur_out, expected.recur_out));
  EXPECT_TRUE(same(got.next_out, expected.next_out));
  EXPECT_TRUE(same(got.recur_trans, expected.recur_trans));
}

TEST(Viterbi, WithItsEndStateFixedMatchesEveryPathEndingThere) {
  std::mt19937 rng(77);
  for (int N = 1; N <= 4; ++N) {
    for (int seed : {9373, 5}) {
      hmm model(N, 3, seed, 1);
      const plain_model m = read_model(model);
      pass_tables* tables = alloc_pass_tables(N, 3);
      load_pass_tables(*tables, model.states);
      std::vector<double> log_recur(3 * N), log_next(3 * N), delta(N);
      viterbi_log_weights(tables->recur_weight, tables->next_weight, N, 3, log_recur.data(),
                          log_next.data());
      // N - 1 symbols is the shortest string that can reach the last state, by moving forward at
      // each step. For N = 1 this includes the empty string, whose path has no arcs and scores 0.
      for (int T = N - 1; T <= 8; ++T) {
        SCOPED_TRACE(testing::Message() << "N " << N << " seed " << seed << " T " << T);
        const std::vector<std::int16_t> string = fixtures::random_string(rng, T, 3);
        double best = 0;
        const std::vector<int> steps = best_segmentation(m, string, &best);
        // The extra element keeps both arrays non-empty when T is 0. The arcs start at 2, which
        // counts as a forward arc below, so an entry the kernel failed to write shows up wherever
        // the best path stays.
        std::vector<unsigned char> choice(static_cast<std::size_t>(T) * N + 1), arcs(T + 1, 2);
        // The last argument fixes the end state at N - 1, where every enumerated path also ends,
        // having exactly N - 1 forward arcs.
        const double score = viterbi_path(log_recur.data(), log_next.data(), N, string.data(), T,
                                          delta.data(), choice.data(), arcs.data(), N - 1);
        EXPECT_TRUE(fixtures::same_bits(score, best)) << score << " " << best;
        std::vector<int> forward;
        for (int t = 0; t < T; ++t) {
          if (arcs[t] != 0) forward.push_back(t);
        }
        EXPECT_EQ(forward, steps);
      }
      release_pass_tables(tables);
    }
  }
}

}  // namespace
