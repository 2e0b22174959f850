// A number of states per class (--states-file): each class trains as trelm
// -s N_c -i c would; the file is read strictly; trelm-mpi gives trelm's
// bytes; trelm-score and trelm-align take records of different sizes as
// they take each alone.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

struct run_files {
  temp_dir dir;
  std::string sequence = dir.file("train.seq");
  std::string states = dir.file("states.txt");
};

void write_corpus(run_files& f, int classes) {
  write_file(f.sequence,
             format_sequence_file(sample_corpus(corpora::small_corpus(classes, 12, 32, 8))));
}

// The record of class `c` in a model file's text.
std::string record_of(const std::string& text, int c) {
  const std::size_t at = text.find(cat({"Model_ID: ", std::to_string(c), " "}));
  if (at == std::string::npos) return "";
  const std::size_t end = text.find("Model_ID: ", at + 1);
  return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The fields after the fourth of trelm-align's lines for strings labelled
// `label`.
std::vector<std::string> paths_of_label(const std::string& out, int label) {
  std::vector<std::string> paths;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::size_t at = 0;
    std::vector<std::string> fields;
    for (int k = 0; k < 4 && at != std::string::npos; ++k) {
      const std::size_t tab = line.find('\t', at);
      fields.push_back(line.substr(at, tab - at));
      at = tab == std::string::npos ? tab : tab + 1;
    }
    if (fields.size() == 4 && fields[1] == std::to_string(label) && at != std::string::npos) {
      paths.push_back(line.substr(at));
    }
  }
  return paths;
}

TEST(StatesFile, EachClassTrainsAsTrelmWithItsOwnNumberOfStates) {
  run_files f;
  write_corpus(f, 4);
  // Class 3 takes -s; blank lines, tabs and blanks around the numbers are
  // allowed; the last line needs no line end.
  write_file(f.states, "1 2\n\n  4\t7  \n2 5");
  const std::string out = f.dir.file("per_class.txt");
  const run_result run =
      run_trelm_process({"-s", "3", "-n", "32", "--states-file", f.states, f.sequence, out});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string text = read_file(out);
  const int states[] = {2, 5, 3, 7};
  for (int c = 1; c <= 4; ++c) {
    SCOPED_TRACE(c);
    const std::string alone = f.dir.file("alone.txt");
    ASSERT_EQ(run_trelm_process({"-s", std::to_string(states[c - 1]), "-n", "32", "-i",
                                 std::to_string(c), f.sequence, alone})
                  .status,
              0);
    EXPECT_EQ(record_of(text, c), read_file(alone));
    EXPECT_NE(record_of(text, c).find(cat({"States: ", std::to_string(states[c - 1]), " "})),
              std::string::npos);
  }
  // --init-from then takes the file's own sizes, and no pass rewrites it.
  const std::string again = f.dir.file("again.txt");
  const run_result from =
      run_trelm_process({"-s", "3", "-n", "32", "--states-file", f.states, "--init-from", out,
                         "--max-passes", "0", f.sequence, again});
  ASSERT_EQ(from.status, 0) << from.err;
  EXPECT_EQ(read_file(again), text);
  // Without the states file the sizes do not suit it.
  const run_result unsuited = run_trelm_process(
      {"-s", "3", "-n", "32", "--init-from", out, "--max-passes", "0", f.sequence, again});
  EXPECT_EQ(unsuited.status, 1);
}

// --trained-only reads each class's own number of states: a class whose
// strings are all no longer than it gets no record.
TEST(StatesFile, TrainedOnlyTakesEachClassesOwnNumberOfStates) {
  run_files f;
  write_file(f.sequence, "6 1 0 1 2 3 4 5\n6 2 5 4 3 2 1 0\n");
  write_file(f.states, "2 6\n");
  const std::string out = f.dir.file("m.txt");
  const run_result run = run_trelm_process(
      {"-s", "3", "-n", "8", "--trained-only", "--states-file", f.states, f.sequence, out});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(read_file(out).find("Model_ID: 1 "), std::string::npos);
  EXPECT_EQ(read_file(out).find("Model_ID: 2 "), std::string::npos);
}

