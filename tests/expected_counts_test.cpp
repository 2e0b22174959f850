// Transition posteriors and the expected counts of a pass.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "model_fixtures.h"
#include "pass_engine.h"

namespace {

// One full accumulation by a pass engine of one thread.
double engine_pass(hmm& model) {
  // The engine lives for this one call, so whatever the tests inspect afterwards is read from the
  // totals held by the model, the same place where set_cumulative_ab_counts leaves its results.
  pass_engine engine(model, pass_context{});
  return engine.count_pass();
}

using fixtures::prepare;

using fixtures::kRead;
using fixtures::make_record;
using fixtures::random_string;

// Leaves the posteriors of one string in gamma_recur and gamma_next, which a_numer, a_denom and
// b_numer then sum. compute_gamma must come last, since a posterior combines the forward and
// backward values of the same string. A later call replaces the posteriors, so counts have to be
// taken before the next string is run.
void run_passes(hmm& model, const std::vector<std::int16_t>& string) {
  const int T = static_cast<int>(string.size());
  model.alpha_F(string.data(), T);
  model.beta_I(string.data(), T);
  model.compute_gamma(string.data(), T);
}

// The six totals (or their saved copies) of a model, in one vector.
std::vector<double> totals(const hmm& model, bool saved) {
  // The layout is four vectors of N values followed by two N by M matrices, row by row: 4N + 2NM
  // values, 30 for N = M = 3. TotalsMatchPathEnumeration builds its expected vector in this order,
  // so the two must change together.
  const std::size_t N = static_cast<std::size_t>(model.state_num);
  const std::size_t M = static_cast<std::size_t>(model.symbol_num);
  std::vector<double> all;
  for (const double* v :
       saved ? std::vector<const double*>{model.a_numer_save_recur, model.a_numer_save_next,
                                          model.a_denom_save_recur, model.a_denom_save_next}
             : std::vector<const double*>{model.a_numer_sum_recur, model.a_numer_sum_next,
                                          model.a_denom_sum_recur, model.a_denom_sum_next}) {
    all.insert(all.end(), v, v + N);
  }
  for (const row_matrix<double>* m :
       saved ? std::vector<const row_matrix<double>*>{&model.b_number_save_recur,
                                                      &model.b_number_save_next}
             : std::vector<const row_matrix<double>*>{&model.b_number_sum_recur,
                                                      &model.b_number_sum_next}) {
    // Each matrix is read as one contiguous block of N * M values starting at data().
    all.insert(all.end(), m->data(), m->data() + N * M);
  }
  return all;
}

// The posteriors by enumerating every path from state 0 at time 0 to the
// last state at time T and weighing each by its probability.
struct enumerated {
  std::vector<std::vector<double>> recur;  // [t][i]
  std::vector<std::vector<double>> next;
};

// Walks depth first through both moves at each symbol, weighs each path that ends in the last
// state, and divides by their total. A string needs at least N - 1 symbols; with fewer no path
// arrives, total stays 0 and the divisions give NaN. The work can double with each symbol, so the
// strings have to be short.
enumerated enumerate_paths(hmm& model, const std::vector<std::int16_t>& string) {
  const int N = model.state_num;
  const std::size_t T = string.size();
  enumerated e;
  e.recur.assign(T, std::vector<double>(static_cast<std::size_t>(N), 0.0));
  e.next = e.recur;
  // Shared by the whole recursion. The entries before t hold the path walked so far, and each
  // level writes its own entry before it descends, so nothing has to be undone on the way back.
  std::vector<int> moves(T);  // 1: forward step at time t
  double total = 0;
  std::function<void(std::size_t, int, double)> walk = [&](std::size_t t, int i, double p) {
    if (t == T) {
      // A path that ends in another state counts neither for a posterior nor for the total,
      // because the model's paths must finish in the last state.
      if (i != N - 1) return;
      total += p;
      // Replays the path to credit its weight to the state left at each step. With two states and
      // moves 0, 1, 0 it adds p to recur[0][0], next[1][0] and recur[2][1].
      int at = 0;
      for (std::size_t s = 0; s < T; ++s) {
        (moves[s] ? e.next : e.recur)[s][static_cast<std::size_t>(at)] += p;
        at += moves[s];
      }
      return;
    }
    state& st = *model.states[i];
    const int o = string[t];
    moves[t] = 0;
    // The symbol is emitted by the transition, not by the state entered, so both factors come from
    // the state being left, and self-loop and forward step have output probabilities of their own.
    walk(t + 1, i, p * st.set_recur_out(o, kRead) * st.set_recur_trans(kRead));
    // The last state has no state to step to, so its entries in next stay exactly 0.
    if (i < N - 1) {
      moves[t] = 1;
      walk(t + 1, i + 1, p * st.set_next_out(o, kRead) * st.set_next_trans(kRead));
    }
  };
  walk(0, 0, 1.0);
  // Dividing by the weight of the complete paths turns joint probabilities into posteriors. As
  // each path makes one move per symbol, the recur and next entries of one time step then add up
  // to 1.
  for (std::size_t t = 0; t < T; ++t) {
    for (int i = 0; i < N; ++i) {
      e.recur[t][static_cast<std::size_t>(i)] /= total;
      e.next[t][static_cast<std::size_t>(i)] /= total;
    }
  }
  return e;
}

TEST(Posteriors, MatchPathEnumeration) {
  struct shape {
    int N;
    int M;
    int T;
  };
  std::mt19937 rng(11);
  // The shapes include both extremes: one state, where self-loops are the sole moves, and four
  // states with three symbols, where just one path reaches the end. Four states with ten symbols
  // leave 120 paths, the ways to place three forward steps among ten.
  for (const shape& c :
       {shape{1, 3, 6}, shape{2, 2, 8}, shape{3, 4, 9}, shape{4, 5, 10}, shape{4, 3, 3}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " T " + std::to_string(c.T));
    hmm model(c.N, c.M, 100 + c.N, 1);
    prepare(model, c.T + 2);
    const std::vector<std::int16_t> string = random_string(rng, c.T, c.M);
    run_passes(model, string);
    const enumerated e = enumerate_paths(model, string);
    for (int t = 0; t < c.T; ++t) {
      for (int i = 0; i < c.N; ++i) {
        const std::size_t ts = static_cast<std::size_t>(t), is = static_cast<std::size_t>(i);
        EXPECT_NEAR(model.gamma_recur[t][i], e.recur[ts][is], 1e-12) << "t " << t << " i " << i;
        EXPECT_NEAR(model.gamma_next[t][i], e.next[ts][is], 1e-12) << "t " << t << " i " << i;
      }
    }
  }
}

// Checks a string far too long for enumeration through a property of the posteriors: the model
// makes exactly one transition per symbol, so the self-loops and forward steps of one time step
// share a probability of 1.
TEST(Posteriors, EachTimeStepSumsToOne) {
  constexpr int N = 6;
  hmm model(N, 20, 9373, 1);
  prepare(model, 250);
  std::mt19937 rng(2);
  const std::vector<std::int16_t> string = random_string(rng, 250, 20);
  run_passes(model, string);
  for (int t = 0; t < 250; ++t) {
    double sum = 0;
    for (int i = 0; i < N; ++i) sum += model.gamma_recur[t][i];
    // The forward entry of the last state is left out of the sum and checked on its own, since it
    // must be exactly 0 and not merely small enough to pass within the tolerance.
    for (int i = 0; i < N - 1; ++i) sum += model.gamma_next[t][i];
    EXPECT_NEAR(sum, 1.0, 1e-12) << "t " << t;
    EXPECT_EQ(model.gamma_next[t][N - 1], 0.0);
  }
}

// Five states need four forward steps, so four symbols leave no room for a self-loop: state t is
// left at time t, and state 4 is reached only after the last symbol. Impossible moves must be
// exactly 0, while the certain ones may carry rounding.
TEST(Posteriors, StringOfNMinusOneSymbolsForcesThePath) {
  constexpr int N = 5;
  hmm model(N, 4, 9373, 1);
  prepare(model, 9);
  const std::vector<std::int16_t> string = {3, 0, 2, 1};
  run_passes(model, string);
  for (int t = 0; t < N - 1; ++t) {
    for (int i = 0; i < N; ++i) {
      if (i == t) {
        EXPECT_NEAR(model.gamma_next[t][i], 1.0, 1e-14);
      } else {
        EXPECT_EQ(model.gamma_next[t][i], 0.0) << "t " << t << " i " << i;
      }
      EXPECT_EQ(model.gamma_recur[t][i], 0.0) << "t " << t << " i " << i;
    }
  }
}

// Each count is the sum of its posteriors over t in increasing order from
// 0, each time step's pair of posteriors added first in a_denom. The
// posteriors are set by hand to 1 and to half an ulp of 1 (h), so that every
// other order of the additions rounds to another value; the expected sums
// are worked out by hand, ties rounding to even.
TEST(Counts, SumThePosteriorsInTimeOrder) {
  constexpr int N = 2;
  constexpr int T = 5;
  // The spacing of doubles just above 1 is 2h, so 1 + h is a tie that goes to the even neighbour,
  // 1, while 1 + 2h is exact. That makes a lost or kept h visible in the result.
  constexpr double h = 0x1p-53;
  hmm model(N, 2, 9373, 1);
  prepare(model, T);
  const std::vector<std::int16_t> string = {0, 1, 0, 0, 1};
  // Written as [state][t], so that a row shows one state over time; the loop below swaps the
  // indices, because the model stores its posteriors as [t][state].
  const double recur[N][T] = {{1, h, h, h, h}, {h, 1, h, h, h}};
  const double next[N][T] = {{h, h, h, h, 1}, {0, 0, 0, 0, 0}};
  for (int t = 0; t < T; ++t) {
    for (int i = 0; i < N; ++i) {
      model.gamma_recur[t][i] = recur[i][t];
      model.gamma_next[t][i] = next[i][t];
    }
  }
  struct count_case {
    const char* name;
    std::function<double()> count;
    double expected;
  };
  // The string decides which time steps b_numer picks. Symbol 1 stands at t = 1 and 4, where state
  // 0 has self-loop posteriors h and h, hence 2h; at the same steps its forward posteriors are h
  // and 1, and h + 1 rounds to 1.
  const std::int16_t* o = string.data();
  const count_case cases[] = {
      // 1 + h rounds back to 1 each time; summed from the end it is 1 + 4h.
      {"self-loops of state 0", [&] { return model.a_numer(0, 0, T); }, 1.0},
      // 4h is exact, and 4h + 1 = 1 + 2^-51; from the end every h is lost.
      {"forward steps of state 0", [&] { return model.a_numer(0, 1, T); }, 0x1.0000000000002p+0},
      // Steps 1, 2h, 2h, 2h, 1: 1 + 6h, then 2 + 6h rounds to 2 + 8h. The
      // two kinds summed apart give 1 and 1 + 4h, which add to 2 + 4h.
      {"transitions from state 0", [&] { return model.a_denom(0, 0, T); }, 0x1.0000000000002p+1},
      {"transitions from state 0, j ignored", [&] { return model.a_denom(0, 1, T); },
       0x1.0000000000002p+1},
      // h + 1 rounds to 1 and each later h is lost; from the end 3h + 1 + h.
      {"self-loops of the last state", [&] { return model.a_numer(1, 1, T); }, 1.0},
      {"transitions from the last state", [&] { return model.a_denom(1, 1, T); }, 1.0},
      // Symbol 0 at t = 0, 2, 3; symbol 1 at t = 1, 4.
      {"self-loops of state 0 emitting 0", [&] { return model.b_numer(0, 0, 0, o, T); }, 1.0},
      {"self-loops of state 0 emitting 1", [&] { return model.b_numer(0, 0, 1, o, T); }, 2 * h},
      {"forward steps of state 0 emitting 0", [&] { return model.b_numer(0, 1, 0, o, T); }, 3 * h},
      {"forward steps of state 0 emitting 1", [&] { return model.b_numer(0, 1, 1, o, T); }, 1.0},
      {"self-loops of the last state emitting 0", [&] { return model.b_numer(1, 1, 0, o, T); },
       3 * h},
      {"self-loops of the last state emitting 1", [&] { return model.b_numer(1, 1, 1, o, T); },
       1.0},
      // Only the first steps count.
      {"self-loops of state 0, first step", [&] { return model.a_numer(0, 0, 1); }, 1.0},
      {"forward steps of state 0, four steps", [&] { return model.a_numer(0, 1, 4); }, 4 * h},
      {"no steps", [&] { return model.a_denom(0, 0, 0); }, 0.0},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(c.name);
    const double count = c.count();
    // The sums that tell one order from another differ by a few units in the last place, so a
    // tolerance would accept the wrong order. Hexadecimal output shows those last bits on failure.
    EXPECT_TRUE(fixtures::same_bits(count, c.expected))
        << std::hexfloat << count << " instead of " << c.expected;
  }
}

// The counts of one string against sums of the posteriors that the path
// enumeration gives.
TEST(Counts, MatchPathEnumeration) {
  struct shape {
    int N;
    int M;
    int T;
  };
  std::mt19937 rng(17);
  for (const shape& c : {shape{1, 2, 5}, shape{2, 3, 9}, shape{3, 2, 10}, shape{4, 3, 11}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " T " + std::to_string(c.T));
    hmm model(c.N, c.M, 300 + c.N, 1);
    prepare(model, c.T + 1);
    const std::vector<std::int16_t> string = random_string(rng, c.T, c.M);
    run_passes(model, string);
    const enumerated e = enumerate_paths(model, string);
    for (int i = 0; i < c.N; ++i) {
      const std::size_t is = static_cast<std::size_t>(i);
      // The forward counts of the last state are not requested here, as asking for them writes a
      // warning to stderr.
      const bool last = i == c.N - 1;
      double recur = 0, next = 0;
      std::vector<double> recur_k(static_cast<std::size_t>(c.M), 0.0), next_k = recur_k;
      for (std::size_t t = 0; t < string.size(); ++t) {
        const std::size_t k = static_cast<std::size_t>(string[t]);
        recur += e.recur[t][is];
        next += e.next[t][is];
        recur_k[k] += e.recur[t][is];
        next_k[k] += e.next[t][is];
      }
      EXPECT_NEAR(model.a_numer(i, i, c.T), recur, 1e-12) << "state " << i;
      // The denominator covers both kinds of transition. The same formula serves the last state,
      // where next is 0.
      EXPECT_NEAR(model.a_denom(i, i, c.T), recur + next, 1e-12) << "state " << i;
      if (!last) {
        EXPECT_NEAR(model.a_numer(i, i + 1, c.T), next, 1e-12) << "state " << i;
      }
      for (int k = 0; k < c.M; ++k) {
        const std::size_t ks = static_cast<std::size_t>(k);
        EXPECT_NEAR(model.b_numer(i, i, k, string.data(), c.T), recur_k[ks], 1e-12)
            << "state " << i << " symbol " << k;
        if (!last) {
          EXPECT_NEAR(model.b_numer(i, i + 1, k, string.data(), c.T), next_k[ks], 1e-12)
              << "state " << i << " symbol " << k;
        }
      }
    }
  }
}

// A forward count of the last state gives 0 and at most one warning per call, however many time
// steps are involved. a_numer warns for each tested T except 0, even a negative one, while b_numer
// warns only if the symbol occurs within the first T steps.
TEST(Counts, ForwardCountOfTheLastStateWarnsOnce) {
  constexpr int N = 3;
  hmm model(N, 6, 9373, 1);
  prepare(model, 12);
  // Symbol 1 occurs three times, so a warning per occurrence would show up as repeated text.
  // Symbol 4 first occurs at t = 5, so a call with T = 5, which covers t = 0 to 4, must stay
  // silent.
  const std::vector<std::int16_t> string = {0, 1, 2, 1, 0, 4, 1, 2};  // 3 and 5 absent
  const int T = 8;
  run_passes(model, string);
  // The 2 in the text is the last state, N - 1, so the string has to follow if N changes.
  const std::string warning = "WARNING: gamma_next[t][2] shouldn't be requested\n";
  struct warn_case {
    const char* name;
    std::function<double()> call;
    bool warns;
  };
  const int last = N - 1;
  const std::vector<warn_case> cases = {
      {"a_numer forward, T > 0", [&] { return model.a_numer(last, N, T); }, true},
      {"a_numer other target", [&] { return model.a_numer(last, 0, T); }, true},
      {"a_numer forward, T = 1", [&] { return model.a_numer(last, N, 1); }, true},
      {"a_numer forward, T = 0", [&] { return model.a_numer(last, N, 0); }, false},
      {"a_numer forward, negative T", [&] { return model.a_numer(last, N, -1); }, true},
      {"b_numer symbol present", [&] { return model.b_numer(last, N, 1, string.data(), T); }, true},
      {"b_numer symbol absent", [&] { return model.b_numer(last, N, 3, string.data(), T); }, false},
      {"b_numer symbol only after T", [&] { return model.b_numer(last, N, 4, string.data(), 5); },
       false},
      {"b_numer forward, T = 0", [&] { return model.b_numer(last, N, 0, string.data(), 0); },
       false},
  };
  for (const warn_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Capturing starts right before the call, and GetCapturedStderr ends it, so each case sees
    // just its own output. GoogleTest allows one stderr capture at a time, so each must be ended
    // before the next begins.
    testing::internal::CaptureStderr();
    const double count = c.call();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.warns ? warning : "");
    EXPECT_EQ(count, 0.0);
  }
  // The self-loop count of the last state and a_denom never warn.
  testing::internal::CaptureStderr();
  EXPECT_GT(model.a_numer(last, last, T), 0.0);
  EXPECT_GT(model.b_numer(last, last, 1, string.data(), T), 0.0);
  for (int i = 0; i < N; ++i) {
    const double denom = model.a_denom(i, i, T);
    // a_denom counts the transitions out of state i whatever their target, so even targets outside
    // the model, such as 8 or -3, must give the identical value.
    for (int j : {i + 1, 0, N + 5, -3}) EXPECT_EQ(model.a_denom(i, j, T), denom);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// A store of several strings in which the last symbol never occurs.
class Accumulation : public testing::TestWithParam<bool> {
 protected:
  static constexpr int N = 5;
  static constexpr int M = 9;
  void SetUp() override {
    std::mt19937 rng(23);
    // Drawing from M - 1 symbols keeps symbol 8 out of the stored strings. Of the eight records,
    // these six are kept; the one labelled 2, which may contain symbol 8, is not loaded into this
    // model.
    for (int length : {6, 40, 17, 90, 6, 63}) {
      records.push_back(make_record(1, random_string(rng, length, M - 1)));
    }
    records.push_back(make_record(1, {0, 1, 2, 3, 4}));  // N symbols: not stored
    records.push_back(make_record(2, random_string(rng, 30, M)));
    model.load_string_matrix(records.data(), static_cast<int>(records.size()));
    model.alloc_training_matrices();
  }
  // The parameter picks the path: true runs set_cumulative_ab_counts, false the pass engine. Both
  // leave their totals in the same arrays and return the summed forward scores, so one set of
  // checks serves both.
  double accumulate() { return GetParam() ? model.set_cumulative_ab_counts() : engine_pass(model); }
  std::vector<sequence> records;
  hmm model{N, M, 9373, 1};
};

// Checks the totals against relations that follow from the shape of the model and hold whatever
// its probabilities are, so no reference values are needed.
TEST_P(Accumulation, CountRelations) {
  testing::internal::CaptureStderr();
  const double result = accumulate();
  ASSERT_EQ(model.string_num, 6);
  double symbols = 0;
  double ends = 0;
  std::vector<double> occurrences(M, 0.0);
  for (int s = 0; s < model.string_num; ++s) {
    symbols += model.string_len[s];
    for (int t = 0; t < model.string_len[s]; ++t)
      ++occurrences[static_cast<std::size_t>(model.strings[static_cast<std::size_t>(s)][t])];
  }
  // Copied before alpha_F is run again below, so that the comparison with the saved arrays uses
  // the totals as the accumulation left them.
  const std::vector<double> after = totals(model, false);
  for (int s = 0; s < model.string_num; ++s) {
    ends += model.alpha_F(model.strings[static_cast<std::size_t>(s)], model.string_len[s]);
  }
  // The result is the sum of the strings' forward scores. EXPECT_DOUBLE_EQ allows four units in
  // the last place, which leaves room for rounding in the additions.
  EXPECT_DOUBLE_EQ(result, ends);
  double denom_total = 0;
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    const std::size_t is = static_cast<std::size_t>(i);
    double recur_row = 0, next_row = 0;
    for (int k = 0; k < M; ++k) {
      recur_row += model.b_number_sum_recur[is][k];
      next_row += model.b_number_sum_next[is][k];
    }
    // Each transition emits exactly one symbol, so a state's symbol counts over a row add up to
    // its transition count of the same kind.
    EXPECT_NEAR(recur_row, model.a_numer_sum_recur[i], 1e-9);
    EXPECT_NEAR(next_row, model.a_numer_sum_next[i], 1e-9);
    // The absent symbol counts exactly nothing.
    EXPECT_EQ(model.b_number_sum_recur[is][M - 1], 0.0);
    EXPECT_EQ(model.b_number_sum_next[is][M - 1], 0.0);
    denom_total += model.a_denom_sum_recur[i];
    if (i < N - 1) {
      // Paths begin in state 0, end in the last state and never step back, so each string leaves
      // every earlier state by exactly one forward step: six strings, a total of 6.
      EXPECT_NEAR(model.a_numer_sum_next[i], 6.0, 1e-9);
      EXPECT_NEAR(model.a_denom_sum_recur[i],
                  model.a_numer_sum_recur[i] + model.a_numer_sum_next[i], 1e-9);
      EXPECT_EQ(model.a_denom_sum_next[i], model.a_denom_sum_recur[i]);
    } else {
      EXPECT_EQ(model.a_denom_sum_recur[i], model.a_numer_sum_recur[i]);
      EXPECT_EQ(model.a_numer_sum_next[i], 0.0);
      EXPECT_EQ(model.a_denom_sum_next[i], 0.0);
      EXPECT_EQ(model.a_numer_save_next[i], 0.0);
      EXPECT_EQ(model.a_denom_save_next[i], 0.0);
      for (int k = 0; k < M; ++k) {
        EXPECT_EQ(model.b_number_sum_next[is][k], 0.0);
        EXPECT_EQ(model.b_number_save_next[is][k], 0.0);
      }
    }
  }
  // Each symbol accounts for one transition out of some state, so the denominators add up to the
  // length of the store: 6 + 40 + 17 + 90 + 6 + 63 = 222. Only the recur array is summed, since
  // the next array repeats the same values.
  EXPECT_NEAR(denom_total, symbols, 1e-9);
  // Summed over the states, each symbol is counted once per occurrence.
  for (int k = 0; k < M; ++k) {
    double count = 0;
    for (int i = 0; i < N; ++i) {
      count += model.b_number_sum_recur[static_cast<std::size_t>(i)][k] +
               model.b_number_sum_next[static_cast<std::size_t>(i)][k];
    }
    EXPECT_NEAR(count, occurrences[static_cast<std::size_t>(k)], 1e-9) << "symbol " << k;
  }
  const std::vector<double> saved = totals(model, true);
  ASSERT_EQ(after.size(), saved.size());
  // A full accumulation also stores its totals as the saved copies, to which set_ab_counts later
  // adds one string. They must agree bit for bit.
  EXPECT_EQ(std::memcmp(after.data(), saved.data(), after.size() * sizeof(double)), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");  // no forward count of the last state
}

// Totals that were not cleared first would double on the second call: the forward count of state 0
// would go from 6 to 12.
TEST_P(Accumulation, RebuildsTheTotalsOnEveryCall) {
  accumulate();
  const std::vector<double> first = totals(model, false);
  accumulate();
  const std::vector<double> second = totals(model, false);
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(double)), 0);
}

