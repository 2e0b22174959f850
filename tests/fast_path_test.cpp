// The pass engine's one-scan accumulation and its per-pass score give the
// same doubles as the model's per-count operations, so training is bit for
// bit the same whichever path runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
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
using fixtures::parameters;
using fixtures::random_store;
using fixtures::scramble;

// The six totals followed by the six saved copies.
std::vector<double> accumulators(const hmm& model) {
  // The result holds 8 * N + 4 * N * M doubles in a fixed order, so two models of equal size can
  // be compared index by index. With N = 2 and M = 7 that is 16 + 56 = 72.
  const std::size_t N = static_cast<std::size_t>(model.state_num);
  const std::size_t NM = N * static_cast<std::size_t>(model.symbol_num);
  std::vector<double> all;
  for (const double* v : {model.a_numer_sum_recur, model.a_numer_sum_next, model.a_denom_sum_recur,
                          model.a_denom_sum_next}) {
    all.insert(all.end(), v, v + N);
  }
  for (const row_matrix<double>* m : {&model.b_number_sum_recur, &model.b_number_sum_next}) {
    // Each matrix is read as one run of N * M doubles, which relies on its rows lying next to each
    // other without padding.
    all.insert(all.end(), m->data(), m->data() + NM);
  }
  for (const double* v : {model.a_numer_save_recur, model.a_numer_save_next,
                          model.a_denom_save_recur, model.a_denom_save_next}) {
    all.insert(all.end(), v, v + N);
  }
  for (const row_matrix<double>* m : {&model.b_number_save_recur, &model.b_number_save_next}) {
    all.insert(all.end(), m->data(), m->data() + NM);
  }
  return all;
}

// Two models alike: one trained by the engine, one by its own operations.
struct model_pair {
  // Members are built in this order and destroyed in reverse. The records therefore exist before
  // the models that load them and outlive them, and the engine goes before the model it was built
  // on.
  std::vector<sequence> records;
  hmm fast;
  hmm literal;
  std::unique_ptr<pass_engine> engine;
  model_pair(int N, int M, int seed, const std::vector<sequence>& store,
             const pass_context& context = {})
      : records(store), fast(N, M, seed, 1), literal(N, M, seed, 1) {
    // The same seed goes into both constructors and both scrambles, so the two models start from
    // equal parameters and any later difference comes from the way of counting.
    for (hmm* m : {&fast, &literal}) {
      scramble(*m, static_cast<unsigned>(seed));
      m->load_string_matrix(records.data(), static_cast<int>(records.size()));
      m->alloc_training_matrices();
    }
    // Built last, once the model has its strings and training matrices. The pointer allows this
    // late construction in the constructor body.
    engine = std::make_unique<pass_engine>(fast, context);
  }
};

// Covers 30 size pairs, with model seeds 501 to 530. Each is driven through both paths in lockstep
// and compared after the counting step and again after the re-estimation step.
TEST(FastPath, AccumulationAndReestimationAreBitIdentical) {
  std::mt19937 rng(2024);
  int configuration = 0;
  for (int N : {1, 2, 3, 5, 8, 12}) {
    for (int M : {1, 2, 7, 64, 300}) {
      ++configuration;
      SCOPED_TRACE("N " + std::to_string(N) + " M " + std::to_string(M));
      std::uniform_int_distribution<int> count(1, 4);
      model_pair pair(N, M, 500 + configuration, random_store(rng, N, M, count(rng), 400));
      // The second and third passes start from re-estimated parameters and used accumulators, so
      // they also show values left over from an earlier pass.
      for (int pass = 0; pass < 3; ++pass) {
        SCOPED_TRACE("pass " + std::to_string(pass));
        const double fast_total = pair.engine->count_pass();
        const double literal_total = pair.literal.set_cumulative_ab_counts();
        EXPECT_TRUE(same_bits(fast_total, literal_total)) << fast_total << " " << literal_total;
        // Checked before reestimate(), so that a mismatch points to the counting. It is fatal
        // because parameters derived from different counts would only repeat the same failure.
        ASSERT_TRUE(same_bits(accumulators(pair.fast), accumulators(pair.literal)));
        const double fast_change = pair.fast.reestimate();
        const double literal_change = pair.literal.reestimate();
        EXPECT_TRUE(same_bits(fast_change, literal_change));
        ASSERT_TRUE(same_bits(parameters(pair.fast), parameters(pair.literal)));
      }
    }
  }
}

