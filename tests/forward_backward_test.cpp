// Scaled forward and backward passes and the log-likelihood score.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "model_fixtures.h"

namespace {

using fixtures::prepare;

// A negative argument makes the state's set_ functions return the current value, raised to the
// floor, instead of storing a new one.
constexpr double kRead = -1.0;

// Stores the values as given and normalizes nothing, so a state's transitions may sum to something
// other than 1. Values must not be negative, since those count as reads. R and F give the outputs
// for symbols 0, 1 and so on.
void set_state(hmm& model, int i, double recur, double next, const std::vector<double>& R,
               const std::vector<double>& F) {
  state& s = *model.states[i];
  s.set_recur_trans(recur);
  s.set_next_trans(next);
  for (std::size_t k = 0; k < R.size(); ++k) s.set_recur_out(static_cast<int>(k), R[k]);
  for (std::size_t k = 0; k < F.size(); ++k) s.set_next_out(static_cast<int>(k), F[k]);
}

// Rounds to six significant digits so that results can be compared with the short decimal strings
// in the tables: 0.54 / 0.62 becomes "0.870968".
std::string six_digits(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

std::vector<std::int16_t> random_string(std::mt19937& rng, int length, int symbol_num) {
  std::uniform_int_distribution<int> pick(0, symbol_num - 1);
  std::vector<std::int16_t> string(static_cast<std::size_t>(length));
  for (auto& symbol : string) symbol = static_cast<std::int16_t>(pick(rng));
  return string;
}

// Two states over two symbols; state 1's forward values must not matter.
class TwoStateExample : public testing::Test {
 protected:
  void SetUp() override {
    prepare(model, 3);
    set_state(model, 0, 0.6, 0.4, {0.9, 0.1}, {0.2, 0.8});
    set_state(model, 1, 0.9, 0.25, {0.3, 0.7}, {0.5, 0.5});
  }
  hmm model{2, 2, 9373, 1};
  const std::int16_t string[3] = {0, 1, 1};
};

TEST_F(TwoStateExample, EveryValueOfTheTable) {
  // Row t of alpha describes the model after t symbols. For t = 1 the symbol is 0, so staying
  // gives 0.9 * 0.6 = 0.54 and moving gives 0.2 * 0.4 = 0.08. Their sum 0.62 is the factor, and
  // dividing by it gives 0.870968 and 0.129032. The last row of beta is 1 / 0.59831 = 1.67137 for
  // the last state and 0 for the other.
  const double forward = model.alpha_F(string, 3);
  const double backward = model.beta_I(string, 3);
  struct row {
    const char* alpha0;
    const char* alpha1;
    const char* c;
    const char* beta0;
    const char* beta1;
  };
  const row table[4] = {
      {"1", "0", "1", "0.987288", "0.700742"},
      {"0.870968", "0.129032", "0.62", "1.44382", "2.59534"},
      {"0.126761", "0.873239", "0.412258", "1.29734", "2.55414"},
      {"0.0127119", "0.987288", "0.59831", "0", "1.67137"},
  };
  for (int t = 0; t < 4; ++t) {
    SCOPED_TRACE("t = " + std::to_string(t));
    EXPECT_EQ(six_digits(model.alpha[t][0]), table[t].alpha0);
    EXPECT_EQ(six_digits(model.alpha[t][1]), table[t].alpha1);
    EXPECT_EQ(six_digits(model.scaling_factors[t]), table[t].c);
    EXPECT_EQ(six_digits(model.beta[t][0]), table[t].beta0);
    EXPECT_EQ(six_digits(model.beta[t][1]), table[t].beta1);
  }
  EXPECT_EQ(model.alpha[0][0], 1.0);
  EXPECT_EQ(model.alpha[0][1], 0.0);
  EXPECT_EQ(model.scaling_factors[0], 1.0);
  EXPECT_EQ(model.beta[3][0], 0.0);
  EXPECT_EQ(six_digits(forward), "0.987288");
  EXPECT_EQ(six_digits(backward), "0.987288");
  // The forward result is the last state's entry in the last row, the backward result the first
  // state's entry in row 0. Both stand for the same probability divided by all the factors, hence
  // the equal digits above.
  EXPECT_EQ(forward, model.alpha[3][1]);
  EXPECT_EQ(backward, model.beta[0][0]);
}

TEST_F(TwoStateExample, Score) {
  const double score = model.test(string, 3);
  EXPECT_EQ(six_digits(score), "-1.87779");
  // The exponential is the product of the factors, 0.62 * 0.412258 * 0.59831 = 0.152928.
  EXPECT_EQ(six_digits(std::exp(score)), "0.152928");
  // The score is the sum of the logarithms of the factors it leaves behind.
  double sum = 0;
  // Exact equality holds only when the logarithms are added in the same order, from t = 0 upwards,
  // because floating-point sums depend on their order.
  for (int t = 0; t <= 3; ++t) sum += std::log(model.scaling_factors[t]);
  EXPECT_EQ(score, sum);
}

// The unscaled recurrences, computed here directly from the model's values,
// against which the scaled passes are checked.
struct unscaled {
  std::vector<std::vector<double>> alpha;  // alpha[t][i], t = 0..T
  std::vector<std::vector<double>> beta;
};

// Each symbol either keeps the model in state i or moves it on from state i - 1, and the output
// and transition values of the path taken are multiplied in. Reading through the set_ functions
// applies the floor here too, so the reference and the scaled passes use the same numbers. Strings
// must stay short, as nothing here prevents underflow.
unscaled unscaled_passes(hmm& model, const std::vector<std::int16_t>& string) {
  const int N = model.state_num;
  const std::size_t T = string.size();
  unscaled u;
  u.alpha.assign(T + 1, std::vector<double>(static_cast<std::size_t>(N), 0.0));
  u.beta = u.alpha;
  u.alpha[0][0] = 1;
  for (std::size_t t = 0; t < T; ++t) {
    const int o = string[t];
    for (int i = 0; i < N; ++i) {
      state& s = *model.states[i];
      double value = s.set_recur_out(o, kRead) * s.set_recur_trans(kRead) * u.alpha[t][i];
      if (i > 0) {
        state& before = *model.states[i - 1];
        value += before.set_next_out(o, kRead) * before.set_next_trans(kRead) * u.alpha[t][i - 1];
      }
      u.alpha[t + 1][i] = value;
    }
  }
  // Only paths that finish in the last state count for beta, so the other entries of the final row
  // stay 0.
  u.beta[T][N - 1] = 1;
  // Visits T - 1 down to 0 with an unsigned index: the test happens before the decrement takes
  // effect in the body, so T = 0 runs no step.
  for (std::size_t t = T; t-- > 0;) {
    const int o = string[t];
    for (int i = 0; i < N; ++i) {
      state& s = *model.states[i];
      double value = s.set_recur_out(o, kRead) * s.set_recur_trans(kRead) * u.beta[t + 1][i];
      if (i < N - 1) {
        value += s.set_next_out(o, kRead) * s.set_next_trans(kRead) * u.beta[t + 1][i + 1];
      }
      u.beta[t][i] = value;
    }
  }
  return u;
}

// The 1e-300 leaves a tiny allowance where the expected value is exactly 0 and the relative part
// vanishes, as for states that cannot reach the end in time.
void expect_relative(double actual, double expected, double tolerance) {
  EXPECT_NEAR(actual, expected, tolerance * std::fabs(expected) + 1e-300)
      << "expected " << expected;
}

TEST(ForwardBackward, ScaledPassesMatchTheUnscaledRecurrences) {
  std::mt19937 rng(17);
  struct shape {
    int N;
    int M;
    int T;
  };
  for (const shape& c :
       {shape{1, 3, 9}, shape{2, 4, 5}, shape{3, 5, 12}, shape{5, 2, 20}, shape{4, 7, 3}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " M " + std::to_string(c.M) + " T " +
                 std::to_string(c.T));
    hmm model(c.N, c.M, 9373 + c.N, 1);
    // Some values below the floor, which every read raises to 1e-6.
    model.states[0]->set_recur_out(0, 0.0);
    model.states[c.N - 1]->set_recur_out(c.M - 1, 1e-9);
    prepare(model, c.T + 4);
    const std::vector<std::int16_t> string = random_string(rng, c.T, c.M);
    const unscaled u = unscaled_passes(model, string);
    const double forward = model.alpha_F(string.data(), c.T);
    const double backward = model.beta_I(string.data(), c.T);
    double product = 1;
    for (int t = 0; t <= c.T; ++t) {
      // Scaled row t is the unscaled row divided by c_0 x ... x c_t. The scaled row sums to 1, so
      // this running product must equal the sum of the unscaled row.
      product *= model.scaling_factors[t];
      double row_sum = 0;
      double unscaled_sum = 0;
      for (int i = 0; i < c.N; ++i) {
        row_sum += model.alpha[t][i];
        unscaled_sum += u.alpha[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)];
      }
      EXPECT_NEAR(row_sum, 1.0, 1e-14);
      expect_relative(product, unscaled_sum, 1e-12);
      for (int i = 0; i < c.N; ++i) {
        expect_relative(model.alpha[t][i],
                        u.alpha[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] / product,
                        1e-12);
      }
    }
    for (int t = 0; t <= c.T; ++t) {
      // Scaled row t of beta is divided by the factors from t to the end, with c_t included. Each
      // tail is multiplied afresh instead of being divided out of the full product.
      double tail = 1;  // c_t x ... x c_T
      for (int s = t; s <= c.T; ++s) tail *= model.scaling_factors[s];
      for (int i = 0; i < c.N; ++i) {
        expect_relative(model.beta[t][i],
                        u.beta[static_cast<std::size_t>(t)][static_cast<std::size_t>(i)] / tail,
                        1e-12);
      }
    }
    const double end = u.alpha[static_cast<std::size_t>(c.T)][static_cast<std::size_t>(c.N - 1)];
    expect_relative(forward * product, end, 1e-12);
    expect_relative(backward, forward, 1e-12);
    // test() scores the string whatever state it ends in, so it is compared with the sum of the
    // last alpha row, while the forward and backward results cover the last state only.
    double total = 0;
    for (double value : u.alpha[static_cast<std::size_t>(c.T)]) total += value;
    EXPECT_NEAR(model.test(string.data(), c.T), std::log(total), 1e-12);
  }
}

TEST(ForwardBackward, EmptyString) {
  for (int N : {1, 3}) {
    SCOPED_TRACE("N " + std::to_string(N));
    hmm model(N, 4, 9373, 1);
    prepare(model, 5);
    const std::int16_t none[1] = {0};
    const double forward = model.alpha_F(none, 0);
    EXPECT_EQ(model.alpha[0][0], 1.0);
    for (int i = 1; i < N; ++i) EXPECT_EQ(model.alpha[0][i], 0.0);
    EXPECT_EQ(model.scaling_factors[0], 1.0);
    const double backward = model.beta_I(none, 0);
    // With one state the start is also the last state, so the empty string has already arrived
    // there. With three states no symbol has moved the model, and the result is 0. The score is
    // log(1) = 0 either way.
    EXPECT_EQ(forward, N == 1 ? 1.0 : 0.0);
    EXPECT_EQ(backward, N == 1 ? 1.0 : 0.0);
    EXPECT_EQ(model.test(none, 0), 0.0);
  }
}

TEST(ForwardBackward, OneSymbolWithTwoStates) {
  hmm model(2, 3, 9373, 1);
  prepare(model, 4);
  // State 1 can keep its constructed values: its alpha is 0 before the only symbol, so they
  // contribute nothing. The factor is 0.09 + 0.21 = 0.3, which gives a scaled row of 0.3 and 0.7.
  set_state(model, 0, 0.3, 0.7, {0.2, 0.5, 0.3}, {0.6, 0.1, 0.3});
  const std::int16_t string[1] = {2};
  const double forward = model.alpha_F(string, 1);
  const double stay = 0.3 * 0.3;  // R_0(2) r_0
  const double move = 0.3 * 0.7;  // F_0(2) f_0
  const double c1 = stay + move;
  EXPECT_DOUBLE_EQ(model.scaling_factors[1], c1);
  EXPECT_DOUBLE_EQ(model.alpha[1][0], stay / c1);
  EXPECT_DOUBLE_EQ(model.alpha[1][1], move / c1);
  EXPECT_EQ(forward, model.alpha[1][1]);
  EXPECT_DOUBLE_EQ(model.test(string, 1), std::log(c1));
}

TEST(ForwardBackward, OneState) {
  hmm model(1, 3, 9373, 1);
  prepare(model, 8);
  set_state(model, 0, 0.8, 0.0, {0.5, 0.2, 0.3}, {0.1, 0.1, 0.8});
  const std::int16_t string[6] = {0, 2, 2, 1, 0, 2};
  const double forward = model.alpha_F(string, 6);
  const double R[3] = {0.5, 0.2, 0.3};
  double expected_score = 0;
  for (int t = 0; t < 6; ++t) {
    // The single entry is divided by itself, which gives exactly 1, so exact comparison is right
    // here. The factor is output times staying, for example 0.5 * 0.8 = 0.4 for symbol 0; the next
    // values play no part.
    EXPECT_EQ(model.alpha[t + 1][0], 1.0);
    EXPECT_EQ(model.scaling_factors[t + 1], R[string[t]] * 0.8);
    expected_score += std::log(R[string[t]] * 0.8);
  }
  EXPECT_EQ(forward, 1.0);
  EXPECT_NEAR(model.beta_I(string, 6), 1.0, 1e-14);
  EXPECT_NEAR(model.test(string, 6), expected_score, 1e-14);
}

TEST(ForwardBackward, LastStateOutOfReach) {
  hmm model(5, 4, 9373, 1);
  prepare(model, 10);
  const std::int16_t string[10] = {0, 1, 2, 3, 0, 1, 2, 3, 0, 1};
  // A symbol advances the model by one state at most, so state 4 needs four symbols. Shorter
  // strings must give an exact 0, not merely a small number.
  for (int T = 0; T < 4; ++T) {
    SCOPED_TRACE("T " + std::to_string(T));
    EXPECT_EQ(model.alpha_F(string, T), 0.0);
    EXPECT_EQ(model.beta_I(string, T), 0.0);
  }
  EXPECT_GT(model.alpha_F(string, 4), 0.0);  // T = N - 1 reaches it
  EXPECT_GT(model.beta_I(string, 4), 0.0);
}

TEST(ForwardBackward, NegativeLengthTakesTheWholeRowCount) {
  hmm model(3, 5, 9373, 1);
  prepare(model, 10);  // max_len 11
  std::mt19937 rng(5);
  const std::vector<std::int16_t> string = random_string(rng, 10, 5);
  const double forward = model.alpha_F(string.data(), 10);
  const double backward = model.beta_I(string.data(), 10);
  std::vector<double> alpha_rows, beta_rows, factors;
  // The rows are copied because the following runs overwrite the model's matrices. Any negative
  // length, -1 or -5 alike, must then reproduce these 11 rows, the result of 10 symbols.
  for (int t = 0; t < 11; ++t) {
    factors.push_back(model.scaling_factors[t]);
    for (int i = 0; i < 3; ++i) {
      alpha_rows.push_back(model.alpha[t][i]);
      beta_rows.push_back(model.beta[t][i]);
    }
  }
  // Disturb the matrices with a shorter string before the negative runs.
  model.alpha_F(string.data(), 4);
  model.beta_I(string.data(), 4);
  EXPECT_EQ(model.alpha_F(string.data(), -1), forward);
  EXPECT_EQ(model.beta_I(string.data(), -5), backward);
  for (int t = 0; t < 11; ++t) {
    EXPECT_EQ(model.scaling_factors[t], factors[static_cast<std::size_t>(t)]);
    for (int i = 0; i < 3; ++i) {
      const std::size_t e = static_cast<std::size_t>(t * 3 + i);
      EXPECT_EQ(model.alpha[t][i], alpha_rows[e]);
      EXPECT_EQ(model.beta[t][i], beta_rows[e]);
    }
  }
}

TEST(ForwardBackward, RowsBeyondAShortStringAreCleared) {
  hmm model(3, 5, 9373, 1);
  prepare(model, 12);
  std::mt19937 rng(9);
  const std::vector<std::int16_t> long_string = random_string(rng, 12, 5);
  model.alpha_F(long_string.data(), 12);
  model.beta_I(long_string.data(), 12);
  // Makes sure the long string left nonzero values behind, or the check for zeros below would
  // prove nothing. Row 11 is used for beta because in row 12 only the last state is nonzero.
  ASSERT_GT(model.alpha[12][2], 0.0);
  ASSERT_GT(model.beta[11][1], 0.0);
  const std::int16_t short_string[3] = {1, 4, 0};
  model.alpha_F(short_string, 3);
  model.beta_I(short_string, 3);
  // A string of three symbols fills rows 0 to 3, so row 4 is the first that must be cleared.
  for (int t = 4; t <= 12; ++t) {
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(model.alpha[t][i], 0.0) << "alpha row " << t;
      EXPECT_EQ(model.beta[t][i], 0.0) << "beta row " << t;
    }
  }
}

// Every value at the floor and the longest string: the factors stay positive
// and the score finite.
TEST(ForwardBackward, FloorKeepsFactorsPositive) {
  constexpr int N = 4;
  constexpr int M = 3;
  hmm model(N, M, 9373, 1);
  for (int i = 0; i < N; ++i) set_state(model, i, 0.0, 0.0, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0});
  prepare(model, 399);
  std::mt19937 rng(3);
  const std::vector<std::int16_t> string = random_string(rng, 399, M);
  const double score = model.test(string.data(), 399);
  // Each step multiplies two floored values, 1e-6 * 1e-6 = 1e-12, and the previous row sums to 1,
  // so the bound of 1e-12 / N leaves room for rounding. Without scaling, 399 such steps would fall
  // far below the smallest double and the logarithm would be infinite.
  for (int t = 1; t <= 399; ++t) EXPECT_GE(model.scaling_factors[t], 1e-12 / N) << "t " << t;
  EXPECT_TRUE(std::isfinite(score));
  EXPECT_GT(model.alpha_F(string.data(), 399), 0.0);
}

}  // namespace