INSTANTIATE_TEST_SUITE_P(BothPaths, Accumulation, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                           // The names become part of the test names, where GoogleTest accepts
                           // only letters, digits and underscores.
                           return info.param ? std::string("literal") : std::string("one_scan");
                         });

// The six totals of a small store against the enumerated posteriors summed
// over its strings, on both accumulation paths.
TEST(Counts, TotalsMatchPathEnumeration) {
  constexpr int N = 3;
  constexpr int M = 3;
  std::mt19937 rng(29);
  std::vector<sequence> records;
  for (int length : {4, 9, 6, 11}) records.push_back(make_record(1, random_string(rng, length, M)));
  hmm model(N, M, 4711, 1);
  model.load_string_matrix(records.data(), static_cast<int>(records.size()));
  model.alloc_training_matrices();
  ASSERT_EQ(model.string_num, 4);

  // Expected totals in the order of totals(): a_numer recur and next,
  // a_denom recur and next, then the two symbol-count matrices.
  const std::size_t Ns = N, Ms = M;
  // With N = M = 3 this is 30 values. The forward count of state 1 emitting symbol 2 is at 12 + 9
  // + 3 + 2 = 26, which helps to read the index printed on failure.
  std::vector<double> expected(4 * Ns + 2 * Ns * Ms, 0.0);
  for (const sequence& record : records) {
    const std::vector<std::int16_t> string(record.symbols, record.symbols + record.length);
    run_passes(model, string);
    const enumerated e = enumerate_paths(model, string);
    for (std::size_t t = 0; t < string.size(); ++t) {
      const std::size_t k = static_cast<std::size_t>(string[t]);
      for (std::size_t i = 0; i < Ns; ++i) {
        const double both = e.recur[t][i] + e.next[t][i];
        expected[i] += e.recur[t][i];
        expected[Ns + i] += e.next[t][i];
        expected[2 * Ns + i] += both;
        // The model keeps no forward denominator for its last state, so that entry is expected to
        // stay 0 although the recur denominator has a count.
        if (i < Ns - 1) expected[3 * Ns + i] += both;
        expected[4 * Ns + i * Ms + k] += e.recur[t][i];
        expected[4 * Ns + Ns * Ms + i * Ms + k] += e.next[t][i];
      }
    }
  }
  for (bool literal : {false, true}) {
    SCOPED_TRACE(literal ? "literal" : "one scan");
    const double result = literal ? model.set_cumulative_ab_counts() : engine_pass(model);
    EXPECT_GT(result, 0.0);
    const std::vector<double> got = totals(model, false);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t v = 0; v < got.size(); ++v) EXPECT_NEAR(got[v], expected[v], 1e-12) << v;
  }
}

