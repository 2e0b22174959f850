// End-to-end tests of trelm-select: each fold's accuracy against trelm and
// trelm-score run by hand on the fold's files (an ensemble: the seeds' model
// files one after another), the folds' membership, the
// choice on a case whose best candidate is known, the model file against
// trelm's, the same bytes for every thread count, and refused input.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"
#include "sanitizer_build.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

using env_list = std::vector<std::pair<std::string, std::string>>;

// The env pairs reach the child process through run_program, which is how a test sets
// TRELM_THREADS for one run only. A caller that leaves env out adds no variables.
run_result run_select(const std::vector<std::string>& args, const env_list& env = {}) {
  return run_program(TRELM_SELECT_BINARY, args, "", env);
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> found;
  std::istringstream in(line);
  for (std::string word; in >> word;) found.push_back(word);
  return found;
}

// True for the heading, whose first word is "states", and for rows that begin with a digit. A
// "chosen: 2 states" or "fold 1:" line fails because its first word starts with a letter. The
// empty check must come first, since a blank line has no w[0].
bool is_table_line(const std::string& line) {
  const std::vector<std::string> w = words(line);
  return !w.empty() && (w[0] == "states" || (w[0][0] >= '0' && w[0][0] <= '9'));
}

// The standard output with the one column that varies, the training
// seconds, cut from the table.
std::string without_seconds(const std::string& out) {
  std::string kept;
  for (const std::string& line : split_lines(out)) {
    if (is_table_line(line)) {
      // Finds the last space, steps back over the padding to the end of the column before it, and
      // keeps up to there. In "2  1  0.5" the last space is at 5 and the last character before the
      // gap at 3, so "2  1" is left. The padding has to go as well, since its width can change
      // with the length of the seconds. A row ending in a space would keep its seconds.
      kept += line.substr(0, line.find_last_not_of(' ', line.find_last_of(' ')) + 1);
    } else {
      kept += line;
    }
    kept += "\n";
  }
  return kept;
}

// Each candidate's row: the fold accuracies, the mean and the deviation,
// as printed.
using table = std::map<std::pair<int, int>, std::vector<std::string>>;

// Keys are (states, ensemble size), so walking the result goes by states and then by size,
// whatever order the rows were printed in. A repeated candidate would overwrite the earlier row.
table parse_table(const std::string& out) {
  table rows;
  for (const std::string& line : split_lines(out)) {
    const std::vector<std::string> w = words(line);
    if (!is_table_line(line) || w[0] == "states") continue;
    // The first two words become the key and the last, the seconds, is dropped. With 4 folds,
    // cells 0 to 3 are the folds, 4 is the mean and 5 the deviation; with 3 folds the mean is at
    // 3, so tests must index by their own -k.
    rows[{std::stoi(w[0]), std::stoi(w[1])}] = std::vector<std::string>(w.begin() + 2, w.end() - 1);
  }
  return rows;
}

std::string chosen_line(const std::string& out) {
  for (const std::string& line : split_lines(out)) {
    // rfind with position 0 can match only at the start of the line, so this is a prefix test.
    // With no such line the function returns an empty string, and a comparison with the expected
    // text then fails.
    if (line.rfind("chosen: ", 0) == 0) return line;
  }
  return "";
}

// The selection's corpora: short strings, so that many models train fast.
corpus_options small_corpus(int classes, int strings, int symbols, std::uint64_t seed) {
  return corpora::small_corpus(classes, strings, symbols, seed, corpora::kShortStrings);
}

// A sampled file with strings of no class (label 0) among the others.
std::vector<sampled_string> corpus_with_unlabelled(const corpus_options& options) {
  std::vector<sampled_string> strings = sample_corpus(options);
  // Each insertion pushes the string at i one place on, and the size is read again on each round.
  // Starting from 36 strings, the positions are 3, 10, 17, 24, 31 and 38, which makes 42 in the
  // end. A list of three strings or fewer gets none.
  for (std::size_t i = 3; i < strings.size(); i += 7) {
    sampled_string none;
    none.class_id = 0;
    // The symbols are copied into a separate object before the insertion, which moves the elements
    // of the vector. The unlabelled string is therefore a twin of the labelled one that follows
    // it, and is valid input in everything but its label.
    none.symbols = strings[i].symbols;
    strings.insert(strings.begin() + static_cast<std::ptrdiff_t>(i), none);
  }
  return strings;
}

