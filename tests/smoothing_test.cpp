// The prior of re-estimation (--pseudo-count, --trans-pseudo-count,
// --floor): the MAP estimate against one computed another way, the same
// bytes on every thread count, the refusals, and no change without it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hmm.h"
#include "model_fixtures.h"
#include "mpi_runner.h"
#include "pass_engine.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

using fixtures::make_record;
using fixtures::random_string;

// Expected counts of a store in long double, by walking every path of
// every string from state 0 to the last state and weighing its arcs and
// symbols by the path's probability: no forward or backward variables.
struct path_counts {
  int N, M;
  std::vector<long double> recur, next;          // [i]: arcs taken
  std::vector<long double> out_recur, out_next;  // [i * M + k]: symbols emitted on them
};

path_counts enumerate_counts(hmm& model, const std::vector<std::vector<std::int16_t>>& strings) {
  const int N = model.state_num;
  const int M = model.symbol_num;
  path_counts c{N, M, {}, {}, {}, {}};
  c.recur.assign(static_cast<std::size_t>(N), 0);
  c.next = c.recur;
  c.out_recur.assign(static_cast<std::size_t>(N * M), 0);
  c.out_next = c.out_recur;
  for (const std::vector<std::int16_t>& x : strings) {
    const std::size_t T = x.size();
    std::vector<int> at(T), moved(T);
    std::vector<long double> p_path;
    std::vector<std::vector<int>> states_of, moves_of;
    std::function<void(std::size_t, int, long double)> walk = [&](std::size_t t, int i,
                                                                  long double p) {
      if (t == T) {
        if (i != N - 1) return;
        p_path.push_back(p);
        states_of.push_back(at);
        moves_of.push_back(moved);
        return;
      }
      const state& s = *model.states[i];
      at[t] = i;
      moved[t] = 0;
      walk(t + 1, i, p * s.recur_trans * s.recur_out[x[t]]);
      if (i < N - 1) {
        moved[t] = 1;
        walk(t + 1, i + 1, p * s.next_trans * s.next_out[x[t]]);
      }
    };
    walk(0, 0, 1.0L);
    long double total = 0;
    for (long double p : p_path) total += p;
    for (std::size_t q = 0; q < p_path.size(); ++q) {
      const long double w = p_path[q] / total;
      for (std::size_t t = 0; t < T; ++t) {
        const std::size_t i = static_cast<std::size_t>(states_of[q][t]);
        const std::size_t k = i * static_cast<std::size_t>(M) + static_cast<std::size_t>(x[t]);
        (moves_of[q][t] ? c.next : c.recur)[i] += w;
        (moves_of[q][t] ? c.out_next : c.out_recur)[k] += w;
      }
    }
  }
  return c;
}

struct prior_case {
  double C, D, F;
};

// The MAP estimate of every trained parameter, in the order of
// fixtures::parameters, from the enumerated counts; the last state's
// forward arc keeps `model`'s values.
std::vector<long double> map_estimate(const path_counts& c, const prior_case& prior,
                                      const hmm& model) {
  std::vector<long double> want;
  const int N = c.N, M = c.M;
  // Every stored value is at least the accessors' 1e-6; an output one at
  // least F as well.
  auto floored = [](long double v, double floor) {
    const long double least = floor > state::kFloor ? floor : state::kFloor;
    return v < least ? least : v;
  };
  auto out = [&](long double count, long double total) {
    return floored((count + prior.C) / (total + M * static_cast<long double>(prior.C)), prior.F);
  };
  for (int i = 0; i < N; ++i) {
    const std::size_t is = static_cast<std::size_t>(i);
    const bool last = i == N - 1;
    const long double d = last ? 0 : prior.D;
    const long double stay = c.recur[is], go = c.next[is];
    want.push_back(floored((stay + d) / (stay + go + 2 * d), 0));
    for (int k = 0; k < M; ++k) want.push_back(out(c.out_recur[is * M + k], stay));
    if (last) {
      const state& s = *model.states[i];
      want.push_back(s.next_trans);
      for (int k = 0; k < M; ++k) want.push_back(s.next_out[k]);
    } else {
      want.push_back(floored((go + d) / (stay + go + 2 * d), 0));
      for (int k = 0; k < M; ++k) want.push_back(out(c.out_next[is * M + k], go));
    }
  }
  return want;
}

