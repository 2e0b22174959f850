// Whole trelm-score runs on models trained by trelm: ensembles of several
// records per class against the scores of single-file runs, output that
// is the same for every thread count, and a model file read from a pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "process_runner.h"

namespace {

const std::string kWords = std::string(TRELM_SOURCE_DIR) + "/examples/words.seq";

run_result run_score(const std::vector<std::string>& args,
                     const std::vector<std::pair<std::string, std::string>>& env = {}) {
  return run_program(TRELM_SCORE_BINARY, args, "", env);
}

// Trains the word models with `states` states from `seed` into `path`.
void train(const std::string& path, int states, int seed) {
  const run_result r = run_trelm_process(
      {"-s", std::to_string(states), "-n", "64", "-S", std::to_string(seed), kWords, path});
  ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> parts;
  std::istringstream in(line);
  for (std::string part; std::getline(in, part, '\t');) parts.push_back(part);
  return parts;
}

// The -v lines of a run, split into fields.
std::vector<std::vector<std::string>> listing(const std::string& out) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line) && !line.empty();) rows.push_back(fields(line));
  return rows;
}

std::string text_of(const std::string& path) {
  return read_file(path);
}

// Three runs of five states from seeds 1, 2 and 3, and one of three
// states from seed 4: one class is scored by the sum of its records'
// scores, each within the rounding of the printed six decimals of the
// single-file runs, and the recognised class is the one with the highest
// sum.
TEST(ScoreEnsembles, ClassScoresAreSumsOfTheSingleFileScores) {
  temp_dir dir;
  const int states[] = {5, 5, 5, 3};
  std::vector<std::string> files;
  for (int r = 0; r < 4; ++r) {
    files.push_back(dir.file("m" + std::to_string(r + 1) + ".txt"));
    train(files.back(), states[r], r + 1);
  }
  std::vector<std::vector<std::vector<std::string>>> single;
  for (const std::string& file : files) {
    const run_result r = run_score({"-v", file, kWords});
    ASSERT_EQ(r.status, 0) << r.err;
    single.push_back(listing(r.out));
  }
  struct ensemble_case {
    const char* name;
    std::vector<int> members;  // the files concatenated, in order
  };
  const ensemble_case cases[] = {
      {"two seeds", {0, 1}},
      {"three seeds", {0, 1, 2}},
      {"the same file twice", {2, 2}},
      {"different numbers of states", {3, 0}},
  };
  for (const ensemble_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string joined;
    for (int m : c.members) joined += text_of(files[m]);
    write_file(dir.file("ens.txt"), joined);
    const run_result r = run_score({"-v", dir.file("ens.txt"), kWords});
    ASSERT_EQ(r.status, 0) << r.err;
    const auto rows = listing(r.out);
    ASSERT_EQ(rows.size(), single[0].size());
    int decided = 0;
    for (std::size_t s = 0; s < rows.size(); ++s) {
      // Number, label, recognised class, best score, then the 10 classes.
      ASSERT_EQ(rows[s].size(), 14u) << "string " << s + 1;
      int best = -1;
      double best_sum = 0, second = -1e300;
      for (int k = 0; k < 10; ++k) {
        double sum = 0;
        for (int m : c.members) sum += std::stod(single[m][s][4 + k]);
        const double listed = std::stod(rows[s][4 + k]);
        EXPECT_NEAR(listed, sum, 1e-6 * c.members.size()) << "string " << s + 1 << " class " << k;
        if (best < 0 || sum > best_sum) {
          if (best >= 0) second = best_sum;
          best = k;
          best_sum = sum;
        } else if (sum > second) {
          second = sum;
        }
      }
      if (best_sum - second < 1e-4) continue;  // too close to tell from six decimals
      ++decided;
      EXPECT_EQ(rows[s][2], std::to_string(best + 1)) << "string " << s + 1;
      EXPECT_EQ(rows[s][3], rows[s][4 + best]) << "string " << s + 1;
    }
    EXPECT_GT(decided, 400);
    // The summary counts the ensemble's choices.
    int right = 0;
    for (const auto& row : rows) right += row[1] == row[2] ? 1 : 0;
    EXPECT_NE(r.out.find("recognised correctly: " + std::to_string(right) + " of 462"),
              std::string::npos);
  }
}

