// End-to-end tests of trelm-align: paths that follow from hand-written
// models, the record chosen with and without -r, ensembles, strings with
// nothing to align to, bounds against trelm-score's scores of trained
// models, the same output for every thread count, and input refused as
// trelm-score refuses it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "process_runner.h"

namespace {

run_result run_align(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(TRELM_ALIGN_BINARY, args, "", env);
}

run_result run_score(const std::vector<std::string>& args) {
  return run_program(TRELM_SCORE_BINARY, args);
}

std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, separator)) parts.push_back(part);
  return parts;
}

// Two states over two symbols. State 0 loops on symbol 0 and steps
// forward on symbol 1, each with probability 0.5; state 1 loops on symbol
// 1 with probability 1 (absent values are held at the floor of 1e-6).
std::string stepping_record(int id) {
  return "Model_ID: " + std::to_string(id) +
         " States: 2 Symbols: 2\n"
         "0.50000000000000 1.00000000000000 0.00000000000000 \n"
         "0.50000000000000 0.00000000000000 1.00000000000000 \n"
         "\n"
         "1.00000000000000 0.00000000000000 1.00000000000000 \n"
         "0.00000100000000 0.50000000000000 0.50000000000000 \n"
         "\n";
}

// One state looping on symbol 0 with probability 0.8, symbol 1 with 0.2.
std::string looping_record(int id) {
  return "Model_ID: " + std::to_string(id) +
         " States: 1 Symbols: 2\n"
         "1.00000000000000 0.80000000000000 0.20000000000000 \n"
         "0.00000100000000 0.50000000000000 0.50000000000000 \n"
         "\n";
}

