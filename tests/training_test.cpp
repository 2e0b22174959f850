// Re-estimation and the training loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hmm.h"
#include "load_str.h"
#include "model_fixtures.h"
#include "pass_engine.h"
#include "process_runner.h"
#include "settings.h"
#include "training_loop.h"

namespace {

using fixtures::same_bits;

using fixtures::kRead;
using fixtures::make_record;
using fixtures::parameters;
using fixtures::random_string;
// Parameters read through the accessors come back as at least this value: an entry stored as 0
// reads as 1e-6. The tests compare with it exactly.
constexpr double kFloor = 1e-6;
// The default threshold: the single-precision 0.01 widened to double.
constexpr double kDefaultThreshold = 0.009999999776482582;
// Models built with the same sizes and this seed start from identical parameters, which is what
// lets a twin serve as the reference.
constexpr int kSeed = 9373;

// One pass built from the per-count operations.
double literal_pass(hmm& model) {
  model.set_cumulative_ab_counts();
  return model.reestimate();
}

double literal_score(hmm& model) {
  // The scores are added in string order. Another order could round differently, and
  // ReportLevelsByteForByte compares this total exactly with batch_train's result.
  double total = 0;
  for (int s = 0; s < model.string_num; ++s) {
    total += model.test(model.strings[static_cast<std::size_t>(s)], model.string_len[s]);
  }
  return total;
}

std::string row(double total, double change) {
  // Default stream formatting keeps six significant digits, so 0.0123456789 becomes 0.0123457. A
  // matching row therefore shows agreement only to that precision; exact agreement is checked on
  // the parameters.
  std::ostringstream text;
  text << total << "\t" << change << "\n";
  return text.str();
}

const std::string kHeader = "\nlog(alpha)\tprob_sum\n----------\t--------\n";

std::string closing(int model_id) {
  return "----- Finish training model: " + std::to_string(model_id) + " -----\n\n";
}

// A model with its store of strings, and a twin with the same initial
// probabilities and the same store.
struct trained_pair {
  // Declared before the models, so it is built before them and destroyed after them; both are
  // given a pointer into its storage.
  std::vector<sequence> records;
  hmm model;
  hmm twin;
  trained_pair(int N, int M, const std::vector<sequence>& strings, int model_id = 1)
      : records(strings), model(N, M, kSeed, model_id), twin(N, M, kSeed, model_id) {
    for (hmm* m : {&model, &twin}) {
      // Both models receive the whole list. Each stores only the records labelled with its own
      // model_id and longer than its number of states, so string_num can be smaller than the list.
      m->load_string_matrix(records.data(), static_cast<int>(records.size()));
      m->alloc_training_matrices();
    }
  }
};

// Draws `count` records of class 1 with symbols from 0 to used - 1. Passing a `used` below the
// model's M leaves the top symbols absent, which forces floored entries.
std::vector<sequence> random_records(int count, int min_length, int max_length, int used,
                                     unsigned seed) {
  // Lengths and symbols come from this one generator, each length drawn before its symbols, so
  // changing any argument changes the later records too.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> length(min_length, max_length);
  std::vector<sequence> records;
  for (int r = 0; r < count; ++r)
    records.push_back(make_record(1, random_string(rng, length(rng), used)));
  return records;
}

class Training : public testing::Test {
 protected:
  void TearDown() override { verbose = 0; }

