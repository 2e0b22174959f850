// Whole runs with several training threads are indistinguishable from a
// single-threaded run: the same model file, the same bytes on both streams,
// the same exit status, also when a class in the middle fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"
#include "whole_run_cases.h"

namespace {

// What one run leaves behind: exit status, both streams and the content of the model file, so that
// two runs can be compared field by field. The file is held in memory, so nothing here depends on
// the temporary directory any more.
struct whole_run {
  run_result result;
  std::string model_file;
};

whole_run run_with_threads(const std::string& threads, const std::vector<std::string>& options,
                           const std::string& sequence_file, const temp_dir& dir) {
  // The thread count is part of the name, so runs in one directory keep separate files: "1" writes
  // models-1.txt and "8" writes models-8.txt. With a shared name, a run that wrote nothing could
  // be compared through the file of the run before it.
  const std::string model_path = dir.file("models-" + threads + ".txt");
  std::vector<std::string> args = options;
  args.push_back(sequence_file);
  args.push_back(model_path);
  whole_run run;
  // The count travels in the environment, so apart from the model path the compared runs get the
  // same command line.
  run.result = run_trelm_process(args, "", {{"TRELM_THREADS", threads}});
  run.model_file = read_file(model_path);
  return run;
}

// The name is fixed, so a directory holds one corpus; tests that need more lines add them to this
// file afterwards.
std::string corpus_file(const temp_dir& dir, const corpus_options& options) {
  const std::string path = dir.file("corpus.seq");
  write_file(path, format_sequence_file(sample_corpus(options)));
  return path;
}

using threads_case = corpora::whole_run_case;

corpus_options small_corpus(int classes, int strings, int symbols) {
  // The seed is the one given to the shared cases below. With the default shape, (1, 700, 16) asks
  // for 700 to 710 strings of 20 to 80 symbols from 0 to 15.
  return corpora::small_corpus(classes, strings, symbols, 77);
}

class ThreadsTest : public testing::TestWithParam<threads_case> {};

TEST_P(ThreadsTest, EveryThreadCountGivesTheSingleThreadedBytes) {
  const threads_case& c = GetParam();
  temp_dir dir;
  const std::string path = corpus_file(dir, c.corpus);
  // Writing replaces the whole content, so the old text is read first and written back with the
  // extra lines behind it.
  if (!c.extra_lines.empty()) write_file(path, read_file(path) + c.extra_lines);

  const whole_run reference = run_with_threads("1", c.options, path, dir);
  // A wrong status ends the test here: the runs below are only compared with this one and would
  // agree with a failure they share.
  ASSERT_EQ(reference.result.status, c.expected_status) << reference.result.err;
  // In the cases added below, 8 threads outnumber the classes, of which there are 6 or 1.
  for (const char* threads : {"2", "3", "8"}) {
    SCOPED_TRACE(threads);
    const whole_run run = run_with_threads(threads, c.options, path, dir);
    EXPECT_EQ(run.result.status, reference.result.status);
    EXPECT_EQ(run.result.out, reference.result.out);
    EXPECT_EQ(run.result.err, reference.result.err);
    // Compared whatever the expected status, so the records written before a failure must match
    // too.
    EXPECT_EQ(run.model_file, reference.model_file);
  }
}

const std::string kBadSymbolInClass3 = corpora::bad_symbol_in_class3();

// The shared cases and the stopping rules and initialisation on threads.
std::vector<threads_case> with_thread_cases(std::vector<threads_case> cases) {
  // Each entry gives name, options, corpus, extra lines and expected status. A threshold of 0
  // leaves the stopping to the gain rule or the cap unless a pass changes nothing. The extra line
  // of SegmentalInit is a string of 3 symbols with label 8: too short for 4 states, and label 7
  // has no string at all, so two classes without a usable string follow the six sampled ones.
  const std::vector<threads_case> more = {
      // The gain is taken from the passes' own forward values, added in
      // string order; the cap and its warning end the others.
      {"MinGainAndMaxPasses",
       {"-s", "4", "-n", "16", "-v", "-v", "-e", "0", "--min-gain", "0.01", "--max-passes", "9"},
       small_corpus(6, 20, 16),
       "",
       0},
      {"MinGainOfOneLargeClass",
       {"-s", "4", "-n", "16", "-v", "-e", "0", "--min-gain", "0.0005"},
       small_corpus(1, 700, 16),
       "",
       0},
      {"SegmentalInit",
       {"-s", "4", "-n", "16", "-v", "-v", "--init", "segmental"},
       small_corpus(6, 20, 16),
       "3 8 1 2 3\n",
       0},
      {"SegmentalInitOfOneLargeClass",
       {"-s", "4", "-n", "16", "-v", "-e", "0.5", "--init", "segmental"},
       small_corpus(1, 700, 16),
       "",
       0},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, ThreadsTest,
                         testing::ValuesIn(with_thread_cases(corpora::shared_run_cases(77))),
                         [](const testing::TestParamInfo<threads_case>& info) {
                           // The name becomes part of the test's name, so GoogleTest needs it
                           // unique among the cases and made of letters, digits and underscores.
                           return std::string(info.param.name);
                         });

// Plain tests can share the name ThreadsTest with the parameterised ones, because those are
// registered under the prefix Runs/.
TEST(ThreadsTest, FatalSymbolInMiddleClassKeepsEarlierModelsOnly) {
  temp_dir dir;
  const std::string path = corpus_file(dir, small_corpus(5, 10, 16));
  write_file(path, read_file(path) + kBadSymbolInClass3);
  const whole_run run = run_with_threads("8", {"-s", "4", "-n", "16"}, path, dir);
  EXPECT_EQ(run.result.status, 1);
  // The space after the number keeps a search for 2 from matching 20 or 25.
  EXPECT_NE(run.model_file.find("Model_ID: 2 "), std::string::npos);
  EXPECT_EQ(run.model_file.find("Model_ID: 3 "), std::string::npos);
  const std::string message = "A symbol is larger than the max_symbols\n";
  // Guards the subtraction below: on a text shorter than the message's 40 characters the unsigned
  // difference would wrap and substr would throw.
  ASSERT_GE(run.result.err.size(), message.size());
  EXPECT_EQ(run.result.err.substr(run.result.err.size() - message.size()), message);
}

// A file large enough for the workers to share its reading gives the run
// that reads it alone, with its warnings (a symbol outside 16 bits, text
// after the last newline) and with a class that fails.
TEST(ThreadsTest, StringsReadInPartsGiveTheSingleThreadedRun) {
  // The first text has to stay at the very end of the file: its "7 1 2" has no newline, so
  // anything added behind it would continue that line.
  const struct {
    const char* name;
    std::string extra_lines;
    int status;
  } cases[] = {{"warnings", "5 2 1 2 65537 3 4\n7 1 2", 0},
               {"failing class", kBadSymbolInClass3, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = corpus_file(dir, small_corpus(3, 900, 16));
    write_file(path, read_file(path) + c.extra_lines);
    // The limit is 262144 bytes. The corpus options alone don't guarantee it: 2700 strings of the
    // minimum 20 symbols, at two characters each, give only about 108000, so the written file is
    // measured.
    ASSERT_GE(read_file(path).size(), std::size_t{256} << 10) << "too small to be read in parts";
    const whole_run reference = run_with_threads("1", {"-s", "4", "-n", "16", "-v"}, path, dir);
    ASSERT_EQ(reference.result.status, c.status) << reference.result.err;
    for (const char* threads : {"2", "8"}) {
      SCOPED_TRACE(threads);
      const whole_run run = run_with_threads(threads, {"-s", "4", "-n", "16", "-v"}, path, dir);
      EXPECT_EQ(run.result.status, reference.result.status);
      EXPECT_EQ(run.result.out, reference.result.out);
      EXPECT_EQ(run.result.err, reference.result.err);
      EXPECT_EQ(run.model_file, reference.model_file);
    }
  }
}

// The search resumes one character after each match, so overlapping matches count: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& piece) {
  std::size_t count = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) {
    ++count;
  }
  return count;
}

// Whichever thread fails first, the run reports the first failing class in
// class order once, after the output and records of the classes before it,
// and nothing of any class after it.
TEST(ThreadsTest, SeveralFailingClassesEndAtTheFirstOnEveryThreadCount) {
  struct failing_case {
    const char* name;
    // In ascending order, because the front element is taken as the first failing class.
    std::vector<int> failing;
  };
  const failing_case cases[] = {
      {"all", {1, 2, 3, 4, 5, 6}}, {"1 and 2", {1, 2}}, {"2 and 5", {2, 5}}, {"6 only", {6}}};
  const std::string message = "A symbol is larger than the max_symbols\n";
  for (const failing_case& c : cases) {
    SCOPED_TRACE(c.name);
    temp_dir dir;
    const std::string path = corpus_file(dir, small_corpus(6, 12, 16));
    std::string bad_lines;
    // Five symbols are more than the 4 states, so the string is not left out as too short, and 16
    // is just outside the symbols 0 to 15.
    for (int k : c.failing) bad_lines += "5 " + std::to_string(k) + " 1 2 3 4 16\n";
    write_file(path, read_file(path) + bad_lines);
    const int first = c.failing.front();
    std::string reference_out;
    for (int threads = 1; threads <= 8; ++threads) {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      const whole_run run =
          run_with_threads(std::to_string(threads), {"-s", "4", "-n", "16", "-v", "-v"}, path, dir);
      EXPECT_EQ(run.result.status, 1);
      EXPECT_EQ(occurrences(run.result.err, message), 1u) << run.result.err;
      ASSERT_GE(run.result.err.size(), message.size());
      EXPECT_EQ(run.result.err.substr(run.result.err.size() - message.size()), message);
      // The failing class still announces itself but neither finishes nor leaves a record. With
      // classes 2 and 5 failing, first is 2: two announcements on each stream, one closing line
      // and one record.
      EXPECT_EQ(occurrences(run.result.err, "string number="), static_cast<std::size_t>(first));
      EXPECT_EQ(occurrences(run.result.out, "Using random model"), static_cast<std::size_t>(first));
      EXPECT_EQ(occurrences(run.result.out, "----- Finish training model: "),
                static_cast<std::size_t>(first - 1));
      EXPECT_EQ(occurrences(run.model_file, "Model_ID: "), static_cast<std::size_t>(first - 1));
      // When class 1 fails there is no earlier record to look for.
      if (first > 1) {
        EXPECT_NE(run.model_file.find("Model_ID: " + std::to_string(first - 1) + " "),
                  std::string::npos);
      }
      // The loop starts at one thread, so the reference is set before a run with more threads is
      // compared with it.
      if (threads == 1) reference_out = run.result.out;
      EXPECT_EQ(run.result.out, reference_out);
    }
  }
}

TEST(ThreadsTest, InvalidThreadCountsAreRefusedBeforeTheModelFileIsCreated) {
  temp_dir dir;
  const std::string sequence = dir.file("one.seq");
  write_file(sequence, "3 1 0 1 2\n");
  // A variable that is set but empty is refused as well, and 1025 is the first value above the
  // range. All values share one model path that must not come into being.
  for (const char* value : {"", "0", "-1", "+2", "abc", "2x", " 2", "1025", "99999999999"}) {
    SCOPED_TRACE(value);
    const std::string model_path = dir.file("never.txt");
    const run_result result =
        run_trelm_process({"-n", "3", sequence, model_path}, "", {{"TRELM_THREADS", value}});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              std::string("TRELM_THREADS must be a whole number from 1 to 1024, not \"") + value +
                  "\"\n");
    EXPECT_FALSE(std::filesystem::exists(model_path));
  }
  // Both ends of the range, and leading zeros, are accepted. The huge threshold keeps these runs
  // short, since no training pass starts.
  for (const char* value : {"1", "1024", "007"}) {
    SCOPED_TRACE(value);
    const run_result result = run_trelm_process(
        {"-n", "3", "-e", "1e30", sequence, dir.file("ok.txt")}, "", {{"TRELM_THREADS", value}});
    EXPECT_EQ(result.status, 0) << result.err;
  }
}

}  // namespace