// The fold of every string, counted by hand: the j-th string of a class in
// fold j mod k; -1 for no class.
std::vector<int> folds_by_hand(const std::vector<sampled_string>& strings, int folds) {
  std::map<int, int> seen;
  std::vector<int> fold_of;
  for (const sampled_string& s : strings) {
    // The map starts a new class at 0, and the old count is taken modulo folds before the
    // increment shows. Labels 1 2 1 0 1 in two folds give 0 0 1 -1 0. An unlabelled string never
    // touches a counter, so it can't shift the folds of the strings after it.
    fold_of.push_back(s.class_id < 1 ? -1 : seen[s.class_id]++ % folds);
  }
  return fold_of;
}

struct fold_files {
  std::string train;
  std::string test;
};

// Splits the labelled strings into the held-out fold and the rest, both in the order of the data
// file. The fold number is part of the file names, so folds don't overwrite each other within one
// directory.
fold_files write_fold_files(const temp_dir& dir, const std::vector<sampled_string>& strings,
                            const std::vector<int>& fold_of, int fold) {
  std::vector<sampled_string> train;
  std::vector<sampled_string> test;
  for (std::size_t i = 0; i < strings.size(); ++i) {
    // Strings of no class go into neither file, so a match with trelm-select's figures also shows
    // that it leaves them out of training and scoring.
    if (fold_of[i] < 0) continue;
    (fold_of[i] == fold ? test : train).push_back(strings[i]);
  }
  fold_files files{dir.file("train" + std::to_string(fold) + ".seq"),
                   dir.file("test" + std::to_string(fold) + ".seq")};
  write_file(files.train, format_sequence_file(train));
  write_file(files.test, format_sequence_file(test));
  return files;
}

// trelm's model file for `seed`, trained on `train`.
std::string trelm_models(const temp_dir& dir, const std::string& train, int states, int symbols,
                         int seed) {
  // The name holds the states and the seed but not the fold, so the next fold writes over the same
  // file. Callers must use the returned text, not the path.
  const std::string path = dir.file("m-" + std::to_string(states) + "-" + std::to_string(seed));
  const run_result run =
      run_trelm_process({"-s", std::to_string(states), "-n", std::to_string(symbols), "-S",
                         std::to_string(seed), train, path});
  // A fatal ASSERT can't be used in a function that returns a value, so a failed run is recorded
  // here and the caller goes on with whatever the file holds.
  EXPECT_EQ(run.status, 0) << run.err;
  return read_file(path);
}

// The percentage trelm-score gives for the models on `test`.
std::string score_percent(const temp_dir& dir, const std::string& models, const std::string& test) {
  // An ensemble arrives as several model files joined into one text, and trelm-score reads it from
  // a single file, which each call overwrites.
  const std::string path = dir.file("scored-models");
  write_file(path, models);
  const run_result run = run_program(TRELM_SCORE_BINARY, {path, test});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::size_t open = run.out.find('(');
  const std::size_t close = run.out.find("%)");
  // Without this check a missing bracket would put npos into the arithmetic below. The words
  // returned can't equal a percentage, so the caller's comparison fails and shows them.
  if (open == std::string::npos || close == std::string::npos) return "no summary";
  // Takes what stands between the first bracket and "%)": "(75.00%)" gives "75.00". It stays text
  // because the callers compare it with the table cell character by character, decimals included.
  return run.out.substr(open + 1, close - open - 1);
}

