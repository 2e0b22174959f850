// A run of trelm-mpi on any number of ranks and threads is indistinguishable
// from a single trelm process: the same model file, the same bytes on both
// streams, the same exit status, also when a class in the middle fails or
// the command line is wrong.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"
#include "whole_run_cases.h"

namespace {

struct whole_run {
  run_result result;
  std::string model_file;
};

corpus_options small_corpus(int classes, int strings, int symbols) {
  return corpora::small_corpus(classes, strings, symbols, 91);
}

using corpora::bad_symbol_in_class3;

using corpora::large_class_lines;
using mpi_case = corpora::whole_run_case;

// `blocks` runs of `large` strings of class `spread` and `small` of class
// `small_class`, so that both classes have strings in every rank's range:
// each rank sends its part of them to their rank, or to every rank when
// the class is split.
std::string classes_in_every_range(int blocks, int spread, int large, int small_class, int small) {
  std::string lines;
  for (int b = 0; b < blocks; ++b) {
    lines += large_class_lines(spread, large, 16) + large_class_lines(small_class, small, 16);
  }
  return lines;
}

// trelm's error stream as trelm-mpi writes it: its usage text names
// trelm-mpi.
std::string named_trelm_mpi(std::string text) {
  for (const std::string from : {"Usage: trelm ", "trelm, the discrete"}) {
    const std::size_t at = text.find(from);
    if (at != std::string::npos) text.insert(at + from.find("trelm") + 5, "-mpi");
  }
  return text;
}

class MpiBytesTest : public testing::TestWithParam<mpi_case> {
 protected:
  void SetUp() override {
    const std::string reason = mpi_unavailable();
    if (!reason.empty()) GTEST_SKIP() << reason;
  }
};

// The operands after `options`: the sequence file and a model file of the
// run's own name, which holds an older file's text before the run.
std::vector<std::string> operands(const mpi_case& c, const temp_dir& dir, const std::string& run) {
  std::vector<std::string> args = c.options;
  args.push_back(c.missing_sequence_file ? dir.file("missing.seq") : dir.file("corpus.seq"));
  args.push_back(dir.file("models-" + run + ".txt"));
  write_file(args.back(), "an older model file\n");
  return args;
}

// The option parser names the program it runs in.
std::string as_if_trelm_mpi(std::string text) {
  const std::string trelm = TRELM_BINARY;
  for (std::size_t at = 0; (at = text.find(trelm, at)) != std::string::npos;) {
    text.replace(at, trelm.size(), kMpiBinary);
    at += std::string(kMpiBinary).size();
  }
  return text;
}

// Case `c` run by one trelm process of one thread, then by trelm-mpi on
// each of `runs` (ranks, threads per rank): the same status, streams and
// model file.
void expect_single_process_bytes(const mpi_case& c,
                                 const std::vector<std::pair<int, const char*>>& runs) {
  temp_dir dir;
  write_file(dir.file("corpus.seq"), format_sequence_file(sample_corpus(c.corpus)) + c.extra_lines);
  std::vector<std::string> args = operands(c, dir, "trelm");
  const run_result reference = run_trelm_process(args, "", {{"TRELM_THREADS", "1"}});
  const std::string model_file = read_file(args.back());
  ASSERT_EQ(reference.status, c.expected_status) << reference.err;
  for (const auto& [ranks, threads] : runs) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks of " + threads + " threads");
    args = operands(c, dir, std::to_string(ranks) + "-" + threads);
    const run_result run = run_trelm_mpi_process(ranks, threads, args);
    EXPECT_EQ(run.status, reference.status) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(run.err, as_if_trelm_mpi(reference.err));
    EXPECT_EQ(read_file(args.back()), model_file);
  }
}

TEST_P(MpiBytesTest, EveryRankAndThreadCountGivesTheSingleProcessBytes) {
  const mpi_case& c = GetParam();
  temp_dir dir;
  write_file(dir.file("corpus.seq"), format_sequence_file(sample_corpus(c.corpus)) + c.extra_lines);

  std::vector<std::string> args = operands(c, dir, "trelm");
  whole_run reference;
  reference.result = run_trelm_process(args, "", {{"TRELM_THREADS", "1"}});
  reference.model_file = read_file(args.back());
  reference.result.err = as_if_trelm_mpi(reference.result.err);
  ASSERT_EQ(reference.result.status, c.expected_status) << reference.result.err;

  for (const int ranks : {1, 2, 3, 5}) {
    for (const char* threads : {"1", "3"}) {
      SCOPED_TRACE(std::to_string(ranks) + " ranks of " + threads + " threads");
      args = operands(c, dir, std::to_string(ranks) + "-" + threads);
      const run_result run = run_trelm_mpi_process(ranks, threads, args);
      EXPECT_EQ(run.status, reference.result.status) << run.err;
      EXPECT_EQ(run.out, named_trelm_mpi(reference.result.out));
      EXPECT_EQ(run.err, named_trelm_mpi(reference.result.err));
      EXPECT_EQ(read_file(args.back()), reference.model_file);
    }
  }
}