  // Trains the pair's model with a pass engine at `level`, capturing both
  // streams.
  double train(trained_pair& pair, double threshold, int level) {
    int class_strings = 0;
    for (const sequence& r : pair.records) class_strings += r.class_id == pair.model.model_id;
    verbose = level;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    pass_engine engine(pair.model, pass_context{});
    training_settings rule;
    rule.threshold = threshold;
    const double result = batch_train(engine, rule, class_strings);
    out = testing::internal::GetCapturedStdout();
    err = testing::internal::GetCapturedStderr();
    verbose = 0;
    return result;
  }
  std::string out;
  std::string err;
};

// Totals and parameters set by hand, with the new parameters and the change
// worked out by hand.
TEST_F(Training, ReestimateTakesTheRatiosOfTheTotals) {
  constexpr int N = 3;
  hmm model(N, 2, kSeed, 1);
  fixtures::prepare(model, 4);
  // Everything starts at 0.5, which makes the terms of the change easy to follow: a new value of
  // 0.75 contributes 0.25.
  for (int i = 0; i < N; ++i) {
    state& s = *model.states[i];
    s.set_recur_trans(0.5);
    s.set_next_trans(0.5);
    for (int k = 0; k < 2; ++k) {
      s.set_recur_out(k, 0.5);
      s.set_next_out(k, 0.5);
    }
  }
  // Written straight to the field, so the stored value really is 0. The new ratio is 0/1 = 0 and
  // the old value reads as 1e-6, so this entry adds 1e-6 to the change, not 0.
  model.states[1]->next_out[0] = 0.0;  // below the floor until read
  // Never re-estimated: the last state's forward transition and output.
  model.states[2]->set_next_trans(0.25);
  model.states[2]->set_next_out(0, 0.125);
  model.states[2]->set_next_out(1, 0.875);

  // A transition is its numerator over its denominator: state 0 gets 3/4 = 0.75 for the self-loop
  // and 1/4 = 0.25 for the forward arc. The last state's forward totals are 0, so dividing them
  // would give NaN and show up at once.
  const double numer_recur[N] = {3, 3, 5}, denom_recur[N] = {4, 4, 5};
  const double numer_next[N] = {1, 1, 0}, denom_next[N] = {4, 4, 0};
  // Output totals are divided by the transition's numerator, not its denominator: state 1 has 1/3
  // and 2/3, and state 0 has 3/3 = 1 and 0/3 = 0, which reads back as the floor.
  const double symbols_recur[N][2] = {{3, 0}, {1, 2}, {3, 2}};
  const double symbols_next[N][2] = {{0.25, 0.75}, {0, 1}, {0, 0}};
  for (int i = 0; i < N; ++i) {
    model.a_numer_sum_recur[i] = numer_recur[i];
    model.a_denom_sum_recur[i] = denom_recur[i];
    model.a_numer_sum_next[i] = numer_next[i];
    model.a_denom_sum_next[i] = denom_next[i];
    for (int k = 0; k < 2; ++k) {
      model.b_number_sum_recur[static_cast<std::size_t>(i)][k] = symbols_recur[i][k];
      model.b_number_sum_next[static_cast<std::size_t>(i)][k] = symbols_next[i][k];
    }
  }

  // State by state: recur_trans, recur_out, next_trans, next_out. 3/5 is
  // not 3 times 1/5 in double precision.
  const std::vector<double> expected = {0.75, 1.0,       kFloor,    0.25, 0.25,   0.75,  //
                                        0.75, 1.0 / 3.0, 2.0 / 3.0, 0.25, kFloor, 1.0,   //
                                        1.0,  0.6,       0.4,       0.25, 0.125,  0.875};
  // The terms of the change in the same order, against the unfloored new
  // value and the floored old one.
  const double change = 0.0 + 0.25 + 0.5 + 0.5 + 0.25 + 0.25 + 0.25 +          //
                        0.25 + (0.5 - 1.0 / 3.0) + (2.0 / 3.0 - 0.5) + 0.25 +  //
                        (kFloor - 0.0) + 0.5 +                                 //
                        0.5 + (0.6 - 0.5) + (0.5 - 0.4);
  // The result is compared bit for bit, so the order in which reestimate adds its terms matters as
  // well as their values.
  const double result = model.reestimate();
  EXPECT_TRUE(same_bits(result, change)) << std::hexfloat << result << " instead of " << change;
  const std::vector<double> after = parameters(model);
  ASSERT_EQ(after.size(), expected.size());
  for (std::size_t e = 0; e < after.size(); ++e) {
    EXPECT_TRUE(same_bits(after[e], expected[e]))
        << "parameter " << e << ": " << after[e] << " instead of " << expected[e];
  }
}

// Ratios of totals that one pass gathered: the distributions add up to 1,
// the floor only adds, and the last state keeps to itself.
TEST_F(Training, ReestimatedDistributionsSumToOneAboveTheFloor) {
  constexpr int N = 3;
  constexpr int M = 5;
  trained_pair pair(N, M, random_records(4, 8, 30, M - 1, 4));  // symbol 4 absent
  hmm& model = pair.model;
  const std::vector<double> before = parameters(model);
  model.set_cumulative_ab_counts();
  model.reestimate();
  const std::vector<double> after = parameters(model);
  // The last state's forward transition and distribution, the last M + 1
  // parameters, are never re-estimated.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t e = after.size() - (M + 1); e < after.size(); ++e) {
    EXPECT_TRUE(same_bits(after[e], before[e])) << "parameter " << e;
  }