TEST(Counts, EmptyStoreLeavesEveryArrayAtZero) {
  for (bool literal : {false, true}) {
    SCOPED_TRACE(literal ? "literal" : "one scan");
    hmm model(4, 6, 9373, 1);
    // The record has more symbols than the model has states, so it is the label 2, not the length,
    // that keeps it out of the store.
    const sequence other = make_record(2, {0, 1, 2, 3, 4, 5, 0, 1});
    model.load_string_matrix(&other, 1);
    model.alloc_training_matrices();
    ASSERT_EQ(model.string_num, 0);
    // Leftovers that the accumulation must clear.
    for (double* v : {model.a_numer_sum_recur, model.a_numer_sum_next, model.a_denom_sum_recur,
                      model.a_denom_sum_next, model.a_numer_save_recur, model.a_numer_save_next,
                      model.a_denom_save_recur, model.a_denom_save_next}) {
      for (int i = 0; i < 4; ++i) v[i] = 7.5;
    }
    for (row_matrix<double>* m : {&model.b_number_sum_recur, &model.b_number_sum_next,
                                  &model.b_number_save_recur, &model.b_number_save_next}) {
      // 24 is the 4 states times the 6 symbols of this model.
      for (int e = 0; e < 24; ++e) m->data()[e] = -2.0;
    }
    const double result = literal ? model.set_cumulative_ab_counts() : engine_pass(model);
    EXPECT_EQ(result, 0.0);
    for (bool saved : {false, true}) {
      for (double value : totals(model, saved)) EXPECT_EQ(value, 0.0);
    }
  }
}