// The output is byte for byte the same on every number of threads, for a
// file of single records and for an ensemble.
TEST(ScoreThreads, OutputIsTheSameForEveryThreadCount) {
  temp_dir dir;
  train(dir.file("a.txt"), 6, 3);
  train(dir.file("b.txt"), 4, 5);
  write_file(dir.file("ens.txt"), text_of(dir.file("a.txt")) + text_of(dir.file("b.txt")));
  for (const char* models : {"a.txt", "ens.txt"}) {
    SCOPED_TRACE(models);
    const run_result one = run_score({"-v", dir.file(models), kWords}, {{"TRELM_THREADS", "1"}});
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(listing(one.out).size(), 462u);
    for (const char* threads : {"2", "3", "5", "8", "15", "64"}) {
      const run_result r =
          run_score({"-v", dir.file(models), kWords}, {{"TRELM_THREADS", threads}});
      EXPECT_EQ(r.status, 0) << threads;
      EXPECT_EQ(r.out, one.out) << threads << " threads";
      EXPECT_EQ(r.err, "") << threads;
    }
  }
  const run_result bad = run_score({dir.file("a.txt"), kWords}, {{"TRELM_THREADS", "0"}});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "TRELM_THREADS must be a whole number from 1 to 1024, not \"0\"\n");
}

// Writes `text` into the FIFO at `path` once a reader opens it.
std::thread feed_fifo(const std::string& path, std::string text) {
  return std::thread([path, text = std::move(text)] {
    const int fd = open(path.c_str(), O_WRONLY);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    close(fd);
  });
}

// The model file is read in one pass: from a FIFO and from a process
// substitution (the test file as well), the output is that of the regular
// file; a bad record
// arriving through a FIFO is refused all the same.
TEST(ScorePipes, ModelFileFromAPipe) {
  temp_dir dir;
  train(dir.file("m.txt"), 5, 9);
  const std::string models = text_of(dir.file("m.txt"));
  const run_result regular = run_score({"-v", dir.file("m.txt"), kWords});
  ASSERT_EQ(regular.status, 0) << regular.err;

  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer = feed_fifo(fifo, models);
  const run_result piped = run_score({"-v", fifo, kWords});
  writer.join();
  EXPECT_EQ(piped.status, 0) << piped.err;
  EXPECT_EQ(piped.out, regular.out);

  const run_result substituted =
      run_program("/bin/bash", {"-c", std::string("exec \"$0\" -v <(cat \"$1\") \"$2\""),
                                TRELM_SCORE_BINARY, dir.file("m.txt"), kWords});
  EXPECT_EQ(substituted.status, 0) << substituted.err;
  EXPECT_EQ(substituted.out, regular.out);
  const run_result both =
      run_program("/bin/bash", {"-c", std::string("exec \"$0\" -v <(cat \"$1\") <(cat \"$2\")"),
                                TRELM_SCORE_BINARY, dir.file("m.txt"), kWords});
  EXPECT_EQ(both.status, 0) << both.err;
  EXPECT_EQ(both.out, regular.out);

  writer = feed_fifo(fifo, models + "end\n");
  const run_result refused = run_score({"-v", fifo, kWords});
  writer.join();
  EXPECT_EQ(refused.status, 1);
  const std::size_t lines =
      static_cast<std::size_t>(std::count(models.begin(), models.end(), '\n'));
  EXPECT_EQ(refused.err, "model file " + fifo + ": record 11: line " + std::to_string(lines + 1) +
                             ": not a record header\n");
  EXPECT_EQ(refused.out, "");
}

}  // namespace