  for (int i = 0; i < N; ++i) {
    SCOPED_TRACE("state " + std::to_string(i));
    state& s = *model.states[i];
    if (i < N - 1) {
      EXPECT_NEAR(s.set_recur_trans(kRead) + s.set_next_trans(kRead), 1.0, 1e-12);
    } else {
      EXPECT_EQ(s.set_recur_trans(kRead), 1.0);
    }
    const std::size_t is = static_cast<std::size_t>(i);
    for (bool recur : {true, false}) {
      if (!recur && i == N - 1) continue;
      // The numerators add up to the denominator; flooring only adds.
      const double denom = recur ? model.a_numer_sum_recur[i] : model.a_numer_sum_next[i];
      double ratios = 0;
      double stored = 0;
      for (int k = 0; k < M; ++k) {
        ratios +=
            (recur ? model.b_number_sum_recur[is][k] : model.b_number_sum_next[is][k]) / denom;
        stored += recur ? s.set_recur_out(k, kRead) : s.set_next_out(k, kRead);
      }
      EXPECT_NEAR(ratios, 1.0, 1e-12);
      EXPECT_GE(stored, 1.0 + kFloor - 1e-12);
      EXPECT_EQ(recur ? s.set_recur_out(M - 1, kRead) : s.set_next_out(M - 1, kRead), kFloor);
    }
  }
}

// A distribution with no floored entry sums to 1.
TEST_F(Training, DistributionsWithoutFlooredEntriesSumToOne) {
  constexpr int N = 4;
  constexpr int M = 3;
  trained_pair pair(N, M, random_records(6, 20, 60, M, 12));
  hmm& model = pair.model;
  for (int pass = 0; pass < 3; ++pass) literal_pass(model);
  for (int i = 0; i < N; ++i) {
    state& s = *model.states[i];
    if (i < N - 1) {
      EXPECT_NEAR(s.set_recur_trans(kRead) + s.set_next_trans(kRead), 1.0, 1e-12);
    }
    for (bool recur : {true, false}) {
      if (!recur && i == N - 1) continue;
      double sum = 0;
      bool floored = false;
      for (int k = 0; k < M; ++k) {
        const double v = recur ? s.set_recur_out(k, kRead) : s.set_next_out(k, kRead);
        // Exact comparison works because a floored read yields the constant itself. Once one entry
        // is floored the sum may exceed 1, so only the lower bound is checked for that
        // distribution.
        floored = floored || v == kFloor;
        sum += v;
      }
      EXPECT_GE(sum, 1.0 - 1e-12);
      if (!floored) {
        EXPECT_NEAR(sum, 1.0, 1e-12) << "state " << i << (recur ? " recur" : " next");
      }
    }
  }
}

// The table at each report level, against a loop of the literal operations
// on the twin.
TEST_F(Training, ReportLevelsByteForByte) {
  const std::vector<sequence> records = random_records(4, 6, 25, 4, 7);
  std::string rows;
  double last_total = 0;
  std::vector<double> changes;
  std::vector<double> final_parameters;
  {
    trained_pair pair(3, 4, records);
    double change = 1e30;
    while (change > kDefaultThreshold) {
      change = literal_pass(pair.twin);
      last_total = literal_score(pair.twin);
      rows += row(last_total, change);
      changes.push_back(change);
    }
    final_parameters = parameters(pair.twin);
  }
  ASSERT_GE(changes.size(), 3u);
  for (std::size_t p = 0; p + 1 < changes.size(); ++p) EXPECT_GT(changes[p], kDefaultThreshold);
  EXPECT_LE(changes.back(), kDefaultThreshold);

  const std::string expected[3] = {"", kHeader + closing(1), kHeader + rows + closing(1)};
  for (int level = 0; level <= 3; ++level) {
    SCOPED_TRACE("verbose " + std::to_string(level));
    trained_pair pair(3, 4, records);
    const double result = train(pair, kDefaultThreshold, level);
    EXPECT_EQ(out, expected[level < 2 ? level : 2]);
    EXPECT_EQ(err, "");
    EXPECT_EQ(result, level >= 2 ? last_total : 0.0);
    EXPECT_TRUE(same_bits(parameters(pair.model), final_parameters));
  }
  // One row per pass.
  trained_pair pair(3, 4, records);
  train(pair, kDefaultThreshold, 2);
  std::istringstream lines(out);
  std::string line;
  std::size_t table_rows = 0;
  while (std::getline(lines, line)) table_rows += line.find('\t') != std::string::npos;
  EXPECT_EQ(table_rows, changes.size() + 2);  // the header's two lines hold one tab each
}