// The one-scan path must pick up values changed between passes, and must
// not carry anything over from the previous string or pass.
TEST(FastPath, FollowsModelChangesBetweenPasses) {
  std::mt19937 rng(77);
  model_pair pair(4, 9, 31, random_store(rng, 4, 9, 3, 120));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The same edits go to both models. Round r sets state r's output for symbol r to 0.5 + r, so
    // 0.5, 1.5 and 2.5. These need not be probabilities, since only equality of the two paths is
    // tested. No reestimate() runs here, so the edits are the only parameter changes between
    // passes.
    for (hmm* m : {&pair.fast, &pair.literal}) {
      m->states[round]->set_recur_out(round, 0.5 + round);
      m->states[3]->recur_trans = 1e-12;
    }
    EXPECT_TRUE(same_bits(pair.engine->count_pass(), pair.literal.set_cumulative_ab_counts()));
    EXPECT_TRUE(same_bits(accumulators(pair.fast), accumulators(pair.literal)));
  }
}

// Default stream formatting keeps six significant digits: a total of -123.456789 and a change of
// 0.0123456789 give "-123.457", a tab and "0.0123457". Equal tables thus prove little about the
// last bits, which the same_bits checks cover.
std::string row(double total, double change) {
  std::ostringstream text;
  text << total << "\t" << change << "\n";
  return text.str();
}

// The per-pass score of the table, against the sum of the literal scores.
TEST(FastPath, TableScoreEqualsTheLiteralScore) {
  struct configuration {
    int N;
    int M;
    int longest;
  };
  std::mt19937 rng(99);
  int seed = 40;
  for (const configuration& c : {configuration{1, 3, 60}, configuration{3, 7, 150},
                                 configuration{5, 64, 200}, configuration{8, 2, 90}}) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " M " + std::to_string(c.M));
    model_pair pair(c.N, c.M, ++seed, random_store(rng, c.N, c.M, 3, c.longest));
    // This is 0.01 in single precision, widened to double.
    const double threshold = 0.009999999776482582;
    std::string expected = "\nlog(alpha)\tprob_sum\n----------\t--------\n";
    // Starting far above the threshold makes the loop run at least one pass.
    double change = 1e30;
    double total = 0;
    while (change > threshold) {
      // The order fixes what a row means: the change made by this pass, next to the score of the
      // model after that change. Scoring before reestimate() would shift every total by one row.
      pair.literal.set_cumulative_ab_counts();
      change = pair.literal.reestimate();
      total = 0;
      for (int s = 0; s < pair.literal.string_num; ++s) {
        total += pair.literal.test(pair.literal.strings[static_cast<std::size_t>(s)],
                                   pair.literal.string_len[s]);
      }
      expected += row(total, change);
    }
    expected += "----- Finish training model: 1 -----\n\n";
    std::ostringstream out;
    pass_context context;
    context.out = &out;
    context.report_level = 2;
    // A fresh pair with the same seed and records starts where the first one did, which is needed
    // because pair.literal is already trained. pair.fast is still untouched and serves the model's
    // own loop below.
    model_pair engine_pair(c.N, c.M, seed, pair.records, context);
    training_settings rule;
    rule.threshold = threshold;
    const double result = batch_train(*engine_pair.engine, rule, 1);
    EXPECT_EQ(out.str(), expected);
    // The model's own loop on the reference passes prints the same table.
    verbose = 2;
    // The model's loop takes no stream and prints to standard output, so its table has to be
    // captured there.
    testing::internal::CaptureStdout();
    const double reference = pair.fast.batch_train(threshold);
    const std::string reference_out = testing::internal::GetCapturedStdout();
    // The report level is a global, so it is put back before the next configuration runs.
    verbose = 0;
    EXPECT_EQ(reference_out, expected);
    EXPECT_TRUE(same_bits(reference, total));
    EXPECT_TRUE(same_bits(parameters(engine_pair.fast), parameters(pair.literal)));
    EXPECT_TRUE(same_bits(result, total)) << result << " " << total;
    EXPECT_TRUE(same_bits(parameters(pair.fast), parameters(pair.literal)));
  }
}