TEST(StatesFile, AFileThatIsNotPairsOfLabelAndStatesIsRefused) {
  run_files f;
  write_corpus(f, 2);
  struct bad_file {
    std::string text;
    std::string what;
  };
  for (const bad_file& b : std::vector<bad_file>{
           {"1 4\n1 5\n", "line 2: label 1 is given twice (first on line 1)"},
           {"1 4x\n",
            "line 1: the number of states must be a number from 1 to 1000000, not "
            "\"4x\""},
           {"0 4\n", "line 1: the label must be a number from 1 to 65535, not \"0\""},
           {"65536 4\n", "line 1: the label must be a number from 1 to 65535, not \"65536\""},
           {"-1 4\n", "line 1: the label must be a number from 1 to 65535, not \"-1\""},
           {"2 0\n",
            "line 1: the number of states must be a number from 1 to 1000000, not "
            "\"0\""},
           {"2 1000001\n",
            "line 1: the number of states must be a number from 1 to 1000000, "
            "not \"1000001\""},
           {"\n3\n", "line 2: no number of states after the label"},
           {"3 4 5\n", "line 1: more than a label and its number of states"},
           {"3,4\n", "line 1: the label must be a number from 1 to 65535, not \"3,4\""},
       }) {
    SCOPED_TRACE(b.text);
    write_file(f.states, b.text);
    const std::string out = f.dir.file("m.txt");
    write_file(out, "kept\n");
    const run_result run =
        run_trelm_process({"-n", "32", "--states-file", f.states, f.sequence, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, cat({"states file ", f.states, ": ", b.what, "\n"}));
    EXPECT_EQ(read_file(out), "kept\n");
  }
  const run_result missing =
      run_trelm_process({"--states-file", f.dir.file("none"), f.sequence, f.dir.file("m.txt")});
  EXPECT_EQ(missing.status, 255);
  EXPECT_EQ(missing.err, cat({"open ", f.dir.file("none"), " failed!\n"}));
}

TEST(StatesFile, TrelmMpiGivesTrelmsBytes) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  run_files f;
  write_file(f.sequence, format_sequence_file(sample_corpus(corpora::small_corpus(4, 60, 32, 5))));
  write_file(f.states, "1 6\n3 2\n");
  const std::vector<std::string> options = {"-s", "4", "-n", "32", "--states-file", f.states};
  std::vector<std::string> args = options;
  args.push_back(f.sequence);
  args.push_back(f.dir.file("trelm.txt"));
  ASSERT_EQ(run_trelm_process(args).status, 0);
  const std::string expected = read_file(args.back());
  for (int ranks : {1, 2, 5}) {
    args.back() = f.dir.file("mpi" + std::to_string(ranks));
    const run_result run = run_trelm_mpi_process(ranks, "2", args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(args.back()), expected) << ranks << " ranks";
  }
}

// trelm-score and trelm-align on a file of records of several sizes: every
// class's score and path are those of its record alone.
TEST(StatesFile, ScoreAndAlignTakeRecordsOfSeveralSizes) {
  run_files f;
  write_corpus(f, 3);
  write_file(f.states, "1 2\n3 6\n");
  const std::string mixed = f.dir.file("mixed.txt");
  ASSERT_EQ(run_trelm_process({"-s", "4", "-n", "32", "--states-file", f.states, f.sequence, mixed})
                .status,
            0);
  const std::string text = read_file(mixed);
  const run_result scored = run_program(TRELM_SCORE_BINARY, {"-v", mixed, f.sequence});
  ASSERT_EQ(scored.status, 0) << scored.err;
  const run_result aligned = run_program(TRELM_ALIGN_BINARY, {mixed, f.sequence});
  ASSERT_EQ(aligned.status, 0) << aligned.err;
  // Per line of -v: number, true, recognised, best, then each class's score.
  std::vector<std::vector<std::string>> rows;
  std::istringstream lines(scored.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (row.size() == 7 && row[0].find_first_not_of("0123456789") == std::string::npos) {
      rows.push_back(row);
    }
  }
  ASSERT_FALSE(rows.empty()) << scored.out;
  for (int c = 1; c <= 3; ++c) {
    SCOPED_TRACE(c);
    const std::string alone = f.dir.file("alone.txt");
    write_file(alone, record_of(text, c));
    const run_result one = run_program(TRELM_SCORE_BINARY, {"-v", alone, f.sequence});
    ASSERT_EQ(one.status, 0) << one.err;
    std::istringstream one_lines(one.out);
    std::size_t r = 0;
    for (std::string line; std::getline(one_lines, line) && r < rows.size();) {
      std::istringstream words(line);
      std::vector<std::string> row;
      for (std::string w; words >> w;) row.push_back(w);
      if (row.size() != 5 || row[0] != rows[r][0]) continue;
      EXPECT_EQ(row[4], rows[r][3 + c]) << "string " << row[0];
      ++r;
    }
    EXPECT_EQ(r, rows.size());
    // Each string's path under its own class's record (the fields after
    // the string, label, class and record's place).
    const run_result path = run_program(TRELM_ALIGN_BINARY, {alone, f.sequence});
    ASSERT_EQ(path.status, 0) << path.err;
    const std::vector<std::string> of_class = paths_of_label(aligned.out, c);
    const std::vector<std::string> of_alone = paths_of_label(path.out, c);
    EXPECT_FALSE(of_class.empty());
    EXPECT_EQ(of_class, of_alone);
  }
}

}  // namespace
