// Strings drawn from a trained model file (trelm-gen --from): the walk and
// its end, the records' labels, the refusals, and models trained on many
// drawn strings recovering the models drawn from.
#include "model_sampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "model_fixtures.h"
#include "process_runner.h"
#include "state.h"

namespace {

// One state of `M` symbols with the given transitions and outputs.
struct one_state {
  // Only pointers to this member are handed to the sampler, so the struct must stay alive until
  // the last use of those pointers.
  state s;
  // The symbol count is the size of `out`, and both arcs get the same outputs, so the arc taken
  // has no effect on which symbol is drawn. The values need not sum to 1.
  one_state(double recur, double next, const std::vector<double>& out)
      : s(static_cast<int>(out.size())) {
    s.recur_trans = recur;
    s.next_trans = next;
    for (std::size_t k = 0; k < out.size(); ++k) s.recur_out[k] = s.next_out[k] = out[k];
  }
  // The two output arrays are released by hand here, once for each constructed object.
  ~one_state() {
    release_array(s.recur_out);
    release_array(s.next_out);
  }
};

TEST(ModelSampler, ARecordIsDrawnFromNormalisedDistributions) {
  one_state a(0.6, 0.6, {0.5, 1.5, 2.0});
  const state* states[] = {&a.s};
  const drawn_record r = drawn_record_of(42, states, 1, 3);
  EXPECT_EQ(r.label, 42);
  EXPECT_DOUBLE_EQ(r.model.recur_trans[0], 0.5);
  EXPECT_DOUBLE_EQ(r.model.next_trans[0], 0.5);
  EXPECT_DOUBLE_EQ(r.model.recur_out[0][0], 0.125);
  EXPECT_DOUBLE_EQ(r.model.next_out[0][2], 0.5);
}

// A walk to its end leaves the last state by its forward arc: with one
// state of self-loop 3/4 a string's length is geometric, of mean 4, and
// every string of two states has at least two symbols.
TEST(ModelSampler, AWalkToItsEndStopsOnTheLastForwardArcOrAt400) {
  one_state a(0.75, 0.25, {1, 1});
  const state* one[] = {&a.s};
  record_draw draw;
  // Equal bounds fix the number of strings, which the division by 4000 below relies on.
  draw.min_strings = draw.max_strings = 4000;
  draw.to_end = true;
  const std::vector<sampled_string> strings = sample_records({drawn_record_of(1, one, 1, 2)}, draw);
  // The tolerance of 0.25 is about 4.5 standard errors, wide enough for chance yet narrow enough
  // to notice a walk that miscounts by one symbol.
  double total = 0;
  for (const sampled_string& s : strings) total += static_cast<double>(s.symbols.size());
  // The mean of 4000 geometric lengths: 4 with a standard error of 0.055.
  EXPECT_NEAR(total / 4000, 4.0, 0.25);
  // Next to 1.0 a weight of 1e-300 vanishes in a double sum, so the self-loop keeps probability 1
  // and only the cap of 400 symbols ends the string.
  one_state never(1.0, 1e-300, {1, 1});
  const state* stuck[] = {&never.s};
  draw.min_strings = draw.max_strings = 3;
  for (const sampled_string& s : sample_records({drawn_record_of(1, stuck, 1, 2)}, draw)) {
    EXPECT_EQ(s.symbols.size(), 400u);
  }
  // Each state is left by an arc that emits a symbol, so even a walk without any self-loop yields
  // two. `to_end` is still set from the first draw.
  one_state first(0.5, 0.5, {1, 1}), last(0.5, 0.5, {1, 1});
  const state* two[] = {&first.s, &last.s};
  draw.min_strings = draw.max_strings = 500;
  for (const sampled_string& s : sample_records({drawn_record_of(7, two, 2, 2)}, draw)) {
    EXPECT_GE(s.symbols.size(), 2u);
    EXPECT_EQ(s.class_id, 7);
  }
}

// One record of two identical states, each a self-loop line and a forward line: the arc's
// probability, then its three outputs. With `recur` 0.7 the lines start with 0.70000000000000 and
// 0.30000000000000.
std::string model_text(int id, double recur) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(14);
  text << "Model_ID: " << id << " States: 2 Symbols: 3\n";
  for (int i = 0; i < 2; ++i) {
    text << recur << " 0.2 0.3 0.5 \n" << 1 - recur << " 0.6 0.2 0.2 \n\n";
  }
  return text.str();
}