TEST(SelectTest, EachFoldIsTrelmTrainedOnTheOtherFoldsAndScoredByTrelmScore) {
  temp_dir dir;
  const int folds = 3;
  const int symbols = 8;
  const int classes = 4;
  const std::vector<sampled_string> strings =
      corpus_with_unlabelled(small_corpus(classes, 9, symbols, 5));
  const std::string data = dir.file("data.seq");
  write_file(data, format_sequence_file(strings));
  const run_result run = run_select(
      {"-s", "2,5", "-r", "1,2", "-n", std::to_string(symbols), "-k", std::to_string(folds), data});
  ASSERT_EQ(run.status, 0) << run.err;
  const table rows = parse_table(run.out);
  // Two state counts times two ensemble sizes.
  ASSERT_EQ(rows.size(), 4u) << run.out;
  const std::vector<int> fold_of = folds_by_hand(strings, folds);
  for (int f = 0; f < folds; ++f) {
    const fold_files files = write_fold_files(dir, strings, fold_of, f);
    for (int states : {2, 5}) {
      // No -S is passed to trelm-select above, so these seeds also pin its default first seed,
      // 9373, and the rule that an ensemble takes consecutive seeds from there.
      const std::string first = trelm_models(dir, files.train, states, symbols, 9373);
      const std::string second = trelm_models(dir, files.train, states, symbols, 9374);
      EXPECT_EQ(rows.at({states, 1})[static_cast<std::size_t>(f)],
                score_percent(dir, first, files.test))
          << "states " << states << " fold " << f + 1;
      // The joined order, first seed then second, is the order in which trelm-select writes an
      // ensemble to its model file.
      EXPECT_EQ(rows.at({states, 2})[static_cast<std::size_t>(f)],
                score_percent(dir, first + second, files.test))
          << "states " << states << " ensemble of 2, fold " << f + 1;
    }
  }
}

TEST(SelectTest, MeanAndDeviationFollowFromTheFoldsAsPrinted) {
  temp_dir dir;
  const std::string data = dir.file("data.seq");
  write_file(data, format_sequence_file(sample_corpus(small_corpus(3, 10, 6, 11))));
  const run_result run = run_select({"-s", "1-4", "-n", "6", "-k", "4", data});
  ASSERT_EQ(run.status, 0) << run.err;
  const table rows = parse_table(run.out);
  ASSERT_EQ(rows.size(), 4u);
  for (const auto& [candidate, cells] : rows) {
    // Four folds, then the mean and the deviation; the indexes below rely on this count.
    ASSERT_EQ(cells.size(), 6u);
    // The folds are 10 to 16 strings of three classes: each accuracy to two
    // decimals is within 0.005 of the exact one.
    double sum = 0;
    for (int f = 0; f < 4; ++f) sum += std::stod(cells[static_cast<std::size_t>(f)]);
    const double mean = sum / 4;
    double squares = 0;
    for (int f = 0; f < 4; ++f) {
      const double d = std::stod(cells[static_cast<std::size_t>(f)]) - mean;
      squares += d * d;
    }
    EXPECT_NEAR(std::stod(cells[4]), mean, 0.006) << candidate.first;
    // Dividing by 3, one less than the folds, makes this the sample deviation. Folds of 50, 50,
    // 100 and 100 have mean 75 and squares summing to 2500, so the deviation is the root of
    // 833.33, about 28.87.
    EXPECT_NEAR(std::stod(cells[5]), std::sqrt(squares / 3), 0.01) << candidate.first;
  }
}

TEST(SelectTest, VerboseListsEachFoldsStringsByTheFixedRule) {
  temp_dir dir;
  const std::vector<sampled_string> strings = corpus_with_unlabelled(small_corpus(3, 7, 6, 3));
  const std::string data = dir.file("data.seq");
  write_file(data, format_sequence_file(strings));
  for (int folds : {2, 3, 7}) {
    const run_result run =
        run_select({"-vv", "-s", "2", "-n", "6", "-k", std::to_string(folds), data});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<int> fold_of = folds_by_hand(strings, folds);
    std::string expected;
    for (int f = 0; f < folds; ++f) {
      std::string lines;
      int members = 0;
      for (std::size_t i = 0; i < strings.size(); ++i) {
        if (fold_of[i] != f) continue;
        // Positions count from 1 over the whole data file, unlabelled strings included. Skipped
        // strings therefore leave gaps in the lists instead of moving the later numbers down.
        lines += " " + std::to_string(i + 1);
        ++members;
      }
      expected += cat({"fold ", std::to_string(f + 1), ": ", std::to_string(members),
                       " strings, lines", lines, "\n"});
    }
    // Comparing only the beginning requires the fold lists to be the first thing printed, while
    // leaving the rest of the output free.
    EXPECT_EQ(run.out.substr(0, expected.size()), expected) << folds << " folds";
    const run_result sizes = run_select({"-v", "-s", "2", "-n", "6", "-k", "2", data});
    // A single -v must not list the members. Only the text before "cross-validation" is searched,
    // as that is where the lists would stand.
    EXPECT_EQ(sizes.out.substr(0, sizes.out.find("cross-validation")).find("lines"),
              std::string::npos);
  }
}