// With one state the only path is a self-loop at each symbol, with posterior 1, so the expected
// counts become plain symbol counts.
TEST(Counts, OneStateCountsTheSymbols) {
  constexpr int M = 5;
  const std::vector<sequence> records = {make_record(1, {0, 1, 1, 3, 0, 0}), make_record(1, {2, 2}),
                                         make_record(1, {3, 0, 1, 2, 3})};
  // Counted by hand over the three strings: symbol 0 occurs 3 + 1 times, symbol 1 2 + 1, symbol 2
  // 2 + 1 and symbol 3 1 + 2. Together they give the 13 transitions checked below.
  const double occurrences[M] = {4, 3, 3, 3, 0};
  hmm model(1, M, 9373, 1);
  model.load_string_matrix(records.data(), 3);
  model.alloc_training_matrices();
  ASSERT_EQ(model.string_num, 3);
  std::vector<std::int16_t> string(records[0].symbols, records[0].symbols + 6);
  run_passes(model, string);
  for (int t = 0; t < 6; ++t) EXPECT_NEAR(model.gamma_recur[t][0], 1.0, 1e-14);
  for (bool literal : {false, true}) {
    SCOPED_TRACE(literal ? "literal" : "one scan");
    if (literal) {
      model.set_cumulative_ab_counts();
    } else {
      engine_pass(model);
    }
    EXPECT_NEAR(model.a_numer_sum_recur[0], 13.0, 1e-12);
    EXPECT_NEAR(model.a_denom_sum_recur[0], 13.0, 1e-12);
    EXPECT_EQ(model.a_numer_sum_next[0], 0.0);
    for (int k = 0; k < M; ++k) {
      EXPECT_NEAR(model.b_number_sum_recur[0][k], occurrences[k], 1e-12) << "symbol " << k;
      EXPECT_EQ(model.b_number_sum_next[0][k], 0.0);
    }
    EXPECT_EQ(model.b_number_sum_recur[0][M - 1], 0.0);
  }
}

