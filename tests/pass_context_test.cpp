// A model trains in the context its pass engine is given: its reports go
// to the context's streams, its passes to the context's pool, and the
// course of its training to the context's history, which changes nothing
// of it.
#include "pass_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "fatal.h"
#include "hmm.h"
#include "model_fixtures.h"
#include "model_reports.h"
#include "pass_engine.h"
#include "settings.h"
#include "training_loop.h"
#include "work_pool.h"

namespace {

using fixtures::same_bits;

constexpr double kThreshold = 0.009999999776482582;

struct pass_entry {
  int pass;
  double log_likelihood;
  double change;
};

class recorded_history : public pass_history {
 public:
  explicit recorded_history(bool wants = true) : wants_(wants) {}
  bool wants_log_likelihood() const override { return wants_; }
  void pass_done(int pass, double log_likelihood, double change) override {
    entries.push_back({pass, log_likelihood, change});
  }
  void training_done(int passes, bool converged) override {
    ++ends;
    final_passes = passes;
    final_converged = converged;
  }

  std::vector<pass_entry> entries;
  int ends = 0;
  int final_passes = -1;
  bool final_converged = false;

 private:
  bool wants_;
};

// Builds class `model_class` of `records` (N states, M symbols) with its
// reports in `context`'s streams, trains it with an engine in `context`,
// and returns the loop's result; the trained parameters in `parameters`
// when given.
double train_in(const pass_context& context, const std::vector<sequence>& records, int N, int M,
                int model_class, double threshold, std::vector<double>* parameters = nullptr) {
  const model_reports_scope reports(*context.out, *context.err, context.report_level);
  hmm model(N, M, 9373, model_class);
  model.load_string_matrix(records.data(), static_cast<int>(records.size()));
  model.alloc_training_matrices();
  pass_engine engine(model, context);
  training_settings rule;
  rule.threshold = threshold;
  int class_strings = 0;
  for (const sequence& record : records) class_strings += record.class_id == model_class;
  const double result = batch_train(engine, rule, class_strings);
  if (parameters != nullptr) *parameters = fixtures::parameters(model);
  return result;
}

struct training_run {
  std::string out;
  std::string err;
  std::vector<double> parameters;
  double result = 0;
};

class PassContext : public testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 rng(5);
    records = fixtures::random_store(rng, 3, 6, 40, 60);
  }
  void TearDown() override { verbose = 0; }

  // Builds and trains class 1 of `records` in `context` at report level
  // `level`, with the context's streams replaced by fresh ones.
  training_run train(pass_context context, int level, double threshold = kThreshold) {
    std::ostringstream out;
    std::ostringstream err;
    context.out = &out;
    context.err = &err;
    verbose = level;
    training_run run;
    run.result = train_in(context, records, 3, 6, 1, threshold, &run.parameters);
    verbose = 0;
    run.out = out.str();
    run.err = err.str();
    return run;
  }

  std::vector<sequence> records;
};

TEST_F(PassContext, ReportsGoToTheContextsStreamsOnly) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const training_run run = train(pass_context{}, 2);
  const std::string standard_out = testing::internal::GetCapturedStdout();
  const std::string standard_err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(run.out.rfind("Using random model...\n\n\nlog(alpha)\tprob_sum\n", 0), 0u) << run.out;
  EXPECT_NE(run.out.find("----- Finish training model: 1 -----\n\n"), std::string::npos);
  EXPECT_EQ(run.err.rfind("string number=", 0), 0u) << run.err;
  EXPECT_EQ(standard_out, "");
  EXPECT_EQ(standard_err, "");
}

// A context's own report level decides the model's reports, whatever the
// command line's level: a program that trains models for its own ends
// (trelm-select's folds) keeps them quiet without touching the setting.
TEST_F(PassContext, AContextsReportLevelOverridesTheCommandLines) {
  const training_run quiet = train(pass_context{}, 0);
  const training_run loud = train(pass_context{}, 2);
  ASSERT_NE(loud.out, "");
  ASSERT_NE(loud.err, "");
  for (int own : {0, 2}) {
    for (int command_line : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "own " << own << ", command line " << command_line);
      pass_context context;
      context.report_level = own;
      const training_run run = train(context, command_line);
      const training_run& expected = own == 0 ? quiet : loud;
      EXPECT_EQ(run.out, expected.out);
      EXPECT_EQ(run.err, expected.err);
      EXPECT_TRUE(same_bits(run.parameters, expected.parameters));
    }
  }
}