TEST_F(Training, ChangeNotAboveTheThresholdStops) {
  const std::vector<sequence> records = random_records(3, 8, 20, 5, 9);
  trained_pair reference(3, 5, records);
  const double first_change = literal_pass(reference.twin);
  const std::vector<double> after_one = parameters(reference.twin);
  const double first_total = literal_score(reference.twin);

  // The threshold is held in single precision: the nearest above the
  // change and the nearest below it.
  float at_or_above = static_cast<float>(first_change);
  if (at_or_above < first_change) {
    at_or_above = std::nextafter(at_or_above, std::numeric_limits<float>::infinity());
  }
  const float below_change = std::nextafter(at_or_above, -std::numeric_limits<float>::infinity());
  ASSERT_LT(below_change, first_change);

  trained_pair equal(3, 5, records);
  train(equal, at_or_above, 2);
  EXPECT_EQ(out, kHeader + row(first_total, first_change) + closing(1));
  EXPECT_TRUE(same_bits(parameters(equal.model), after_one));

  trained_pair below(3, 5, records);
  train(below, below_change, 2);
  EXPECT_EQ(out.rfind(kHeader + row(first_total, first_change), 0), 0u);
  EXPECT_GT(out.size(), (kHeader + row(first_total, first_change) + closing(1)).size());
}

TEST_F(Training, HugeThresholdRunsNoPass) {
  for (double threshold : {1e30, 1e300, std::numeric_limits<double>::infinity()}) {
    for (int level : {0, 1, 2}) {
      SCOPED_TRACE("threshold " + std::to_string(threshold) + " verbose " + std::to_string(level));
      trained_pair pair(3, 4, random_records(3, 8, 20, 4, 2));
      const std::vector<double> before = parameters(pair.model);
      EXPECT_EQ(train(pair, threshold, level), 0.0);
      EXPECT_EQ(out, level == 0 ? "" : kHeader + closing(1));
      EXPECT_EQ(err, "");
      EXPECT_TRUE(same_bits(parameters(pair.model), before));
    }
  }
}

TEST_F(Training, LastStateForwardValuesStayInitial) {
  constexpr int N = 4;
  constexpr int M = 6;
  trained_pair pair(N, M, random_records(5, 10, 40, M, 5));
  state& last = *pair.model.states[N - 1];
  std::vector<double> before = {last.set_next_trans(kRead)};
  for (int k = 0; k < M; ++k) before.push_back(last.set_next_out(k, kRead));
  const std::vector<double> all_before = parameters(pair.model);
  train(pair, 1e-4, 0);
  std::vector<double> after = {last.set_next_trans(kRead)};
  for (int k = 0; k < M; ++k) after.push_back(last.set_next_out(k, kRead));
  EXPECT_TRUE(same_bits(before, after));
  EXPECT_EQ(before[0], kFloor);  // set to 0 at construction
  EXPECT_FALSE(same_bits(parameters(pair.model), all_before));
}

// With one state every step is a self-loop whatever the parameters: the
// first pass gives the relative frequencies, the second recomputes them and
// moves only the absent symbols' floor.
TEST_F(Training, OneStateLearnsRelativeFrequenciesInOnePass) {
  constexpr int M = 6;
  const std::vector<sequence> records = {make_record(1, {0, 0, 1, 3, 0}),
                                         make_record(1, {3, 3, 1, 0}), make_record(1, {5}),
                                         make_record(2, {4, 4, 4})};
  const double counts[M] = {4, 2, 0, 3, 0, 0};  // the single symbol string is not stored
  trained_pair pair(1, M, records);
  ASSERT_EQ(pair.model.string_num, 2);
  const double first_change = literal_pass(pair.twin);
  EXPECT_EQ(pair.twin.states[0]->set_recur_trans(kRead), 1.0);
  for (int k = 0; k < M; ++k) {
    const double expected = counts[k] == 0 ? kFloor : counts[k] / 9.0;
    EXPECT_NEAR(pair.twin.states[0]->set_recur_out(k, kRead), expected, 1e-15) << "symbol " << k;
  }
  const double first_total = literal_score(pair.twin);
  const double second_change = literal_pass(pair.twin);
  EXPECT_NEAR(second_change, 3 * kFloor, 1e-12);  // three absent symbols
  const double second_total = literal_score(pair.twin);

  train(pair, kDefaultThreshold, 2);
  EXPECT_EQ(out, kHeader + row(first_total, first_change) + row(second_total, second_change) +
                     closing(1));
  EXPECT_TRUE(same_bits(parameters(pair.model), parameters(pair.twin)));
}