// Two classes whose strings hold the same symbols in opposite order: class
// 1 runs of 0 then of 1, class 2 runs of 1 then of 0, each 6 to 10 long.
// One state sees only how often each symbol comes, two states see the
// order, and 10 or more states take no string at all (a string must be
// longer than the states), so every model stays the same initial model,
// every score ties and class 1 always wins: exactly half of each fold.
std::string mirrored_classes() {
  std::string text;
  // Gives 20 strings of each class, in turn. With -k 4 each fold holds five of either class, so
  // always answering class 1 scores exactly 50.00.
  for (int i = 0; i < 20; ++i) {
    // Both run lengths stay within 3 to 5. For i = 0 they are 3 and 3, giving "6 1 0 0 0 1 1 1"
    // and "6 2 1 1 1 0 0 0"; for i = 5 they are 5 and 5, the longest strings.
    const int a = 3 + i % 3;
    const int b = 3 + (i / 3) % 2 + i % 2;
    for (int label = 1; label <= 2; ++label) {
      text += std::to_string(a + b) + " " + std::to_string(label);
      for (int t = 0; t < a + b; ++t) text += (t < a) == (label == 1) ? " 0" : " 1";
      text += "\n";
    }
  }
  return text;
}

TEST(SelectTest, TheKnownBestCandidateIsChosen) {
  temp_dir dir;
  const std::string data = dir.file("mirrored.seq");
  write_file(data, mirrored_classes());
  struct choice_case {
    std::vector<std::string> options;
    std::string chosen;
  };
  // The second row gives its lists out of order, so the choice can't depend on the order typed. In
  // the last row 10 and 12 states tie at 50.00%, and the fewer states must win. The third row
  // moves the first seed to 5, which an ensemble of 2 extends to 6.
  const choice_case cases[] = {
      {{"-s", "1,2,10"},
       "chosen: 2 states, ensemble of 1 (seeds 9373..9373), mean accuracy 100.00%"},
      {{"-s", "10,1,2", "-r", "3,1"},
       "chosen: 2 states, ensemble of 1 (seeds 9373..9373), mean accuracy 100.00%"},
      {{"-s", "2-3", "-r", "2-3", "-S", "5"},
       "chosen: 2 states, ensemble of 2 (seeds 5..6), mean accuracy 100.00%"},
      {{"-s", "10,12"},
       "chosen: 10 states, ensemble of 1 (seeds 9373..9373), mean accuracy 50.00%"},
  };
  for (const choice_case& c : cases) {
    std::vector<std::string> args = c.options;
    for (const char* extra : {"-n", "2", "-k", "4"}) args.push_back(extra);
    args.push_back(data);
    const run_result run = run_select(args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(chosen_line(run.out), c.chosen) << run.out;
  }
  const run_result run = run_select({"-s", "1,2,10,12", "-n", "2", "-k", "4", data});
  const table rows = parse_table(run.out);
  for (int states : {10, 12}) {
    // The four folds, the mean and a deviation of exactly zero. This confirms that the two large
    // candidates really tie, which the last choice above depends on.
    EXPECT_EQ(rows.at({states, 1}),
              (std::vector<std::string>{"50.00", "50.00", "50.00", "50.00", "50.00", "0.00"}));
  }
  EXPECT_EQ(rows.at({2, 1})[4], "100.00");
  // One state must fall short of 100%, or the choice of 2 states over 1 would not have been made
  // on accuracy.
  EXPECT_LT(std::stod(rows.at({1, 1})[4]), 100.0) << run.out;
}

TEST(SelectTest, TheModelFileIsTrelmsForOneSeedAndTheSeedsFilesInTurnForMore) {
  temp_dir dir;
  const std::string data = dir.file("data.seq");
  write_file(data, format_sequence_file(corpus_with_unlabelled(small_corpus(3, 8, 6, 9))));
  struct model_case {
    std::vector<std::string> options;  // before -o
    int states;
    int seed;
    int size;
    std::string threshold;
  };
  // The thresholds are always passed to trelm, so the rows without -e pin trelm-select's default
  // at 0.01. Seeds count upward from the first even when it is negative: -4 with size 2 means -4
  // and -3.
  const model_case cases[] = {
      {{"-s", "3"}, 3, 9373, 1, "0.01"},
      {{"-s", "4", "-r", "3", "-S", "17"}, 4, 17, 3, "0.01"},
      {{"-s", "2", "-r", "2", "-S", "-4", "-e", "0.5"}, 2, -4, 2, "0.5"},
      {{"-s", "5", "-r", "1", "-e", "0.001"}, 5, 9373, 1, "0.001"},
  };
  for (const model_case& c : cases) {
    const std::string models = dir.file("selected.txt");
    std::vector<std::string> args = c.options;
    // A braced list in a range-for needs one element type, so the literals are wrapped to match
    // models and data.
    for (const std::string& extra : {std::string("-n"), std::string("6"), std::string("-k"),
                                     std::string("3"), std::string("-o"), models, data}) {
      args.push_back(extra);
    }
    const run_result run = run_select(args);
    ASSERT_EQ(run.status, 0) << run.err;
    std::string expected;
    for (int k = 0; k < c.size; ++k) {
      const std::string path = dir.file("trelm-" + std::to_string(k) + ".txt");
      // trelm trains on the complete data file here, not on a fold: the written model must come
      // from a last training on everything.
      const run_result trained =
          run_trelm_process({"-s", std::to_string(c.states), "-n", "6", "-S",
                             std::to_string(c.seed + k), "-e", c.threshold, data, path});
      ASSERT_EQ(trained.status, 0) << trained.err;
      expected += read_file(path);
    }
    // Two empty texts would compare equal, so the comparison below needs this to mean anything.
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(read_file(models), expected) << c.states << " states, " << c.size << " seeds";
  }
}

TEST(SelectTest, TheFinalTrainingReportsAsTrelmDoes) {
  temp_dir dir;
  const std::string data = dir.file("data.seq");
  write_file(data, format_sequence_file(corpus_with_unlabelled(small_corpus(3, 8, 6, 4))));
  for (const char* level : {"-v", "-vv"}) {
    const std::string models = dir.file("selected.txt");
    const run_result run = run_select({level, "-s", "3", "-n", "6", "-k", "3", "-o", models, data});
    ASSERT_EQ(run.status, 0) << run.err;
    const run_result trained =
        run_trelm_process({level, "-s", "3", "-n", "6", data, dir.file("trelm.txt")});
    ASSERT_EQ(trained.status, 0) << trained.err;
    const std::size_t chosen = run.out.find("chosen: ");
    ASSERT_NE(chosen, std::string::npos);
    // What follows the "chosen:" line must be trelm's own output byte for byte, so trelm-select
    // can't print anything of its own after the choice.
    EXPECT_EQ(run.out.substr(run.out.find('\n', chosen) + 1), trained.out) << level;
    // The error streams must match in full, so the cross-validation may not leave extra text
    // there.
    EXPECT_EQ(run.err, trained.err) << level;
    EXPECT_NE(trained.out.find("Finish training model: 3"), std::string::npos);
  }
}

TEST(SelectTest, TheChosenCandidateIsWhatIsWritten) {
  temp_dir dir;
  const std::string data = dir.file("data.seq");
  write_file(data, format_sequence_file(sample_corpus(small_corpus(4, 10, 5, 21))));
  const std::string models = dir.file("selected.txt");
  const run_result run =
      run_select({"-s", "1-6", "-r", "1-3", "-n", "5", "-k", "3", "-o", models, data});
  ASSERT_EQ(run.status, 0) << run.err;
  int states = 0;
  int size = 0;
  int first = 0;
  int last = 0;
  // Four conversions mean the whole pattern was read. An empty chosen line gives EOF instead and
  // stops the test before the zeros are used.
  ASSERT_EQ(
      std::sscanf(chosen_line(run.out).c_str(), "chosen: %d states, ensemble of %d (seeds %d..%d)",
                  &states, &size, &first, &last),
      4)
      << run.out;
  EXPECT_EQ(first, 9373);
  EXPECT_EQ(last, 9373 + size - 1);
  // The chosen row has the best mean; no earlier row reaches it.
  const table rows = parse_table(run.out);
  // Cell 3 is the mean, as the run has three folds.
  const double best = std::stod(rows.at({states, size})[3]);
  for (const auto& [candidate, cells] : rows) {
    const double mean = std::stod(cells[3]);
    EXPECT_LE(mean, best);
    // Pairs compare by states first and then by size, so (2, 3) comes before (3, 1). Later rows
    // may equal the best mean, but an earlier one may not, since it would have won the tie.
    if (candidate < std::make_pair(states, size)) {
      EXPECT_LT(mean, best);
    }
  }
  std::string expected;
  for (int k = 0; k < size; ++k) {
    const std::string path = dir.file("trelm.txt");
    ASSERT_EQ(run_trelm_process({"-s", std::to_string(states), "-n", "5", "-S",
                                 std::to_string(9373 + k), data, path})
                  .status,
              0);
    expected += read_file(path);
  }
  EXPECT_EQ(read_file(models), expected);
}

TEST(SelectTest, ThreadsOfEveryCountGiveTheSameBytes) {
  temp_dir dir;
  struct threads_case {
    corpus_options corpus;
    std::vector<std::string> options;
  };
  // Many models, each on one thread; and few, sharing their passes.
  const threads_case cases[] = {
      {small_corpus(5, 12, 8, 33), {"-v", "-s", "2-7", "-r", "1,3", "-n", "8", "-k", "4"}},
      {small_corpus(2, 150, 8, 41), {"-s", "4", "-n", "8", "-k", "2"}},
  };
  for (const threads_case& c : cases) {
    const std::string data = dir.file("data.seq");
    write_file(data, format_sequence_file(corpus_with_unlabelled(c.corpus)));
    std::string first_out;
    std::string first_err;
    std::string first_models;
    for (const char* threads : {"1", "2", "3", "8", "16"}) {
      const std::string models = dir.file(std::string("models-") + threads);
      std::vector<std::string> args = c.options;
      for (const std::string& extra : {std::string("-o"), models, data}) args.push_back(extra);
      const run_result run = run_select(args, {{"TRELM_THREADS", threads}});
      ASSERT_EQ(run.status, 0) << run.err;
      // The run with one thread comes first and sets the reference. An empty first_out can serve
      // as the mark for this because the assertion below requires text in it.
      if (first_out.empty()) {
        first_out = without_seconds(run.out);
        first_err = run.err;
        first_models = read_file(models);
        ASSERT_NE(first_out.find("chosen: "), std::string::npos);
        ASSERT_FALSE(first_models.empty());
        continue;
      }
      EXPECT_EQ(without_seconds(run.out), first_out) << threads << " threads";
      // The error stream is compared uncut, so messages there must not hold times or depend on
      // which thread finishes first.
      EXPECT_EQ(run.err, first_err) << threads << " threads";
      EXPECT_EQ(read_file(models), first_models) << threads << " threads";
    }
  }
}

TEST(SelectTest, BadInputIsRefused) {
  temp_dir dir;
  const std::string good = dir.file("good.seq");
  write_file(good, mirrored_classes());
  const std::string missing_dir_model = dir.file("no/such/dir/models.txt");
  struct refusal_case {
    const char* name;
    std::string file_text;  // empty: the good file
    std::vector<std::string> options;
    int status;
    std::string message;  // expected in the error stream
  };
  const std::string usage = "Usage: trelm-select [options] training_sequence";
  // Each row changes one thing from a run that would work. "seeds beyond int" needs size 2, as the
  // largest int is itself a valid first seed and only the next one overflows. "symbol in a short
  // string" puts the 5 in a string of length 1, so strings are checked even when they are very
  // short. In "short class" class 1 has three strings and passes, while class 2 has two.
  const refusal_case cases[] = {
      {"no operand", "", {}, 1, usage},
      {"two operands", "", {"a", "b"}, 1, usage},
      {"unknown option", "", {"-x"}, 1, usage},
      {"empty states", "", {"-s", ""}, 1, "bad list of states for -s: \"\""},
      {"reversed range", "", {"-s", "6-4"}, 1, "bad list of states for -s: \"6-4\""},
      {"zero states", "", {"-s", "0,2"}, 1, "bad list of states for -s: \"0,2\""},
      {"bad sizes", "", {"-r", "x"}, 1, "bad list of ensemble sizes for -r: \"x\""},
      {"one fold", "", {"-k", "1"}, 1, "bad number of folds for -k: \"1\""},
      {"too many folds", "", {"-k", "1001"}, 1, "bad number of folds for -k: \"1001\""},
      {"negative threshold", "", {"-e", "-1"}, 1, "threshold must not be negative\n"},
      {"nan threshold", "", {"-e", "nan"}, 1, "threshold must be a number\n"},
      {"seeds beyond int", "", {"-S", "2147483647", "-r", "2"}, 1, "beyond the largest int"},
      {"no symbols",
       "",
       {"-n", "0"},
       255,
       "ERROR: alloc_model_matrices(), must define global sizes\n"},
      {"model file not opened",
       "",
       {"-o", missing_dir_model},
       255,
       "open " + missing_dir_model + " failed!\n"},
      {"symbol too large",
       "4 1 0 1 2 1\n4 2 0 1 0 1\n",
       {"-k", "2"},
       1,
       "A symbol is larger than the max_symbols\n"},
      {"symbol in a short string",
       "4 1 0 1 0 1\n4 1 0 1 0 1\n1 2 5\n2 2 1 0\n",
       {"-k", "2"},
       1,
       "A symbol is larger than the max_symbols\n"},
      {"negative symbol", "4 1 0 1 0 1\n4 2 0 -1 0 1\n", {"-k", "2"}, 1, "A symbol is negative\n"},
      {"negative length",
       "4 1 0 1 0 1\n4 1 0 1 0 1\n-2 2\n",
       {"-k", "2"},
       1,
       "string 3: length -2 is negative\n"},
      {"too many symbols", "401 1\n", {}, 1, "too many symbols\n"},
      {"no class",
       "2 0 1 1\n3 -1 0 0 1\n",
       {},
       1,
       "no string has a class label of 1 or more: nothing to select\n"},
      {"empty file", "\n", {}, 1, "no string has a class label of 1 or more"},
      {"short class",
       "3 1 0 1 1\n3 2 1 0 0\n3 1 0 0 1\n3 1 0 1 1\n3 2 1 1 0\n",
       {"-k", "3"},
       1,
       "class 2 has 2 strings, fewer than the 3 folds\n"},
  };
  for (const refusal_case& c : cases) {
    std::string file = good;
    if (!c.file_text.empty()) {
      file = dir.file("bad.seq");
      // An empty file_text already means the good file, so a lone newline stands for a file with
      // no bytes.
      write_file(file, c.file_text == "\n" ? "" : c.file_text);
    }
    std::vector<std::string> args = c.options;
    if (std::string(c.name) != "no operand" && std::string(c.name) != "two operands") {
      // This case sets -n to 0 itself, so it gets a state count in place of the usual -n 2.
      if (std::string(c.name) == "no symbols") {
        args.insert(args.begin(), {"-s", "2"});
      } else {
        args.insert(args.begin(), {"-n", "2"});
      }
      args.push_back(file);
    }
    const run_result run = run_select(args);
    EXPECT_EQ(run.status, c.status) << c.name << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.name << "\n" << run.err;
    // A refusal must leave no choice on the standard output, not even when only the model file
    // can't be opened.
    EXPECT_EQ(run.out.find("chosen"), std::string::npos) << c.name;
  }
  const run_result missing = run_select({dir.file("absent.seq")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("open sequence file " + dir.file("absent.seq") + " failed!\n"),
            std::string::npos);
  const run_result itself = run_select({"-n", "2", "-o", good, good});
  EXPECT_EQ(itself.status, 1);
  EXPECT_NE(itself.err.find("model file " + good + " is the training-sequence file\n"),
            std::string::npos)
      << itself.err;
  // Using the training file as the output must be refused before anything is opened for writing,
  // or the user's data would be lost.
  EXPECT_EQ(read_file(good), mirrored_classes());
  const run_result threads = run_select({"-n", "2", good}, {{"TRELM_THREADS", "0"}});
  EXPECT_EQ(threads.status, 1);
  EXPECT_NE(threads.err.find("TRELM_THREADS must be"), std::string::npos);
}

TEST(SelectTest, ScoresTooLargeForMemoryGetTheMemoryMessage) {
#ifdef TRELM_TEST_ASAN
  GTEST_SKIP() << "the address sanitizer ends a program at a huge allocation";
#endif
  if (!test_wrapper().empty()) GTEST_SKIP() << "the address-space limit needs no wrapper";
  temp_dir dir;
  // 2000 classes of two strings, a million (states, seed) sets: the table
  // of held-out scores would take about 64 TB.
  std::string text;
  // Two strings a class is the fewest that -k 2 accepts, so the run gets past the fold check. The
  // 4000 strings each need 2000 class scores for 1000 state counts times 1000 seeds: 8e12 values,
  // or 64 TB at 8 bytes each.
  for (int c = 1; c <= 2000; ++c) {
    for (int j = 0; j < 2; ++j) text += "3 " + std::to_string(c) + " 0 1 0\n";
  }
  const std::string data = dir.file("wide.seq");
  write_file(data, text);
  const std::string models = dir.file("models.txt");
  write_file(models, "the previous models\n");
  // The limit of 1 << 31 bytes, 2 GiB, makes the huge request fail on any machine, even one that
  // would grant memory it doesn't have.
  const run_result run = run_program_limited(
      TRELM_SELECT_BINARY, {"-s", "1-1000", "-r", "1000", "-n", "2", "-k", "2", "-o", models, data},
      std::size_t{1} << 31);
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find("No enough memory for scores\n"), std::string::npos) << run.err;
  EXPECT_EQ(read_file(models), "the previous models\n");
}

TEST(SelectTest, AFailedSelectionKeepsThePreviousModelFile) {
  temp_dir dir;
  const std::string models = dir.file("models.txt");
  const std::string short_class = dir.file("short.seq");
  write_file(short_class, "3 1 0 1 1\n3 2 1 0 0\n3 1 0 0 1\n3 1 0 1 1\n");
  const std::string no_symbols = dir.file("good.seq");
  write_file(no_symbols, mirrored_classes());
  // The first run has a class with one string for three folds, the second has no symbols, and the
  // third allows only symbol 0 while the data also holds 1.
  const std::vector<std::vector<std::string>> failing = {
      {"-n", "2", "-k", "3", "-o", models, short_class},
      {"-n", "0", "-s", "2", "-o", models, no_symbols},
      {"-n", "1", "-s", "2", "-o", models, no_symbols},
  };
  for (const auto& args : failing) {
    // Written afresh for each run, so a file damaged by one case can't make the next one fail too.
    write_file(models, "the previous models\n");
    const run_result run = run_select(args);
    // The refusals end with different statuses, so only a nonzero one is required. The value of
    // -n, args[1], differs in each row and names the case.
    EXPECT_NE(run.status, 0) << args[1];
    EXPECT_EQ(read_file(models), "the previous models\n") << args[1];
  }
  // The counterpart: a run that succeeds does replace the old text at the same path, so the checks
  // above don't pass merely because the file is never written.
  write_file(models, "the previous models\n");
  ASSERT_EQ(run_select({"-n", "2", "-s", "2", "-k", "2", "-o", models, no_symbols}).status, 0);
  EXPECT_EQ(read_file(models).rfind("Model_ID: 1 States: 2 Symbols: 2\n", 0), 0u);
}

}  // namespace
