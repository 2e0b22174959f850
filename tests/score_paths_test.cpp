// The recogniser's scores against the model's own test(), bit for bit: on
// every kernel path, for every number of states with kernels of its own
// and one beyond, on one thread and several; the classes of a model list
// and their sums in file order; and records read by the strict reader
// against the same records read by the model's constructor.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "forward_scorer.h"
#include "hmm.h"
#include "kernel_isa_fixture.h"
#include "kernel_set.h"
#include "model_fixtures.h"
#include "model_list.h"
#include "process_runner.h"
#include "recogniser.h"
#include "scoring_kernels.h"
#include "work_pool.h"

namespace {

using fixtures::isa_limit;
using fixtures::same_bits;

// Strings of every length from 0 to `longest` in a shuffled order, so that
// groups mix lengths, with lengths below N - 1 (last state unreachable),
// and a count that leaves the last group short.
std::vector<sequence> test_strings(std::mt19937& rng, int M, int longest) {
  std::vector<sequence> strings;
  for (int length = 0; length <= longest; ++length) {
    strings.push_back(fixtures::make_record(1, fixtures::random_string(rng, length, M)));
  }
  strings.push_back(fixtures::make_record(2, fixtures::random_string(rng, longest, M)));
  std::shuffle(strings.begin(), strings.end(), rng);
  return strings;
}

// test() of the model on every string, the model sized for the longest.
std::vector<double> literal_scores(hmm& model, const std::vector<sequence>& strings) {
  int longest = 0;
  for (const sequence& s : strings) longest = std::max(longest, s.length);
  model.max_len = longest + 1;
  model.alloc_training_matrices();
  std::vector<double> scores;
  for (const sequence& s : strings) scores.push_back(model.test(s.symbols, s.length));
  return scores;
}

// The scores of every string under `model` alone, on `pool`.
std::vector<double> fast_scores(const scoring_model& model, const std::vector<sequence>& strings,
                                work_pool* pool) {
  row_matrix<double> scores;
  scores.allocate(strings.size(), 1, "scores");
  score_strings(&model, 1, strings.data(), static_cast<int>(strings.size()), pool, scores);
  std::vector<double> column;
  for (std::size_t s = 0; s < strings.size(); ++s) column.push_back(scores[s][0]);
  return column;
}

// The scorer's own wide kernels, allowed while it lives.
class wide_scoring {
 public:
  explicit wide_scoring(bool allowed) { allow_wide_scoring(allowed); }
  wide_scoring(const wide_scoring&) = delete;
  wide_scoring& operator=(const wide_scoring&) = delete;
  ~wide_scoring() { allow_wide_scoring(true); }
};

// The lane kernels of each instruction set, then the scorer's wide kernels
// (up to 8 states; the lane kernels beyond), whose groups of 16 strings
// run side by side up to their shortest string and alone after it.
TEST(ScorePaths, EveryPathAndThreadCountGivesTestBitForBit) {
  std::mt19937 rng(23);
  work_pool pool(3);
  const struct {
    kernel_isa isa;
    bool wide;
    const char* name;
  } paths[] = {{kernel_isa::portable, false, "portable"},
               {kernel_isa::sse2, false, "SSE2"},
               {kernel_isa::avx2, false, "AVX2"},
               {kernel_isa::avx2, true, "AVX-512 wide"}};
  std::string missing;
  for (const auto& path : paths) {
    const wide_scoring wide(path.wide);
    if (!kernel_isa_available(path.isa) || path.wide != wide_scoring_available()) {
      missing += std::string(" ") + path.name;
      continue;
    }
    SCOPED_TRACE(path.name);
    const isa_limit choice(path.isa);
    ASSERT_EQ(chosen_kernel_isa(), path.isa);
    for (int N = 1; N <= 13; ++N) {
      for (int M : {1, 7, 300}) {
        SCOPED_TRACE(testing::Message() << "N=" << N << " M=" << M);
        hmm model(N, M, 100 + N, 4);
        fixtures::scramble(model, static_cast<unsigned>(7 * N + M));
        const bool long_strings = N == 13 || (N == kWideStates && M == 300);
        const std::vector<sequence> strings = test_strings(rng, M, long_strings ? 400 : 45);
        model_list list;
        add_model(list, model);
        const std::vector<double> expected = literal_scores(model, strings);
        for (work_pool* threads : {static_cast<work_pool*>(nullptr), &pool}) {
          const std::vector<double> scores = fast_scores(list.models[0], strings, threads);
          for (std::size_t s = 0; s < strings.size(); ++s) {
            ASSERT_TRUE(same_bits(scores[s], expected[s]))
                << "length " << strings[s].length << ": " << scores[s] << " against " << expected[s]
                << (threads != nullptr ? " on 4 threads" : " on one thread");
          }
        }
        release_model_list(list);
      }
    }
  }
  if (!missing.empty()) GTEST_SKIP() << "not run on this processor:" << missing;
}

struct classes_case {
  std::vector<int> labels;  // of the records, in file order
  std::vector<int> class_labels;
  std::vector<int> of_record;
};

TEST(ModelClasses, OneClassPerLabelInTheOrderOfItsFirstRecord) {
  const classes_case cases[] = {
      {{1}, {1}, {0}},
      {{3, 1, 2}, {3, 1, 2}, {0, 1, 2}},
      {{2, 2}, {2}, {0, 0}},
      {{3, 1, 3, 2, 1, 3}, {3, 1, 2}, {0, 1, 0, 2, 1, 0}},
      {{0, -4, 0, 7, -4}, {0, -4, 7}, {0, 1, 0, 2, 1}},
      {{5, 4, 3, 2, 1, 1, 2, 3, 4, 5}, {5, 4, 3, 2, 1}, {0, 1, 2, 3, 4, 4, 3, 2, 1, 0}},
  };
  for (const classes_case& c : cases) {
    model_list list;
    std::vector<std::unique_ptr<hmm>> models;
    for (int label : c.labels) {
      models.push_back(std::make_unique<hmm>(1, 2, 1, label));
      add_model(list, *models.back());
    }
    model_classes classes = classes_of(list);
    EXPECT_EQ(std::vector<int>(classes.labels, classes.labels + classes.count), c.class_labels);
    EXPECT_EQ(std::vector<int>(classes.of_record, classes.of_record + list.count), c.of_record);
    release_model_classes(classes);
    release_model_list(list);
  }
}

// Records of labels 3, 1, 3, 2, 1, 3 with different numbers of states: a
// class's score is the sum of its records' test() values in file order,
// bit for bit, and the best class wins.
TEST(Ensembles, ClassScoreIsTheSumOfItsRecordsInFileOrder) {
  const int labels[] = {3, 1, 3, 2, 1, 3};
  const int states[] = {2, 5, 8, 1, 3, 12};
  const int M = 6;
  std::mt19937 rng(5);
  const std::vector<sequence> strings = test_strings(rng, M, 60);
  std::vector<std::unique_ptr<hmm>> models;
  model_list list;
  std::vector<std::vector<double>> expected;
  for (int j = 0; j < 6; ++j) {
    models.push_back(std::make_unique<hmm>(states[j], M, 40 + j, labels[j]));
    fixtures::scramble(*models.back(), static_cast<unsigned>(j + 1));
    add_model(list, *models.back());
    expected.push_back(literal_scores(*models.back(), strings));
  }
  model_classes classes = classes_of(list);
  ASSERT_EQ(classes.count, 3);
  row_matrix<double> sums;
  sums.allocate(strings.size(), 3, "sums");
  std::vector<recognition> results(strings.size());
  work_pool pool(2);
  recognise(list, classes, strings.data(), static_cast<int>(strings.size()), &pool, sums,
            results.data());
  for (std::size_t s = 0; s < strings.size(); ++s) {
    const double three = (expected[0][s] + expected[2][s]) + expected[5][s];
    const double one = expected[1][s] + expected[4][s];
    const double two = expected[3][s];
    EXPECT_TRUE(same_bits(sums[s][0], three)) << s;
    EXPECT_TRUE(same_bits(sums[s][1], one)) << s;
    EXPECT_TRUE(same_bits(sums[s][2], two)) << s;
    const double best = std::max({three, one, two});
    const int winner = three == best ? 0 : one == best ? 1 : 2;  // earlier class on a tie
    EXPECT_EQ(results[s].best, winner) << s;
    EXPECT_TRUE(same_bits(results[s].best_score, best)) << s;
  }
  release_model_classes(classes);
  release_model_list(list);
}

// The text of a record with values of every kind the writer gives and the
// reader floors: zero, below the floor, one.
std::string awkward_record(int id, int N, int M, std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::string text = "Model_ID: " + std::to_string(id) + " States: " + std::to_string(N) +
                     " Symbols: " + std::to_string(M) + "\n";
  char value[32];
  for (int i = 0; i < N; ++i) {
    for (int line = 0; line < 2; ++line) {
      for (int k = 0; k <= M; ++k) {
        const double u = unit(rng);
        const double v = u < 0.1 ? 0.0 : u < 0.15 ? 4e-7 : u < 0.18 ? 1.0 : unit(rng);
        std::snprintf(value, sizeof value, "%.14f ", v);
        text += value;
      }
      text += "\n";
    }
    text += "\n";
  }
  return text;
}

TEST(ScorePaths, RecordsReadForScoringScoreAsTheModelsReadByTheConstructor) {
  std::mt19937 rng(8);
  std::string file_text;
  const int sizes[][2] = {{1, 1}, {3, 4}, {8, 256}, {13, 9}};
  for (int r = 0; r < 4; ++r) file_text += awkward_record(r + 1, sizes[r][0], sizes[r][1], rng);
  temp_dir dir;
  const std::string path = dir.file("m.txt");
  write_file(path, file_text);
  model_list list = load_model_list(path.c_str());
  ASSERT_EQ(list.count, 4);
  std::FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  for (int r = 0; r < 4; ++r) {
    SCOPED_TRACE(testing::Message() << "record " << r + 1);
    hmm model(file, -1);
    EXPECT_EQ(list.models[r].label, r + 1);
    const std::vector<sequence> strings = test_strings(rng, sizes[r][1], 50);
    const std::vector<double> expected = literal_scores(model, strings);
    const std::vector<double> scores = fast_scores(list.models[r], strings, nullptr);
    for (std::size_t s = 0; s < strings.size(); ++s) {
      EXPECT_TRUE(same_bits(scores[s], expected[s])) << "length " << strings[s].length;
    }
  }
  std::fclose(file);
  release_model_list(list);
}

}  // namespace
