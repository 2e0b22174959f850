// Strings drawn from a model record with the project's generator: the draw
// rule written out plainly, the paths, the lengths and the refusals.
#include "model_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

#include "hmm.h"
#include "my_rand.h"

namespace {

// A record that views a model's states (the model keeps them).
model_record view_of(hmm& model) {
  model_record record;
  record.model_id = model.model_id;
  record.state_num = model.state_num;
  record.symbol_num = model.symbol_num;
  record.states = model.states;
  return record;
}

std::vector<std::int16_t> draw(const model_sampler& sampler, int length, std::uint32_t seed,
                               std::vector<std::int32_t>* states = nullptr) {
  my_rand::my_srandom(seed);
  std::vector<std::int16_t> symbols(static_cast<std::size_t>(length));
  if (states != nullptr) states->assign(symbols.size(), -1);
  sampler.sample(length, symbols.data(), states != nullptr ? states->data() : nullptr);
  return symbols;
}

TEST(ModelSampler, OneStateDrawsAsTheRuleIsWritten) {
  hmm model(1, 4, 3, 1);
  state& s = *model.states[0];
  const double outputs[] = {0.1, 0.4, 0.2, 0.3};
  for (int k = 0; k < 4; ++k) s.set_recur_out(k, outputs[k]);
  const model_sampler sampler(view_of(model));
  const std::vector<std::int16_t> got = draw(sampler, 200, 77);
  // The oracle: per symbol one draw for the transition (the last state
  // always loops), then one for the symbol, the first whose running sum
  // exceeds u times the total.
  my_rand::my_srandom(77);
  for (std::size_t t = 0; t < got.size(); ++t) {
    my_rand::my_random();
    const double u = my_rand::my_random() / 2147483648.0;
    double total = 0;
    for (const double p : outputs) total += p;
    double sum = 0;
    int chosen = 3;
    for (int k = 0; k < 3; ++k) {
      sum += outputs[k];
      if (u * total < sum) {
        chosen = k;
        break;
      }
    }
    ASSERT_EQ(got[t], chosen) << "symbol " << t;
  }
}

TEST(ModelSampler, PathsRunLeftToRightAndSeedsRepeat) {
  hmm model(5, 16, 9373, 2);
  const model_sampler sampler(view_of(model));
  std::vector<std::int32_t> states;
  const std::vector<std::int16_t> first = draw(sampler, 300, 1, &states);
  EXPECT_EQ(draw(sampler, 300, 1), first);
  EXPECT_NE(draw(sampler, 300, 2), first);
  EXPECT_EQ(states[0], 0);
  for (std::size_t t = 1; t < states.size(); ++t) {
    const int step = states[t] - states[t - 1];
    EXPECT_TRUE(step == 0 || step == 1) << "t " << t;
  }
  EXPECT_LE(states.back(), 4);
  for (const std::int16_t symbol : first) EXPECT_TRUE(symbol >= 0 && symbol < 16);
}

TEST(ModelSampler, LengthsCoverTheirRange) {
  my_rand::my_srandom(9);
  std::vector<int> seen(4, 0);
  for (int n = 0; n < 400; ++n) {
    const int length = draw_sample_length(10, 13);
    ASSERT_TRUE(length >= 10 && length <= 13);
    ++seen[static_cast<std::size_t>(length - 10)];
  }
  for (const int count : seen) EXPECT_GT(count, 50);
  EXPECT_EQ(draw_sample_length(7, 7), 7);
}

TEST(ModelSampler, RefusesDistributionsWithoutMass) {
  hmm model(2, 3, 5, 1);
  for (int k = 0; k < 3; ++k) model.states[1]->set_recur_out(k, std::nan(""));
  EXPECT_THROW(model_sampler{view_of(model)}, std::invalid_argument);
}

}  // namespace