TEST_F(Training, ClassWithoutStringsKeepsItsInitialModel) {
  const std::vector<sequence> records = {make_record(1, {0, 1, 2, 3, 0, 1, 2}),
                                         make_record(4, {0, 1, 2})};  // too short for N = 3
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE("verbose " + std::to_string(level));
    trained_pair pair(3, 4, records, 4);
    ASSERT_EQ(pair.model.string_num, 0);
    const std::vector<double> before = parameters(pair.model);
    EXPECT_EQ(train(pair, kDefaultThreshold, level), 0.0);
    EXPECT_EQ(err,
              "Warning: model 4 has no string longer than 3 symbols; writing its initial model\n");
    EXPECT_EQ(out, level == 0 ? "" : kHeader + closing(4));
    EXPECT_TRUE(same_bits(parameters(pair.model), before));
  }
}

// A symbol absent from the strings keeps every pass's change at least at the
// floor, so a threshold of 0 (or below) is never met and the cap ends it.
TEST_F(Training, PassesAreCapped) {
  const std::vector<sequence> records = {make_record(1, {0, 1, 0})};
  for (double threshold : {0.0, -1.0}) {
    SCOPED_TRACE("threshold " + std::to_string(threshold));
    trained_pair pair(2, 3, records);
    train(pair, threshold, 2);
    EXPECT_EQ(err, "Warning: model 1 stopped after 10000 passes without converging\n");
    std::size_t table_rows = 0;
    for (char c : out) table_rows += c == '\t';
    EXPECT_EQ(table_rows, static_cast<std::size_t>(kDefaultMaxPasses) + 2);  // + the header's two
    EXPECT_EQ(out.substr(out.size() - closing(1).size()), closing(1));
    if (threshold == 0.0) {
      for (int pass = 0; pass < kDefaultMaxPasses; ++pass) literal_pass(pair.twin);
      EXPECT_TRUE(same_bits(parameters(pair.model), parameters(pair.twin)));
    }
  }
}

// Through the program: a label without strings still gets its initial model
// written, and its warning.
TEST(TrainingRun, LabelWithoutStringsWritesTheInitialModel) {
  temp_dir dir;
  // Each line holds a length, a label and the symbols. Label 2 has only two symbols, too few for
  // three states, while labels 1 and 3 each have a string longer than 3.
  write_file(dir.file("train.seq"), "5 1 0 1 2 1 0\n6 3 2 2 1 0 0 1\n2 2 0 1\n4 1 1 1 2 0\n");
  const run_result run =
      run_trelm_process({"-s", "3", "-n", "4", dir.file("train.seq"), dir.file("models.txt")});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(
      run.err.find(
          "Warning: model 2 has no string longer than 3 symbols; writing its initial model\n"),
      std::string::npos);
  EXPECT_EQ(run.err.find("Warning: model 1"), std::string::npos);
  EXPECT_EQ(run.err.find("Warning: model 3"), std::string::npos);

  // Built with the sizes given on the command line and with kSeed, so the comparison also requires
  // the program to start its models from that seed.
  hmm initial(3, 4, kSeed, 2);
  const std::string dump_path = dir.file("initial.txt");
  std::FILE* dump = std::fopen(dump_path.c_str(), "w");
  ASSERT_NE(dump, nullptr);
  initial.dump_model(dump);
  // Closing flushes the buffered text, so it has to happen before the file is read back.
  std::fclose(dump);
  const std::string record = read_file(dump_path);
  const std::string models = read_file(dir.file("models.txt"));
  // The space after the number keeps the search from stopping at a longer label that begins with
  // the same digit.
  const std::size_t second = models.find("Model_ID: 2 ");
  const std::size_t third = models.find("Model_ID: 3 ");
  ASSERT_NE(second, std::string::npos);
  ASSERT_NE(third, std::string::npos);
  // Models are written in label order, so the text between the two headings is the whole of model
  // 2's record and must equal the untrained dump byte for byte.
  EXPECT_EQ(models.substr(second, third - second), record);
}

}  // namespace