// The shared cases and those of ranks alone: totals too large for a send
// that does not wait, the stopping rules and initialisation of a split
// class, faults and records across the ranks' byte ranges of the file, and
// command lines that trelm-mpi must answer as trelm does.
std::vector<mpi_case> with_rank_cases(std::vector<mpi_case> cases) {
  const std::vector<mpi_case> more = {
      // Running totals too large to be sent without a receiver waiting:
      // each stripe of a block goes on while the part after takes another.
      {"OneLargeClassOfManySymbols",
       {"-s", "8", "-n", "2048", "-e", "0.5"},
       small_corpus(1, 300, 2048),
       "",
       0},
      // Each part of a split class adds its strings' log-likelihoods to
      // the running totals, so the gain is the single process's.
      {"MinGainAndMaxPassesOfLargeClassAmongSmall",
       {"-s", "4", "-n", "16", "-v", "-v", "-e", "0", "--min-gain", "0.01", "--max-passes", "12"},
       small_corpus(4, 10, 16),
       large_class_lines(5, 400, 16),
       0},
      {"SegmentalInitOfLargeClassAmongSmall",
       {"-s", "4", "-n", "16", "-v", "-v", "--init", "segmental"},
       small_corpus(4, 10, 16),
       large_class_lines(5, 400, 16),
       0},
      {"Help", {"--help"}, small_corpus(2, 10, 16), "", 0},
      // Text that yields no string: refused, the older model file kept.
      {"CarriageReturnsOnly",
       {"-s", "2", "-n", "16"},
       corpus_options{1, 0, 0},
       "3 1 0 1 2\r3 1 2 1 0\r",
       1},
      // The ranks read their own byte ranges of the file: the first fault
      // in file order, the record numbers, the largest label and the
      // warnings are one reader's, wherever the ranges fall.
      {"ReadingFaultsInSeveralRanges",
       {"-s", "4", "-n", "16", "-v"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 150, 16) + "3 2 1 x 3\n" + large_class_lines(1, 150, 16) + "2 1 1 q\n" +
           large_class_lines(3, 100, 16),
       1},
      {"LabelAboveTheLimitInALaterRange",
       {"-s", "4", "-n", "16"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 250, 16) + "3 70000 1 2 3\n" + large_class_lines(1, 60, 16),
       1},
      {"TooManySymbolsInALaterRange",
       {"-s", "4", "-n", "16"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 250, 16) + "401 2 1 2 3\n" + large_class_lines(1, 60, 16),
       1},
      {"SymbolsWrappedInLaterRanges",
       {"-s", "4", "-n", "16", "-v"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 150, 16) + "3 2 1 65537 3\n" + large_class_lines(1, 100, 16) +
           "2 3 -65535 65540\n" + large_class_lines(3, 50, 16),
       0},
      {"ClassesInEveryRange",
       {"-s", "4", "-n", "16", "-v", "-v"},
       small_corpus(3, 10, 16),
       classes_in_every_range(6, 1, 50, 5, 8),
       0},
      // Strings too short to train, of no symbol or of a negative length,
      // are only counted by their class: in several ranges, and a class
      // that has nothing else.
      {"ShortAndNegativeLengthsInLaterRanges",
       {"-s", "4", "-n", "16", "-v", "-v"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 150, 16) + "-2 5\n0 5\n" + large_class_lines(1, 100, 16) +
           "-1 2\n3 5 1 2 3\n" + large_class_lines(3, 50, 16) + "-4 6\n",
       0},
      {"LastLineWithoutNewline",
       {"-s", "4", "-n", "16"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 250, 16) + "3 1 1 2 3",
       0},
      // Records that do not follow the lines: read by one reader.
      {"BlankLinesBeforeALastLine",
       {"-s", "4", "-n", "16"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 150, 16) + "\n\n" + large_class_lines(1, 100, 16) + "3 1 1 2 3",
       0},
      {"AStringOverTwoLines",
       {"-s", "4", "-n", "16"},
       small_corpus(3, 10, 16),
       large_class_lines(2, 150, 16) + "3 1 1\n2 3\n" + large_class_lines(1, 100, 16),
       0},
      {"UnknownOption", {"-s", "8", "-x"}, small_corpus(2, 10, 16), "", 1},
      {"ThreeOperands", {"-s", "4", "one-too-many"}, small_corpus(2, 10, 16), "", 1},
      {"MissingSequenceFile", {"-s", "4"}, small_corpus(2, 10, 16), "", 1, true},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, MpiBytesTest,
                         testing::ValuesIn(with_rank_cases(corpora::shared_run_cases(91))),
                         [](const testing::TestParamInfo<mpi_case>& info) {
                           return std::string(info.param.name);
                         });

// A larger simulated cluster: 16 and 64 ranks oversubscribed on this
// machine, with more classes than ranks, a class split over every rank (its
// totals relayed through all of them) and a class that fails in the middle.
TEST(MpiBytesTest, SixteenAndSixtyFourRanksGiveTheSingleProcessBytes) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::vector<mpi_case> cases = {
      {"ManyClasses", {"-s", "3", "-n", "16", "-v", "-v"}, small_corpus(70, 3, 16), "", 0},
      {"LargeClassAmongSmall",
       {"-s", "4", "-n", "16", "-v"},
       small_corpus(3, 10, 16),
       large_class_lines(4, 640, 16),
       0},
      {"FatalSymbolInMiddleClass",
       {"-s", "4", "-n", "16", "-v"},
       small_corpus(20, 4, 16),
       bad_symbol_in_class3(),
       1},
      {"ClassesInEveryRange",
       {"-s", "4", "-n", "16", "-v"},
       small_corpus(20, 4, 16),
       classes_in_every_range(16, 22, 20, 21, 2),
       0},
  };
  for (const mpi_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_single_process_bytes(c, {{16, "1"}, {64, "1"}});
  }
}