// The history holds the table's figures bit for bit, whether or not the
// table is printed, and its presence changes no parameter; without the
// log-likelihood it gets the same changes.
TEST_F(PassContext, HistoryRecordsEveryPassAsTheTableShowsIt) {
  const training_run plain = train(pass_context{}, 2);
  for (int level : {0, 2}) {
    for (bool wants : {true, false}) {
      SCOPED_TRACE(testing::Message() << "verbose " << level << ", log-likelihood " << wants);
      recorded_history history(wants);
      pass_context context;
      context.history = &history;
      const training_run run = train(context, level);
      EXPECT_TRUE(same_bits(run.parameters, plain.parameters));
      EXPECT_EQ(run.out, level == 2 ? plain.out : "");
      ASSERT_EQ(history.ends, 1);
      EXPECT_TRUE(history.final_converged);
      ASSERT_EQ(history.final_passes, static_cast<int>(history.entries.size()));
      ASSERT_GE(history.final_passes, 2);

      std::ostringstream rows;
      for (std::size_t p = 0; p < history.entries.size(); ++p) {
        const pass_entry& entry = history.entries[p];
        EXPECT_EQ(entry.pass, static_cast<int>(p) + 1);
        const bool last = p + 1 == history.entries.size();
        EXPECT_EQ(entry.change <= kThreshold, last) << "pass " << entry.pass;
        if (wants || level == 2) {
          rows << entry.log_likelihood << "\t" << entry.change << "\n";
        } else {
          EXPECT_TRUE(std::isnan(entry.log_likelihood));
        }
      }
      if (wants || level == 2) {
        EXPECT_NE(plain.out.find(rows.str()), std::string::npos) << rows.str();
        EXPECT_TRUE(same_bits(history.entries.back().log_likelihood, plain.result));
      }
    }
  }
}

TEST_F(PassContext, HistoryOfTrainingThatDoesNotConverge) {
  struct no_convergence_case {
    const char* name;
    int model_class;
    double threshold;
    int passes;
  };
  // No string: no pass. A threshold of 1e30: no pass either. A threshold
  // of 0 is never met while a symbol is absent: the pass cap.
  const no_convergence_case cases[] = {
      {"no string", 2, kThreshold, 0},
      {"threshold 1e30", 1, 1e30, 0},
  };
  for (const no_convergence_case& c : cases) {
    SCOPED_TRACE(c.name);
    recorded_history history;
    pass_context context;
    context.history = &history;
    std::ostringstream err;
    context.err = &err;
    train_in(context, records, 3, 6, c.model_class, c.threshold);
    EXPECT_EQ(history.ends, 1);
    EXPECT_EQ(history.final_passes, c.passes);
    EXPECT_FALSE(history.final_converged);
    EXPECT_TRUE(history.entries.empty());
  }
  const std::vector<sequence> absent_symbol = {fixtures::make_record(1, {0, 1, 0})};
  recorded_history history(false);
  pass_context context;
  context.history = &history;
  std::ostringstream err;
  context.err = &err;
  train_in(context, absent_symbol, 2, 3, 1, 0.0);
  EXPECT_EQ(history.final_passes, kDefaultMaxPasses);
  EXPECT_EQ(history.entries.size(), static_cast<std::size_t>(kDefaultMaxPasses));
  EXPECT_FALSE(history.final_converged);
  EXPECT_EQ(err.str(), "Warning: model 1 stopped after 10000 passes without converging\n");
}

// The pool of the context shares the passes, giving the same model; a set
// cancel flag abandons the training with status 0.
TEST_F(PassContext, PoolAndCancelFlag) {
  const training_run serial = train(pass_context{}, 0);
  work_pool pool(3);
  pass_context context;
  context.pool = &pool;
  const training_run threaded = train(context, 0);
  EXPECT_TRUE(same_bits(threaded.parameters, serial.parameters));

  const std::atomic<bool> cancel{true};
  context.cancel = &cancel;
  int status = -1;
  try {
    train_in(context, records, 3, 6, 1, kThreshold);
  } catch (const fatal_stop& stop) {
    status = stop.status;
  }
  EXPECT_EQ(status, 0);
}

}  // namespace