TEST(Smoothing, ReestimationIsTheMapEstimateOfTheEnumeratedCounts) {
  constexpr int N = 3;
  constexpr int M = 4;
  std::mt19937 rng(5);
  std::vector<sequence> records;
  std::vector<std::vector<std::int16_t>> strings;
  // Symbol 3 is never used: its counts are 0, where the prior and the
  // floor show most.
  for (int length : {4, 7, 5, 9}) {
    strings.push_back(random_string(rng, length, 3));
    records.push_back(make_record(1, strings.back()));
  }
  for (const prior_case& prior :
       {prior_case{0.5, 0, 0}, prior_case{0, 2, 0}, prior_case{1, 0.25, 0.1}, prior_case{0, 0, 0.2},
        prior_case{3, 1, 0.25}}) {
    SCOPED_TRACE("C " + std::to_string(prior.C) + " D " + std::to_string(prior.D) + " F " +
                 std::to_string(prior.F));
    for (bool engine : {false, true}) {
      hmm model(N, M, 4711, 1);
      model.load_string_matrix(records.data(), static_cast<int>(records.size()));
      model.alloc_training_matrices();
      const path_counts counts = enumerate_counts(model, strings);
      const std::vector<long double> want = map_estimate(counts, prior, model);
      if (engine) {
        pass_engine(model, pass_context{}).count_pass();
      } else {
        model.set_cumulative_ab_counts();
      }
      model.reestimate(smoothing{prior.C, prior.D, prior.F});
      const std::vector<double> got = fixtures::parameters(model);
      ASSERT_EQ(got.size(), want.size());
      for (std::size_t v = 0; v < got.size(); ++v) {
        EXPECT_NEAR(got[v], static_cast<double>(want[v]), 1e-13 * (1 + std::fabs(got[v]))) << v;
      }
    }
  }
}

// The default prior divides the bare totals: the doubles of reestimate(),
// and so today's models.
TEST(Smoothing, NoPriorGivesTheBareRatiosBitForBit) {
  std::mt19937 rng(9);
  std::vector<sequence> records = fixtures::random_store(rng, 4, 40, 12, 60);
  hmm plain(4, 40, 77, 1), priored(4, 40, 77, 1);
  for (hmm* m : {&plain, &priored}) {
    m->load_string_matrix(records.data(), static_cast<int>(records.size()));
    m->alloc_training_matrices();
  }
  for (int pass = 0; pass < 3; ++pass) {
    plain.set_cumulative_ab_counts();
    priored.set_cumulative_ab_counts();
    EXPECT_TRUE(fixtures::same_bits(plain.reestimate(), priored.reestimate(smoothing{})));
    EXPECT_TRUE(fixtures::same_bits(fixtures::parameters(plain), fixtures::parameters(priored)));
  }
}

// One state: every step is a self-loop, so a pass's counts are the symbols'
// frequencies and its estimate (n_k + C) / (T + M C) is known in closed form.
TEST(SmoothingRuns, OneStateModelIsTheSmoothedFrequencies) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  // 12 symbols over M = 5: counts 6, 3, 2, 1 and 0.
  write_file(sequence, "7 1 0 0 1 0 2 0 3\n5 1 0 1 2 0 1\n");
  const double counts[5] = {6, 3, 2, 1, 0};
  for (const double C : {0.5, 2.0}) {
    const std::string model_path = dir.file("m.txt");
    const run_result run =
        run_trelm_process({"-s", "1", "-n", "5", "--max-passes", "1", "--pseudo-count",
                           std::to_string(C), sequence, model_path});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<double> v = fixtures::record_values(read_file(model_path));
    ASSERT_EQ(v.size(), 12u);
    EXPECT_DOUBLE_EQ(v[0], 1.0);
    for (int k = 0; k < 5; ++k) {
      EXPECT_NEAR(v[1 + k], (counts[k] + C) / (12 + 5 * C), 1e-13) << "symbol " << k;
    }
  }
}

TEST(SmoothingRuns, FloorRaisesEveryTrainedOutputProbability) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, format_sequence_file(sample_corpus(corpora::small_corpus(2, 6, 32, 3))));
  const std::string model_path = dir.file("m.txt");
  const run_result run =
      run_trelm_process({"-s", "3", "-n", "32", "--floor", "0.002", sequence, model_path});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_file(model_path);
  std::istringstream lines(text);
  int value_line = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.rfind("Model_ID", 0) == 0) continue;
    ++value_line;
    // The last state's forward line (the sixth) is never trained.
    if (value_line % 6 == 0) continue;
    std::istringstream words(line);
    double trans = 0;
    words >> trans;
    for (double v; words >> v;) EXPECT_GE(v, 0.002) << line;
  }
  EXPECT_EQ(value_line, 12);
}

// The prior is added after the ordered totals: every thread count gives the
// same bytes, and --pseudo-count 0 those of no prior at all.
TEST(SmoothingRuns, SameBytesOnEveryThreadCountAndNoneForZero) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, format_sequence_file(sample_corpus(corpora::small_corpus(3, 90, 64, 7))));
  const std::vector<std::string> options = {
      "-s", "4",       "-n",    "64", "--pseudo-count", "0.3", "--trans-pseudo-count",
      "1",  "--floor", "0.0005"};
  std::string first;
  for (const char* threads : {"1", "3", "8"}) {
    std::vector<std::string> args = options;
    args.push_back(sequence);
    args.push_back(dir.file(std::string("m") + threads));
    const run_result run = run_trelm_process(args, "", {{"TRELM_THREADS", threads}});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string model = read_file(args.back());
    if (first.empty()) first = model;
    EXPECT_EQ(model, first) << threads << " threads";
  }
  const run_result plain = run_trelm_process({"-s", "4", "-n", "64", sequence, dir.file("p")});
  const run_result zero =
      run_trelm_process({"-s", "4", "-n", "64", "--pseudo-count", "0", sequence, dir.file("z")});
  ASSERT_EQ(plain.status, 0);
  ASSERT_EQ(zero.status, 0);
  EXPECT_EQ(read_file(dir.file("z")), read_file(dir.file("p")));
  EXPECT_NE(read_file(dir.file("p")), first);
}

