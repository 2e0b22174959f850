// The forward-only score of a string is the model's test() score bit for
// bit, alone and in groups of strings of different lengths.
#include "forward_scoring.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "hmm.h"
#include "kernel_isa_fixture.h"
#include "kernel_set.h"
#include "model_fixtures.h"
#include "model_tables.h"
#include "pass_tables.h"

namespace {

using fixtures::isa_limit;
using fixtures::same_bits;

// A scrambled model with work matrices for strings of up to `longest`
// symbols, its flat tables and one forward work space.
struct scoring_fixture {
  scoring_fixture(int N, int M, int longest) : model(N, M, 23, 1) {
    fixtures::scramble(model, static_cast<unsigned>(7 * N + M));
    fixtures::prepare(model, longest);
    tables = alloc_pass_tables(N, M);
    load_pass_tables(*tables, model.states);
    work = alloc_forward_work(N, longest);
  }
  ~scoring_fixture() {
    release_pass_tables(tables);
    release_forward_work(work);
  }
  scoring_fixture(const scoring_fixture&) = delete;
  scoring_fixture& operator=(const scoring_fixture&) = delete;

  hmm model;
  pass_tables* tables = nullptr;
  forward_work* work = nullptr;
};

// Strings of every length from 0 to a few, then random ones up to `longest`.
std::vector<std::vector<std::int16_t>> test_strings(std::mt19937& rng, int M, int longest) {
  std::vector<std::vector<std::int16_t>> strings;
  for (int L = 0; L <= 5 && L <= longest; ++L)
    strings.push_back(fixtures::random_string(rng, L, M));
  std::uniform_int_distribution<int> length(0, longest);
  for (int s = 0; s < 14; ++s) strings.push_back(fixtures::random_string(rng, length(rng), M));
  strings.push_back(fixtures::random_string(rng, longest, M));
  return strings;
}

class ForwardScoring : public fixtures::isa_test {};

TEST_P(ForwardScoring, EqualsTheModelScoreAloneAndInGroups) {
  constexpr int kLongest = 300;
  const isa_limit limit(GetParam());
  std::mt19937 rng(3);
  for (int N = 1; N <= kMaxStates + 1; ++N) {
    for (int M : {1, 5, 300}) {
      SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
      scoring_fixture f(N, M, kLongest);
      const auto strings = test_strings(rng, M, kLongest);
      std::vector<double> expected;
      for (const auto& s : strings) {
        expected.push_back(f.model.test(s.data(), static_cast<int>(s.size())));
      }
      for (std::size_t s = 0; s < strings.size(); ++s) {
        const double score = forward_score(*f.tables, *f.work, strings[s].data(),
                                           static_cast<int>(strings[s].size()));
        EXPECT_TRUE(same_bits(score, expected[s])) << "string " << s << ": " << score;
      }
      // Groups of every size, their strings of different lengths.
      for (int count = 1; count <= kScoreGroup; ++count) {
        for (std::size_t first = 0; first + count <= strings.size(); first += count) {
          const std::int16_t* group[kScoreGroup];
          int lengths[kScoreGroup];
          double scores[kScoreGroup];
          for (int g = 0; g < count; ++g) {
            group[g] = strings[first + g].data();
            lengths[g] = static_cast<int>(strings[first + g].size());
          }
          forward_scores(*f.tables, *f.work, group, lengths, count, scores);
          for (int g = 0; g < count; ++g) {
            EXPECT_TRUE(same_bits(scores[g], expected[first + g]))
                << "group of " << count << ", string " << first + g;
          }
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryInstructionSet, ForwardScoring,
                         testing::Values(kernel_isa::portable, kernel_isa::sse2, kernel_isa::avx2));

}  // namespace