// A sequence file of three classes, with strings too short to be stored and
// symbols spread over the whole alphabet.
std::string sequence_file(std::mt19937& rng, int N, int M) {
  // Lengths run from 1 to 3 * N + 40, so 1 to 55 for N = 5, which lets strings of at most N
  // symbols occur. Length, label and symbols come from one generator, so reordering the draws
  // changes the file.
  std::uniform_int_distribution<int> symbol(0, M - 1);
  std::uniform_int_distribution<int> length(1, 3 * N + 40);
  std::uniform_int_distribution<int> label(1, 3);
  std::string text;
  for (int r = 0; r < 14; ++r) {
    const int L = length(rng);
    text += std::to_string(L);
    text += ' ';
    text += std::to_string(label(rng));
    for (int t = 0; t < L; ++t) {
      text += ' ';
      text += std::to_string(symbol(rng));
    }
    text += '\n';
  }
  return text;
}

// A whole run of the program gives the model file that a training loop of
// the literal operations writes.
TEST(FastPath, ProgramRunMatchesALiteralTrainingLoop) {
  struct configuration {
    int N;
    int M;
    std::vector<std::string> options;
    int seed;
    float threshold;
  };
  // Seed and threshold must repeat what the options say, or what the program defaults to where an
  // option is absent. The threshold is a float because 0.001f widened to double is not 0.001.
  const std::vector<configuration> configurations = {
      {1, 4, {"-s", "1", "-n", "4"}, 9373, 0.01f},
      {2, 2, {"-s", "2", "-n", "2"}, 9373, 0.01f},
      {3, 8, {"-s", "3", "-n", "8", "-e", "0.001"}, 9373, 0.001f},
      {5, 64, {"-s", "5", "-n", "64", "-S", "77"}, 77, 0.01f},
  };
  std::mt19937 rng(5);
  for (const configuration& c : configurations) {
    SCOPED_TRACE("N " + std::to_string(c.N) + " M " + std::to_string(c.M));
    temp_dir dir;
    const std::string sequences = dir.file("train.seq");
    write_file(sequences, sequence_file(rng, c.N, c.M));
    std::vector<std::string> args = c.options;
    args.push_back(sequences);
    args.push_back(dir.file("models.txt"));
    const run_result run = run_trelm_process(args);
    ASSERT_EQ(run.status, 0) << run.err;

    sequence* records = nullptr;
    int max_class = -1;
    const int count = load_str(sequences.c_str(), &records, &max_class);
    const std::string literal_path = dir.file("literal.txt");
    std::FILE* out = std::fopen(literal_path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    const double threshold = static_cast<double>(c.threshold);
    int trained = 0;
    // Every label up to the largest gets a record, even one without strings: it runs no pass and
    // its initial model is dumped.
    for (int i = 1; i <= max_class; ++i) {
      hmm model(c.N, c.M, c.seed, i);
      model.load_string_matrix(records, count);
      model.alloc_training_matrices();
      trained += model.string_num > 0;
      double change = 1e30;
      for (int pass = 0; model.string_num > 0 && change > threshold && pass < kDefaultMaxPasses;
           ++pass) {
        model.set_cumulative_ab_counts();
        change = model.reestimate();
      }
      model.dump_model(out);
    }
    // Closing flushes the buffered records, which must happen before the file is read back below.
    std::fclose(out);
    std::free(records);
    // Guards against an empty comparison, where both files would hold little more than initial
    // models.
    EXPECT_GE(trained, 2);
    EXPECT_EQ(read_file(dir.file("models.txt")), read_file(literal_path));
  }
}

}  // namespace