// A class shared by the ranks' relayed passes and classes on ranks of
// their own: trelm's bytes for every rank count.
TEST(SmoothingRuns, TrelmMpiGivesTrelmsBytesOnEveryRankCount) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, format_sequence_file(sample_corpus(corpora::small_corpus(3, 40, 32, 4))));
  const std::vector<std::string> options = {
      "-s",  "3",       "-n",   "32", "--pseudo-count", "0.2", "--trans-pseudo-count",
      "0.5", "--floor", "0.001"};
  std::vector<std::string> args = options;
  args.push_back(sequence);
  args.push_back(dir.file("trelm.txt"));
  ASSERT_EQ(run_trelm_process(args).status, 0);
  const std::string expected = read_file(dir.file("trelm.txt"));
  for (int ranks : {1, 2, 4}) {
    args.back() = dir.file("mpi" + std::to_string(ranks));
    const run_result run = run_trelm_mpi_process(ranks, "2", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(args.back()), expected) << ranks << " ranks";
  }
}

// trelm-select tries every pseudo-count of its list with every candidate,
// names it in the table and the choice, and trains the chosen one as trelm
// does with it.
TEST(SmoothingRuns, SelectTriesEveryPseudoCountAndTrainsTheChosenAsTrelm) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, format_sequence_file(sample_corpus(corpora::small_corpus(3, 8, 64, 11))));
  const run_result run = run_program(
      TRELM_SELECT_BINARY, {"-s", "2,3", "-n", "64", "-k", "2", "--pseudo-count", "2,0", "--floor",
                            "0.001", "-o", dir.file("chosen.txt"), sequence});
  ASSERT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.out);
  std::vector<std::string> pseudo;
  std::string chosen_line;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("chosen:", 0) == 0) chosen_line = line;
    std::istringstream words(line);
    int states = 0, ensemble = 0;
    std::string value;
    if (words >> states >> ensemble >> value) pseudo.push_back(value);
  }
  EXPECT_EQ(pseudo, (std::vector<std::string>{"0", "2", "0", "2"})) << run.out;
  const std::size_t at = chosen_line.find("pseudo-count ");
  ASSERT_NE(at, std::string::npos) << run.out;
  const std::string count = chosen_line.substr(at + 13, chosen_line.find(',', at) - at - 13);
  const std::string states = chosen_line.substr(8, chosen_line.find(' ', 8) - 8);
  const run_result trelm = run_trelm_process({"-s", states, "-n", "64", "--pseudo-count", count,
                                              "--floor", "0.001", sequence, dir.file("t.txt")});
  ASSERT_EQ(trelm.status, 0);
  EXPECT_EQ(read_file(dir.file("chosen.txt")), read_file(dir.file("t.txt")));
  const run_result bad =
      run_program(TRELM_SELECT_BINARY, {"--pseudo-count", "1,1", "-n", "64", sequence});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("bad list of pseudo-counts for --pseudo-count: \"1,1\"\n", 0), 0u);
}

TEST(SmoothingRuns, RefusesValuesThatCannotBeUsed) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, "3 1 0 1 2\n");
  struct refusal {
    std::vector<std::string> options;
    std::string message;
  };
  for (const refusal& r : std::vector<refusal>{
           {{"--pseudo-count", "-1"}, "bad pseudo-count for --pseudo-count: \"-1\"\n"},
           {{"--pseudo-count", "1x"}, "bad pseudo-count for --pseudo-count: \"1x\"\n"},
           {{"--pseudo-count", "nan"}, "bad pseudo-count for --pseudo-count: \"nan\"\n"},
           {{"--trans-pseudo-count", "inf"},
            "bad pseudo-count for --trans-pseudo-count: \"inf\"\n"},
           {{"--floor", "0"}, "bad floor for --floor: \"0\"\n"},
           {{"--floor", "-0.01"}, "bad floor for --floor: \"-0.01\"\n"},
           {{"--floor", "0.04", "-n", "32"}, "floor 0.04 is above 1/M = 0.03125 for -n 32\n"},
           {{"-n", "4", "--floor", "0.3"}, "floor 0.3 is above 1/M = 0.25 for -n 4\n"},
       }) {
    std::vector<std::string> args = r.options;
    args.push_back(sequence);
    args.push_back(dir.file("m.txt"));
    const run_result run = run_trelm_process(args);
    EXPECT_EQ(run.status, 1) << r.message;
    EXPECT_EQ(run.err.rfind(r.message, 0), 0u) << run.err;
    EXPECT_NE(run.err.find("Usage: trelm"), std::string::npos);
  }
  // 1/M itself is a floor.
  const run_result edge =
      run_trelm_process({"-n", "4", "--floor", "0.25", sequence, dir.file("m.txt")});
  EXPECT_EQ(edge.status, 0) << edge.err;
}

}  // namespace