TEST(ModelSamplerRuns, DrawsFromEveryRecordLabelledByItsModelIdTheSameBytesEveryTime) {
  temp_dir dir;
  const std::string models = dir.file("models.txt");
  // Two records share the id 3, so their strings must both carry that label, and 42 shows that a
  // label is the record's id and not its position.
  write_file(models, model_text(3, 0.7) + model_text(42, 0.4) + model_text(3, 0.9));
  const std::vector<std::string> args = {"--from", models, "-k", "5",  "-K",
                                         "9",      "-l",   "4",  "-L", "12"};
  std::vector<std::string> a = args, b = args, c = args;
  // The runs for a and b differ only in the output path, so equal bytes mean the draw depends on
  // the other arguments alone; c adds -d 1 to get a different draw.
  a.push_back(dir.file("a.seq"));
  b.push_back(dir.file("b.seq"));
  c.insert(c.end(), {"-d", "1", dir.file("c.seq")});
  for (const auto* run : {&a, &b, &c}) ASSERT_EQ(run_program(TRELM_GEN_BINARY, *run).status, 0);
  const std::string text = read_file(dir.file("a.seq"));
  EXPECT_EQ(text, read_file(dir.file("b.seq")));
  EXPECT_NE(text, read_file(dir.file("c.seq")));
  std::istringstream lines(text);
  int of3 = 0, of42 = 0;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    int length = 0, label = 0;
    words >> length >> label;
    EXPECT_TRUE(label == 3 || label == 42) << line;
    (label == 3 ? of3 : of42) += 1;
    EXPECT_GE(length, 4);
    EXPECT_LE(length, 12);
    int symbols = 0;
    // Reads to the end of the line instead of stopping at `length`, so surplus symbols are counted
    // too and fail the comparison below.
    for (int s; words >> s; ++symbols) EXPECT_TRUE(s >= 0 && s < 3);
    EXPECT_EQ(symbols, length);
  }
  // Two records of class 3, one of class 42, each 5..9 strings.
  EXPECT_GE(of3, 10);
  EXPECT_LE(of3, 18);
  EXPECT_GE(of42, 5);
  EXPECT_LE(of42, 9);
}

TEST(ModelSamplerRuns, RefusesWhatDoesNotGoWithFrom) {
  temp_dir dir;
  const std::string models = dir.file("models.txt");
  write_file(models, model_text(1, 0.5));
  // The last argument of each case is a bare file name, turned into a path in the temporary
  // directory before the run.
  struct refusal {
    std::vector<std::string> args;
    std::string first_line;
    int status;
  };
  for (const refusal& r : std::vector<refusal>{
           {{"--from", models, "-c", "3", "out"}, "trelm-gen: -c does not go with --from", 1},
           {{"--from", models, "-n", "8", "out"}, "trelm-gen: -n does not go with --from", 1},
           {{"--to-end", "out"}, "trelm-gen: --to-end draws from the records of --from", 1},
           {{"--from", models, "--to-end", "-L", "9", "out"},
            "trelm-gen: --to-end does not go with -l or -L",
            1},
           {{"--from", models, "-L", "401", "out"},
            "trelm-gen: a string may hold at most 400 symbols",
            1},
           {{"--from", dir.file("none"), "out"}, cat({"open ", dir.file("none"), " failed!"}), 255},
       }) {
    SCOPED_TRACE(r.first_line);
    std::vector<std::string> args = r.args;
    args.back() = dir.file(args.back());
    // The output file exists beforehand, so a run that opened it for writing before refusing would
    // lose this text.
    write_file(args.back(), "kept\n");
    const run_result run = run_program(TRELM_GEN_BINARY, args);
    EXPECT_EQ(run.status, r.status);
    // Only the first line is compared, since more text may follow it; without a newline, `find`
    // gives npos and the whole text is taken.
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), r.first_line) << run.err;
    EXPECT_EQ(read_file(args.back()), "kept\n");
  }
}

