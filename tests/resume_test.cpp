// --resume: a run killed at any point and run again with the same command
// trains only the classes missing from its journal and writes the bytes of
// a run never interrupted, with trelm on one and several threads and with
// trelm-mpi; a journal of another run is refused, and one found without
// --resume is left as it is.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journal_text.h"
#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

namespace fs = std::filesystem;

// A training file of six classes, each taking a good part of a second on
// one thread, so that a kill lands inside a class.
struct resume_case : ::testing::Test {
  void SetUp() override {
    sequence = dir.file("train.seq");
    write_file(sequence,
               format_sequence_file(sample_corpus(corpora::small_corpus(6, 100, 32, 23))));
    models = dir.file("models.txt");
    journal = models + ".journal";
    args = {"-s", "6", "-n", "32", "-e", "0.0003", "--resume", sequence, models};
  }

  run_result uninterrupted(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> plain = extra;
    for (const std::string& arg : args) {
      if (arg != "--resume") plain.push_back(arg);
    }
    plain.back() = dir.file("reference.txt");
    return run_trelm_process(plain);
  }

  // Starts `program` (trelm, or the launcher of trelm-mpi), waits until
  // the journal holds `entries` whole classes (or the run has ended), and
  // kills the program, or with `victim_rank` that rank, with SIGKILL.
  // Returns the journal's text at the kill.
  std::string kill_at(const std::string& program, const std::vector<std::string>& command,
                      const std::vector<std::pair<std::string, std::string>>& env,
                      std::size_t entries, int victim_rank = -1) {
    std::error_code ignored;
    fs::remove(journal, ignored);
    background_run run(program, command, env);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    std::string text;
    run_result ended;
    while (std::chrono::steady_clock::now() < deadline && !run.wait_for_end(0, ended)) {
      if (fs::exists(journal)) {
        text = read_file(journal);
        if (text.find("\n\n") != std::string::npos && journal_classes(text).size() >= entries) {
          break;
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // trelm is killed by background_run on its way out; the launcher ends
    // the job once a rank is gone.
    if (victim_rank >= 0) {
      if (const pid_t process = find_rank_process(marker, victim_rank); process != 0) {
        kill(process, SIGKILL);
      }
      run.wait_for_end(60, ended);
    }
    return text;
  }

  temp_dir dir;
  std::string sequence, models, journal;
  std::vector<std::string> args;
  std::string marker;
};

// Kills at every stage, from the header alone to every class written (the
// model file being renamed), and compares the resumed run's bytes.
void expect_resumed_bytes(resume_case& test, const std::string& threads) {
  const run_result reference = test.uninterrupted();
  ASSERT_EQ(reference.status, 0) << reference.err;
  const std::string expected = read_file(test.dir.file("reference.txt"));
  for (const std::size_t entries : {0u, 1u, 3u, 5u, 6u}) {
    SCOPED_TRACE("killed with " + std::to_string(entries) + " classes in the journal");
    test.kill_at(TRELM_BINARY, test.args, {{"TRELM_THREADS", threads}}, entries);
    const std::size_t taken = journal_classes(read_file(test.journal)).size();
    const run_result resumed = run_trelm_process(test.args, "", {{"TRELM_THREADS", threads}});
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file(test.models), expected);
    EXPECT_EQ(resumed.out, reference.out);
    EXPECT_FALSE(fs::exists(test.journal));
    if (taken > 0) {
      EXPECT_NE(resumed.err.find(": " + std::to_string(taken) +
                                 (taken == 1 ? " class" : " classes") + " trained before\n"),
                std::string::npos)
          << resumed.err;
    }
  }
}

TEST_F(resume_case, KilledAnywhereOnOneThreadResumesToTheSameBytes) {
  expect_resumed_bytes(*this, "1");
}

TEST_F(resume_case, KilledAnywhereOnThreeThreadsResumesToTheSameBytes) {
  expect_resumed_bytes(*this, "3");
}

// A journal whose last class was cut short by the kill loses only that
// class; a damaged one is no better.
TEST_F(resume_case, AClassCutShortInTheJournalIsTrainedAgain) {
  const run_result reference = uninterrupted();
  ASSERT_EQ(reference.status, 0);
  const std::string text = kill_at(TRELM_BINARY, args, {{"TRELM_THREADS", "1"}}, 3);
  ASSERT_GE(journal_classes(text).size(), 3u);
  const std::string whole = read_file(journal);
  const std::size_t second = whole.find("\nclass ", whole.find("\n\nclass ") + 2);
  ASSERT_NE(second, std::string::npos);
  for (const std::size_t cut : {second + 10, second + 60, whole.size() - 1}) {
    write_file(journal, whole.substr(0, cut));
    const run_result resumed = run_trelm_process(args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file(models), read_file(dir.file("reference.txt")));
  }
  std::string damaged = whole;
  damaged[whole.size() - 20] ^= 1;
  write_file(journal, damaged);
  EXPECT_EQ(run_trelm_process(args).status, 0);
  EXPECT_EQ(read_file(models), read_file(dir.file("reference.txt")));
}

// The classes in the journal are taken as they are, not trained again: a
// record of the run's sizes put there by hand (class 2 trained from
// another seed) comes out in its class's place.
TEST_F(resume_case, AResumedRunWritesTheJournaledClassesWithoutTrainingThem) {
  const std::string text = kill_at(TRELM_BINARY, args, {{"TRELM_THREADS", "1"}}, 0);
  const std::vector<std::string> sizes = {"-s", "6", "-n", "32", "-e", "0.0003", "-i", "2"};
  std::vector<std::string> own = sizes, other = sizes;
  own.insert(own.end(), {sequence, dir.file("own.txt")});
  other.insert(other.end(), {"-S", "5", sequence, dir.file("other.txt")});
  ASSERT_EQ(run_trelm_process(own).status, 0);
  ASSERT_EQ(run_trelm_process(other).status, 0);
  const std::string record = read_file(dir.file("other.txt"));
  ASSERT_NE(record, read_file(dir.file("own.txt")));
  write_file(journal, journal_header(text) + journal_entry_text({2, "", "", record}));
  const run_result resumed = run_trelm_process(args);
  ASSERT_EQ(resumed.status, 0) << resumed.err;
  const std::string written = read_file(models);
  EXPECT_EQ(written.find("Model_ID: 1 "), 0u);
  EXPECT_NE(written.find("\n" + record + "Model_ID: 3 "), std::string::npos);
  EXPECT_EQ(written.find("Model_ID: 2 "), written.rfind("Model_ID: 2 "));
  EXPECT_NE(resumed.err.find("Resuming from journal " + journal + ": 1 class trained before\n"),
            std::string::npos);
}

// A journal of another run is refused, saying what differs; the model file
// and the journal stay as they were.
TEST_F(resume_case, AJournalOfAnotherRunIsRefused) {
  kill_at(TRELM_BINARY, args, {{"TRELM_THREADS", "1"}}, 1);
  const std::string kept = read_file(journal);
  write_file(models, "the previous model file\n");
  struct change {
    std::vector<std::string> args;
    std::string says;
  };
  std::vector<change> changes = {
      {{"-s", "5", "-n", "32", "-e", "0.0003", "--resume"}, "states (-s): 6 there, 5 here"},
      {{"-s", "6", "-n", "32", "-e", "0.01", "--resume"}, "threshold (-e): 0.000300000014 there"},
      {{"-s", "6", "-n", "32", "-e", "0.0003", "-v", "--resume"}, "report level (-v): 0 there"},
  };
  for (change& c : changes) {
    c.args.push_back(sequence);
    c.args.push_back(models);
    const run_result refused = run_trelm_process(c.args);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("journal " + journal + " is of another run ("), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find(c.says), std::string::npos) << refused.err;
  }
  // The same size, other content.
  std::string changed = read_file(sequence);
  changed[changed.size() - 2] = changed[changed.size() - 2] == '1' ? '2' : '1';
  write_file(sequence, changed);
  const run_result refused = run_trelm_process(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("training file checksum: "), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("training file size"), std::string::npos) << refused.err;
  EXPECT_EQ(read_file(models), "the previous model file\n");
  EXPECT_EQ(read_file(journal), kept);

  write_file(journal, "not a journal\n");
  const run_result other = run_trelm_process(args);
  EXPECT_EQ(other.status, 1);
  EXPECT_NE(other.err.find("journal " + journal + " is not a journal of trelm; remove it"),
            std::string::npos);
}

// Without --resume a journal is mentioned once and left alone, and the run
// is today's.
TEST_F(resume_case, WithoutResumeAJournalIsMentionedAndLeftAlone) {
  const run_result reference = uninterrupted();
  kill_at(TRELM_BINARY, args, {{"TRELM_THREADS", "1"}}, 2);
  const std::string kept = read_file(journal);
  std::vector<std::string> plain(args.begin(), args.end());
  std::erase(plain, "--resume");
  const run_result run = run_trelm_process(plain);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "Note: journal " + journal +
                         " of an interrupted run is left as it is; --resume continues that run\n" +
                         reference.err);
  EXPECT_EQ(read_file(models), read_file(dir.file("reference.txt")));
  EXPECT_EQ(read_file(journal), kept);
}

