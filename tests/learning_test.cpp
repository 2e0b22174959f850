// Training recovers a known model from strings sampled from it, and no pass
// lowers the likelihood that re-estimation maximises.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "sequence_sampler.h"

namespace {

constexpr double kRead = -1.0;
constexpr int N = 4;
constexpr int M = 8;
constexpr int kStrings = 3000;

// Long dwells and outputs peaked on symbols of their own, so that the
// states are easy to tell apart. State i loops on 2i and 2i + 1 and steps
// forward on 2i + 4 and 2i + 5 (mod M); the last state only loops.
sampler_model true_model() {
  sampler_model model;
  model.state_num = N;
  model.symbol_num = M;
  model.recur_trans = {0.8, 0.75, 0.85, 1.0};
  model.next_trans = {0.2, 0.25, 0.15, 0.0};
  auto peaked = [](int first, double p_first, double p_second) {
    std::vector<double> probs(M, (1.0 - p_first - p_second) / (M - 2));
    probs[static_cast<std::size_t>(first % M)] = p_first;
    probs[static_cast<std::size_t>((first + 1) % M)] = p_second;
    return probs;
  };
  for (int i = 0; i < N; ++i) {
    model.recur_out.push_back(peaked(2 * i, 0.6, 0.3));
    model.next_out.push_back(i < N - 1 ? peaked(2 * i + 4, 0.7, 0.2)
                                       : std::vector<double>(M, 1.0 / M));
  }
  return model;
}

// Strings of 60 to 100 symbols. The trainer takes the paths of a string to
// end in the last state; the sampler draws such paths, and the dwells
// (about 16 steps before the last state) make the conditioning on reaching
// it almost free, so the maximum-likelihood model is close to the truth.
std::vector<sequence> sample_records(const sampler_model& model) {
  std::mt19937_64 rng(20240601);
  const string_sampler sampler(model);
  std::vector<sequence> records(kStrings);
  for (sequence& record : records) {
    const int length = static_cast<int>(uniform_int(rng, 60, 100));
    const std::vector<int> symbols = sampler.sample(length, rng);
    record.class_id = 1;
    record.length = length;
    for (int t = 0; t < length; ++t) {
      record.symbols[t] = static_cast<std::int16_t>(symbols[static_cast<std::size_t>(t)]);
    }
  }
  return records;
}

// Writes a mixture of the true model and a flat one into `model`.
void set_mixture(hmm& model, const sampler_model& truth, double weight) {
  for (int i = 0; i < N; ++i) {
    state& s = *model.states[i];
    const std::size_t is = static_cast<std::size_t>(i);
    const double flat_recur = i < N - 1 ? 0.5 : 1.0;
    s.set_recur_trans(weight * truth.recur_trans[is] + (1 - weight) * flat_recur);
    s.set_next_trans(weight * truth.next_trans[is] + (1 - weight) * (1 - flat_recur));
    for (int k = 0; k < M; ++k) {
      const std::size_t ks = static_cast<std::size_t>(k);
      s.set_recur_out(k, weight * truth.recur_out[is][ks] + (1 - weight) / M);
      s.set_next_out(k, weight * truth.next_out[is][ks] + (1 - weight) / M);
    }
  }
}

// Sum over the stored strings of ln P(string, path ends in the last state):
// ln alpha_F plus the logarithms of the scale factors.
double log_likelihood(hmm& model) {
  double total = 0;
  for (int s = 0; s < model.string_num; ++s) {
    const int T = model.string_len[s];
    const double log_factors = model.test(model.strings[static_cast<std::size_t>(s)], T);
    total += log_factors + std::log(model.alpha[T][N - 1]);
  }
  return total;
}

TEST(Learning, RecoversTheGeneratingModel) {
  const sampler_model truth = true_model();
  const std::vector<sequence> records = sample_records(truth);
  long long symbols = 0;
  for (const sequence& record : records) symbols += record.length;

  hmm reference(N, M, 9373, 1);
  set_mixture(reference, truth, 1.0);
  reference.load_string_matrix(records.data(), kStrings);
  reference.alloc_training_matrices();
  ASSERT_EQ(reference.string_num, kStrings);
  const double true_likelihood = log_likelihood(reference);

  // Baum-Welch finds a local optimum of the likelihood, and from the random
  // initial model of the seed it settles in a worse one on these strings.
  // Starting from the true model blurred with a flat one (40 % flat) keeps
  // it in the basin of the generating model, which is what this test is
  // about, while still far enough away that every parameter has to move.
  hmm model(N, M, 9373, 1);
  set_mixture(model, truth, 0.6);
  model.load_string_matrix(records.data(), kStrings);
  model.alloc_training_matrices();

  // Exact re-estimation never lowers the likelihood; no parameter here
  // comes near the floor, so only rounding can: the likelihood sums about
  // `symbols` logarithms, each exact to a few units in the last place, so
  // its rounding error stays below symbols x 2^-52 x |L|.
  std::vector<double> likelihoods = {log_likelihood(model)};
  const double tolerance = static_cast<double>(symbols) * DBL_EPSILON * std::fabs(likelihoods[0]);
  double change = 1e30;
  int passes = 0;
  while (change > 1e-4 && passes < 400) {
    model.set_cumulative_ab_counts();
    change = model.reestimate();
    ++passes;
    likelihoods.push_back(log_likelihood(model));
    EXPECT_GE(likelihoods.back(), likelihoods[likelihoods.size() - 2] - tolerance)
        << "pass " << passes;
  }
  EXPECT_LE(change, 1e-4) << "no convergence in " << passes << " passes";
  EXPECT_GT(likelihoods.back(), likelihoods.front());
  // The maximum lies above the truth, by about half the number of free
  // parameters in expectation.
  EXPECT_GT(likelihoods.back(), true_likelihood);

  // Sampling error of an estimated probability p from n observed events is
  // sqrt(p (1 - p) / n); the events are hidden, which widens it somewhat, so
  // the bound is five of those plus 0.003 for the remaining distance to the
  // optimum and the conditioning on the end state. The event counts are the
  // model's expected counts of the last pass (about 3000 forward steps and
  // 9000 or more self-loops per state).
  auto bound = [](double p, double n) { return 5 * std::sqrt(p * (1 - p) / n) + 0.003; };
  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    const std::size_t is = static_cast<std::size_t>(i);
    state& s = *model.states[i];
    const double loops = model.a_numer_save_recur[i];
    if (i < N - 1) {
      const double visits = model.a_denom_save_recur[i];
      EXPECT_NEAR(s.set_recur_trans(kRead), truth.recur_trans[is],
                  bound(truth.recur_trans[is], visits));
      EXPECT_NEAR(s.set_next_trans(kRead), truth.next_trans[is],
                  bound(truth.next_trans[is], visits));
    } else {
      EXPECT_EQ(s.set_recur_trans(kRead), 1.0);
    }
    for (int k = 0; k < M; ++k) {
      const std::size_t ks = static_cast<std::size_t>(k);
      EXPECT_NEAR(s.set_recur_out(k, kRead), truth.recur_out[is][ks],
                  bound(truth.recur_out[is][ks], loops))
          << "recur_out " << k;
      if (i < N - 1) {
        const double steps = model.a_numer_save_next[i];
        EXPECT_NEAR(s.set_next_out(k, kRead), truth.next_out[is][ks],
                    bound(truth.next_out[is][ks], steps))
            << "next_out " << k;
      }
    }
  }
}

}  // namespace