// The number after the first parenthesis of the scorer's report, or -1 without one, which fails
// the lower bound of 50 in the test below.
double accuracy(const std::string& models, const std::string& test) {
  const run_result run = run_program(TRELM_SCORE_BINARY, {models, test});
  const std::size_t open = run.out.find('(');
  return open == std::string::npos ? -1 : std::stod(run.out.substr(open + 1));
}

// Models trained from scratch on 2000 strings per class drawn from a model
// file recover it: every trained probability within 0.15, on average within
// 0.015, and a fresh draw is recognised within 1.5 points of the models it
// was drawn from (five confusable classes of short strings over 8 symbols).
TEST(ModelSamplerRuns, ModelsTrainedOnDrawnStringsRecoverTheModelsDrawnFrom) {
  temp_dir dir;
  const std::string seed_set = dir.file("seed.seq"), source = dir.file("source.txt");
  // The seed set only serves to train the source models; the strings compared later are all drawn
  // from those models.
  ASSERT_EQ(run_program(TRELM_GEN_BINARY, {"-c", "5", "-k", "40", "-K", "40", "-l", "6", "-L", "14",
                                           "-s", "3", "-n", "8", "-S", "11", seed_set})
                .status,
            0);
  ASSERT_EQ(run_trelm_process({"-s", "3", "-n", "8", seed_set, source}).status, 0);
  // The two sets use different -d values, so the recovered models are scored on a draw other than
  // the one they were trained on.
  const std::string many = dir.file("many.seq"), fresh = dir.file("fresh.seq");
  for (const auto& [file, draw, count] :
       {std::tuple{many, "0", "2000"}, std::tuple{fresh, "1", "200"}}) {
    ASSERT_EQ(run_program(TRELM_GEN_BINARY, {"--from", source, "-k", count, "-K", count, "-l", "6",
                                             "-L", "14", "-d", draw, file})
                  .status,
              0);
  }
  const std::string recovered = dir.file("recovered.txt");
  ASSERT_EQ(run_trelm_process({"-s", "3", "-n", "8", "-e", "0.0001", many, recovered}).status, 0);
  const std::vector<double> want = fixtures::record_values(read_file(source));
  const std::vector<double> got = fixtures::record_values(read_file(recovered));
  // Must stop the test on a mismatch, because the loop below indexes both vectors by the same
  // position.
  ASSERT_EQ(got.size(), want.size());
  // Five classes of three states with two arcs each, and nine values per arc: one transition and
  // eight outputs, 270 in all.
  ASSERT_EQ(want.size(), 5u * 3 * 2 * 9);
  double largest = 0, sum = 0;
  for (std::size_t v = 0; v < got.size(); ++v) {
    largest = std::max(largest, std::fabs(got[v] - want[v]));
    sum += std::fabs(got[v] - want[v]);
  }
  EXPECT_LE(largest, 0.15);
  EXPECT_LE(sum / static_cast<double>(got.size()), 0.015);
  const double by_source = accuracy(source, fresh), by_recovered = accuracy(recovered, fresh);
  // Guessing among five classes would give about 20, and a perfect score would mean the classes
  // are not confusable; between these bounds the comparison below can tell good models from poor
  // ones.
  EXPECT_GT(by_source, 50.0);
  EXPECT_LT(by_source, 100.0);
  // With 5 times 200 fresh strings, 1.5 points are 15 strings. The bound is one-sided: the
  // recovered models may score better than the source.
  EXPECT_GE(by_recovered, by_source - 1.5) << by_source;
}

}  // namespace