// trelm-mpi: rank 0 or rank 1 lost mid-run; the run resumed on another
// number of ranks, or by trelm, gives the same bytes, and trelm-mpi takes
// up trelm's journal.
TEST_F(resume_case, TrelmMpiResumesAfterALostRankToTheSameBytes) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  ASSERT_EQ(uninterrupted().status, 0);
  const std::string expected = read_file(dir.file("reference.txt"));
  auto env = mpi_environment("1");
  marker = "TRELM_TEST_RUN=resume-" + std::to_string(getpid());
  env.emplace_back("TRELM_TEST_RUN", marker.substr(marker.find('=') + 1));
  for (const std::size_t entries : {0u, 2u, 4u}) {
    SCOPED_TRACE("killed with " + std::to_string(entries) + " classes in the journal");
    std::vector<std::string> command = {"-q", "--oversubscribe", "--bind-to", "none", "-n",
                                        "2",  kMpiBinary};
    command.insert(command.end(), args.begin(), args.end());
    kill_at(kMpiLauncher, command, env, entries, entries == 2 ? 1 : 0);
    const run_result resumed = run_trelm_mpi_process(3, "1", args);
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file(models), expected);
    EXPECT_FALSE(fs::exists(journal));
  }
  kill_at(TRELM_BINARY, args, {{"TRELM_THREADS", "1"}}, 3);
  const run_result taken_up = run_trelm_mpi_process(2, "2", args);
  ASSERT_EQ(taken_up.status, 0) << taken_up.err;
  EXPECT_NE(taken_up.err.find("Resuming from journal"), std::string::npos);
  EXPECT_EQ(read_file(models), expected);
}

}  // namespace