// Classes whose passes are not known before they train: ranks of one
// thread left with nothing to train take over part of a class in training
// from its next pass on (ranks of 2 and 3 threads share their passes among
// their own threads instead). Five classes of equal work on fewer ranks
// leave the last ones trained while ranks are free.
TEST(MpiBytesTest, ClassesTakenOverInTrainingGiveTheSingleProcessBytes) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  std::string equal_classes;
  for (int label = 2; label <= 6; ++label) equal_classes += large_class_lines(label, 150, 16);
  const std::vector<mpi_case> cases = {
      {"CountedPasses",
       {"-s", "4", "-n", "16", "-v", "-e", "0", "--max-passes", "80"},
       corpus_options{1, 0, 0},
       equal_classes,
       0},
      // Each part adds its strings' log-likelihoods for the gain rule, and
      // scores its blocks for the table of -v -v.
      {"ScoredPasses",
       {"-s", "4", "-n", "16", "-v", "-v", "-e", "0", "--min-gain", "0.00001", "--max-passes",
        "80"},
       corpus_options{1, 0, 0},
       equal_classes,
       0},
      {"DefaultThreshold", {"-s", "5", "-n", "16", "-v", "-v"}, small_corpus(7, 60, 16), "", 0},
      // Class 1, the least work, is handed out last and fails: the classes
      // in training, helped or not, are stopped.
      {"FailureStopsHelpedClasses",
       {"-s", "4", "-n", "16", "-e", "0", "--max-passes", "300"},
       corpus_options{1, 0, 0},
       equal_classes + "6 1 1 99 2 3 4 5\n",
       1},
  };
  for (const mpi_case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_single_process_bytes(c, {{2, "1"}, {2, "2"}, {2, "3"}, {4, "1"}, {4, "2"}, {4, "3"}});
  }
}

// The fatal case on its own: the records before the failed class and
// nothing after it, whichever rank trained what.
TEST(MpiBytesTest, FatalSymbolInMiddleClassKeepsEarlierModelsOnly) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  temp_dir dir;
  const std::string sequence = dir.file("corpus.seq");
  write_file(sequence,
             format_sequence_file(sample_corpus(small_corpus(5, 10, 16))) + bad_symbol_in_class3());
  const std::string models = dir.file("models.txt");
  const run_result run = run_trelm_mpi_process(5, "1", {"-s", "4", "-n", "16", sequence, models});
  EXPECT_EQ(run.status, 1);
  const std::string model_file = read_file(models);
  EXPECT_NE(model_file.find("Model_ID: 2 "), std::string::npos);
  EXPECT_EQ(model_file.find("Model_ID: 3 "), std::string::npos);
  const std::string message = "A symbol is larger than the max_symbols\n";
  ASSERT_GE(run.err.size(), message.size());
  EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message);
}

// A training file that is a pipe: rank 0 reads it whole and deals the
// records out to the ranks; the bytes are those of trelm reading the text
// from a regular file.
TEST(MpiBytesTest, APipeIsReadByRankZeroAndDealtOut) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  temp_dir dir;
  // Under the pipe's buffer, so that the writer's writes never wait.
  const std::string text = format_sequence_file(sample_corpus(small_corpus(5, 12, 16))) +
                           classes_in_every_range(4, 2, 40, 6, 5);
  ASSERT_LT(text.size(), 65536u);
  write_file(dir.file("corpus.seq"), text);
  const std::vector<std::string> options = {"-s", "4", "-n", "16", "-v", "-v"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {dir.file("corpus.seq"), dir.file("models-trelm.txt")});
  const run_result reference = run_trelm_process(args, "", {{"TRELM_THREADS", "1"}});
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string model_file = read_file(args.back());
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const int ranks : {1, 2, 3, 5}) {
    SCOPED_TRACE(std::to_string(ranks) + " ranks");
    std::thread writer([&] { write_file(fifo, text); });
    args = options;
    args.insert(args.end(), {fifo, dir.file("models-" + std::to_string(ranks) + ".txt")});
    const run_result run = run_trelm_mpi_process(ranks, "2", args);
    // A run that never opened the pipe leaves the writer waiting for a
    // reader: this one lets it go.
    const int release = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    writer.join();
    if (release >= 0) close(release);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(run.err, as_if_trelm_mpi(reference.err));
    EXPECT_EQ(read_file(args.back()), model_file);
  }
}

}  // namespace
