// trelm-select's --criterion likelihood and --per-class: the held-out
// log-likelihood per symbol against trelm and trelm-score run by hand on
// the folds, and each class's chosen candidate trained as trelm trains it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words_of(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The fold figure, recomputed: each fold's models trained by trelm on the
// other folds' strings, its strings scored by trelm-score -v, the own
// class's scores summed and divided by the symbols.
TEST(SelectCriterion, LikelihoodIsTheHeldOutLogLikelihoodPerSymbolOfEachClassesOwnStrings) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, format_sequence_file(sample_corpus(corpora::small_corpus(3, 10, 16, 2))));
  const run_result run = run_program(TRELM_SELECT_BINARY, {"-s", "3", "-n", "16", "-k", "2",
                                                           "--criterion", "likelihood", sequence});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<double> figures;
  for (const std::string& line : lines_of(run.out)) {
    const std::vector<std::string> w = words_of(line);
    if (w.size() == 7 && w[0] == "3") figures = {std::stod(w[2]), std::stod(w[3])};
  }
  ASSERT_EQ(figures.size(), 2u) << run.out;
  EXPECT_NE(run.out.find("mean log-likelihood per symbol"), std::string::npos);
  // The folds: the j-th string of each class goes to fold 1 + j mod 2.
  std::vector<std::string> fold_lines[2][2];  // [fold][0: held out, 1: trained on]
  std::map<int, int> seen;
  for (const std::string& line : lines_of(read_file(sequence))) {
    const int label = std::stoi(words_of(line)[1]);
    const int fold = seen[label]++ % 2;
    fold_lines[fold][0].push_back(line);
    fold_lines[1 - fold][1].push_back(line);
  }
  for (int f = 0; f < 2; ++f) {
    SCOPED_TRACE(f + 1);
    std::string held, trained;
    for (const std::string& l : fold_lines[f][0]) held += l + "\n";
    for (const std::string& l : fold_lines[f][1]) trained += l + "\n";
    write_file(dir.file("held.seq"), held);
    write_file(dir.file("trained.seq"), trained);
    ASSERT_EQ(
        run_trelm_process({"-s", "3", "-n", "16", dir.file("trained.seq"), dir.file("fold.txt")})
            .status,
        0);
    const run_result scored =
        run_program(TRELM_SCORE_BINARY, {"-v", dir.file("fold.txt"), dir.file("held.seq")});
    ASSERT_EQ(scored.status, 0);
    double total = 0, symbols = 0;
    std::size_t h = 0;
    for (const std::string& line : lines_of(scored.out)) {
      const std::vector<std::string> w = words_of(line);
      if (w.size() != 7 || w[0] != std::to_string(h + 1)) continue;
      const std::vector<std::string> string = words_of(fold_lines[f][0][h]);
      total += std::stod(w[3 + std::stoi(w[1])]);
      symbols += std::stod(string[0]);
      ++h;
    }
    ASSERT_EQ(h, fold_lines[f][0].size());
    EXPECT_NEAR(figures[static_cast<std::size_t>(f)], total / symbols, 6e-5);
  }
}

// Each class takes the candidate whose figure of its own strings is best;
// -o writes its records as trelm -i c with that candidate writes them, and
// the states file that trelm --states-file reads back to the same models.
TEST(SelectPerClass, EachClassesCandidateIsTrainedAsTrelmAndTheStatesFileReproducesIt) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  // Classes of different lengths: short ones want few states.
  std::string text =
      format_sequence_file(sample_corpus(corpora::small_corpus(2, 12, 16, 4, {4, 6, 10, 2})));
  corpus_options long_class = corpora::small_corpus(1, 12, 16, 5, {4, 60, 90, 8});
  for (sampled_string& s : sample_corpus(long_class)) {
    s.class_id = 3;
    append_sequence_line(s, text);
  }
  write_file(sequence, text);
  const std::string models = dir.file("chosen.txt");
  const run_result run =
      run_program(TRELM_SELECT_BINARY, {"-s", "2,4,8", "-n", "16", "-k", "3", "--criterion",
                                        "likelihood", "--per-class", "-o", models, sequence});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::size_t at = run.out.find("chosen per class (by the log-likelihood per symbol");
  ASSERT_NE(at, std::string::npos) << run.out;
  std::map<int, std::string> states;
  for (const std::string& line : lines_of(run.out.substr(at))) {
    const std::vector<std::string> w = words_of(line);
    if (w.size() == 6 && w[0].find_first_not_of("0123456789") == std::string::npos) {
      states[std::stoi(w[0])] = w[1];
    }
  }
  ASSERT_EQ(states.size(), 3u) << run.out;
  std::string expected_states, expected_models;
  for (const auto& [c, n] : states) {
    expected_states += cat({std::to_string(c), " ", n, "\n"});
    ASSERT_EQ(run_trelm_process(
                  {"-s", n, "-n", "16", "-i", std::to_string(c), sequence, dir.file("one.txt")})
                  .status,
              0);
    expected_models += read_file(dir.file("one.txt"));
  }
  EXPECT_EQ(read_file(models + ".states"), expected_states);
  EXPECT_EQ(read_file(models), expected_models);
  EXPECT_NE(states[3], states[1]) << run.out;
  const run_result again = run_trelm_process(
      {"-s", "5", "-n", "16", "--states-file", models + ".states", sequence, dir.file("re.txt")});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(read_file(dir.file("re.txt")), expected_models);
}

TEST(SelectTuning, RefusesAnUnknownCriterionAndPerClassOutsideText) {
  temp_dir dir;
  const std::string sequence = dir.file("train.seq");
  write_file(sequence, "3 1 0 1 2\n");
  const run_result bad =
      run_program(TRELM_SELECT_BINARY, {"--criterion", "recall", "-n", "4", sequence});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.rfind("unknown criterion for --criterion: \"recall\"\n", 0), 0u) << bad.err;
  const run_result json =
      run_program(TRELM_SELECT_BINARY, {"--per-class", "--format", "json", "-n", "4", sequence});
  EXPECT_EQ(json.status, 1);
  EXPECT_EQ(json.err.rfind("--per-class is for the text format only\n", 0), 0u) << json.err;
}

}  // namespace