// Two string stores over the same model: the batch of three strings, and
// one-string stores whose saves were cleared at allocation.
TEST(SetAbCounts, ReplacesThePreviousStringsContribution) {
  constexpr int N = 4;
  constexpr int M = 6;
  std::mt19937 rng(31);
  std::vector<sequence> batch;
  for (int length : {12, 30, 21}) batch.push_back(make_record(1, random_string(rng, length, M)));
  const std::vector<std::int16_t> x = random_string(rng, 25, M);
  const std::vector<std::int16_t> y = random_string(rng, 9, M);

  // This model, alone and single are built with the same arguments and so start from the same
  // parameters. The exact comparisons between them depend on that.
  hmm model(N, M, 9373, 1);
  model.load_string_matrix(batch.data(), 3);
  model.alloc_training_matrices();
  model.set_cumulative_ab_counts();
  const std::vector<double> saved = totals(model, true);
  model.set_ab_counts(x.data(), static_cast<int>(x.size()));
  // The second call must start again from the saved batch totals; otherwise the counts of x would
  // remain in the sums. The saved copies themselves must not change, or the next string would
  // build on a wrong base.
  const double result = model.set_ab_counts(y.data(), static_cast<int>(y.size()));
  EXPECT_EQ(result, model.alpha_F(y.data(), static_cast<int>(y.size())));
  const std::vector<double> after_saved = totals(model, true);
  EXPECT_EQ(std::memcmp(saved.data(), after_saved.data(), saved.size() * sizeof(double)), 0);

  // The counts of y alone, on a model that never ran a full accumulation.
  hmm alone(N, M, 9373, 1);
  alone.one_string_init();
  alone.copy_string_in(make_record(1, y));
  alone.set_ab_counts(y.data(), static_cast<int>(y.size()));
  // And the same through a full accumulation over a store holding only y.
  hmm single(N, M, 9373, 1);
  const sequence y_record = make_record(1, y);
  single.load_string_matrix(&y_record, 1);
  single.alloc_training_matrices();
  single.set_cumulative_ab_counts();

  const std::size_t Ns = N;
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    const std::size_t is = static_cast<std::size_t>(i);
    // Exact equality holds only if the string's count is summed on its own and then added to the
    // saved total in one addition. Adding the posteriors to the total one at a time could round
    // differently.
    EXPECT_EQ(model.a_numer_sum_recur[i], model.a_numer_save_recur[i] + alone.a_numer_sum_recur[i]);
    EXPECT_EQ(model.a_denom_sum_recur[i], model.a_denom_save_recur[i] + alone.a_denom_sum_recur[i]);
    EXPECT_EQ(alone.a_numer_sum_recur[i], single.a_numer_sum_recur[i]);
    EXPECT_EQ(alone.a_denom_sum_recur[i], single.a_denom_sum_recur[i]);
    for (int k = 0; k < M; ++k) {
      EXPECT_EQ(model.b_number_sum_recur[is][k],
                model.b_number_save_recur[is][k] + alone.b_number_sum_recur[is][k]);
      EXPECT_EQ(alone.b_number_sum_recur[is][k], single.b_number_sum_recur[is][k]);
    }
    if (i < N - 1) {
      EXPECT_EQ(model.a_numer_sum_next[i], model.a_numer_save_next[i] + alone.a_numer_sum_next[i]);
      EXPECT_EQ(model.a_denom_sum_next[i], model.a_denom_save_next[i] + alone.a_denom_sum_next[i]);
      EXPECT_EQ(alone.a_numer_sum_next[i], single.a_numer_sum_next[i]);
      EXPECT_NEAR(alone.a_numer_sum_next[i], 1.0, 1e-12);
      for (int k = 0; k < M; ++k) {
        EXPECT_EQ(model.b_number_sum_next[is][k],
                  model.b_number_save_next[is][k] + alone.b_number_sum_next[is][k]);
        EXPECT_EQ(alone.b_number_sum_next[is][k], single.b_number_sum_next[is][k]);
      }
    }
  }
  // The last state's forward totals are not written.
  EXPECT_EQ(model.a_numer_sum_next[Ns - 1], 0.0);
  EXPECT_EQ(model.a_denom_sum_next[Ns - 1], 0.0);
  for (int k = 0; k < M; ++k) EXPECT_EQ(model.b_number_sum_next[Ns - 1][k], 0.0);
}

}  // namespace