TEST(Align, PathsFollowFromTheModels) {
  temp_dir dir;
  write_file(dir.file("m.txt"), stepping_record(1) + looping_record(2));
  write_file(dir.file("t.seq"),
             "5 1 0 0 1 1 1\n"  // 0 0 on the loop, 1 steps forward, 1 1 on state 1
             "3 1 1 1 1\n"      // forward at once
             "3 2 0 1 0\n"      // one state: every symbol on the loop
             "0 1\n"            // no symbol: an empty path
             "2 0 0 1\n"        // label 0: no class of its own
             "1 5 0\n");        // label 5: no record carries it
  const run_result r = run_align({dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "1\t1\t1\t1\t-2.079442\t0:0-2 1:3-4\tssfss\n"
            "2\t1\t1\t1\t-0.693147\t0:0-0 1:1-2\tfss\n"
            "3\t2\t2\t2\t-2.055725\t0:0-2\tsss\n"
            "4\t1\t1\t1\t0.000000\t-\t-\n"
            "5\t0\t-\t-\t-\t-\t-\n"
            "6\t5\t-\t-\t-\t-\t-\n");
}

// -r aligns to the class that trelm-score recognises, labelled or not.
TEST(Align, RecognisedClassWithR) {
  temp_dir dir;
  write_file(dir.file("m.txt"), looping_record(2) + stepping_record(1));
  write_file(dir.file("t.seq"), "3 2 0 1 1\n2 0 0 0\n");
  const run_result own = run_align({dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(own.status, 0) << own.err;
  EXPECT_EQ(own.out,
            "1\t2\t2\t1\t-3.442019\t0:0-2\tsss\n"
            "2\t0\t-\t-\t-\t-\t-\n");
  const run_result recognised = run_align({"-r", dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(recognised.status, 0) << recognised.err;
  EXPECT_EQ(recognised.out,
            "1\t2\t1\t2\t-1.386294\t0:0-1 1:2-2\tsfs\n"
            "2\t0\t2\t1\t-0.446287\t0:0-1\tss\n");
  const run_result score = run_score({"-l", dir.file("m.txt"), dir.file("t.seq")});
  const std::vector<std::string> lines = split(score.out, '\n');
  EXPECT_EQ(split(lines[0], '\t')[2], "1");
  EXPECT_EQ(split(lines[1], '\t')[2], "2");
}

// An ensemble (several records of one label) gives one line per record,
// in file order, each naming its record.
TEST(Align, EveryRecordOfAnEnsemble) {
  temp_dir dir;
  write_file(dir.file("m.txt"), stepping_record(1) + looping_record(2) + looping_record(1));
  write_file(dir.file("t.seq"), "2 1 0 1\n");
  const run_result r = run_align({dir.file("m.txt"), dir.file("t.seq")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "1\t1\t1\t1\t-1.386294\t0:0-1\tsf\n"
            "1\t1\t1\t3\t-1.832581\t0:0-1\tss\n");
}

// Models trained on the example data: every path is as long as its
// string, its runs cover the symbols in order, and its log-probability is
// below the class's forward score that trelm-score gives; the output is
// the same for every thread count.
TEST(Align, TrainedModelsStayBelowTheForwardScore) {
  temp_dir dir;
  const std::string words = std::string(TRELM_SOURCE_DIR) + "/examples/words.seq";
  ASSERT_EQ(run_trelm_process({"-s", "5", "-n", "64", words, dir.file("m.txt")}).status, 0);
  const run_result one = run_align({"-r", dir.file("m.txt"), words}, {{"TRELM_THREADS", "1"}});
  ASSERT_EQ(one.status, 0) << one.err;
  const run_result four = run_align({"-r", dir.file("m.txt"), words}, {{"TRELM_THREADS", "4"}});
  EXPECT_EQ(four.out, one.out);
  const run_result score = run_score({"-l", dir.file("m.txt"), words});
  ASSERT_EQ(score.status, 0);
  const std::vector<std::string> paths = split(one.out, '\n');
  const std::vector<std::string> scores = split(score.out, '\n');
  ASSERT_GT(paths.size(), 100u);
  for (std::size_t s = 0; s < paths.size(); ++s) {
    const std::vector<std::string> path = split(paths[s], '\t');
    const std::vector<std::string> scored = split(scores[s], '\t');
    ASSERT_EQ(path.size(), 7u) << paths[s];
    EXPECT_EQ(path[2], scored[2]);  // the recognised class
    EXPECT_LT(std::strtod(path[4].c_str(), nullptr), std::strtod(scored[3].c_str(), nullptr));
    std::size_t next = 0;
    int state = 0;
    for (const std::string& run : split(path[5], ' ')) {
      EXPECT_EQ(run.rfind(std::to_string(state) + ":" + std::to_string(next) + "-", 0), 0u) << run;
      next = std::stoul(run.substr(run.find('-') + 1)) + 1;
      ++state;
    }
    EXPECT_EQ(next, path[6].size());
    EXPECT_LE(state, 5);
  }
}

// Every input that trelm-score refuses is refused with its message and
// status, before anything is written.
TEST(Align, RefusesWhatTheScorerRefuses) {
  const std::string record = looping_record(1);
  struct refused {
    const char* name;
    std::string models;   // "": no model file
    std::string strings;  // "": no test file
  };
  const refused cases[] = {
      {"model file missing", "", "1 1 0\n"},
      {"no model", "\n", "1 1 0\n"},
      {"bad record", "Model_ID: 1 States: 1 Symbols: 2\n0.5 2 0.5 \n", "1 1 0\n"},
      {"test file missing", record, ""},
      {"string too long", record, "401 1 0\n"},
      {"symbol too large", record, "1 1 0\n2 1 0 2\n"},
      {"negative symbol", record, "1 1 -1\n"},
      {"negative length", record, "1 1 0\n-2 1\n"},
      {"not a number", record, "1 1 x\n"},
  };
  for (const refused& c : cases) {
    temp_dir dir;
    if (!c.models.empty()) write_file(dir.file("m.txt"), c.models);
    if (!c.strings.empty()) write_file(dir.file("t.seq"), c.strings);
    const run_result score = run_score({dir.file("m.txt"), dir.file("t.seq")});
    ASSERT_NE(score.status, 0) << c.name;
    for (const char* r : {"", "-r"}) {
      std::vector<std::string> args = {dir.file("m.txt"), dir.file("t.seq")};
      if (*r != '\0') args.insert(args.begin(), r);
      const run_result align = run_align(args);
      EXPECT_EQ(align.status, score.status) << c.name;
      EXPECT_EQ(align.err, score.err) << c.name;
      EXPECT_EQ(align.out, "") << c.name;
    }
  }
}

TEST(Align, CommandLine) {
  const run_result help = run_align({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: trelm-align [options] model_file test_sequence\n"),
            std::string::npos);
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(run_align({"-h"}).out, help.out);
  const run_result version = run_align({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("trelm-align ", 0), 0u) << version.out;
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{}, {"m"}, {"-x", "m", "t"}, {"m", "t", "u"}}) {
    const run_result r = run_align(bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Usage: trelm-align"), std::string::npos) << r.err;
  }
}

}  // namespace
