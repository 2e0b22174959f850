// trelm-mpi when a rank dies: a rank killed in the middle of a run, on this
// host or on another test host, must end the job soon, with a non-zero
// status and the previous model file as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "mpi_runner.h"
#include "mpi_test_hosts.h"
#include "process_runner.h"

namespace {

// Starts a long run, kills the process of rank `victim` with `signal` once
// it has been training for a while, and checks the end of the job.
void kill_a_rank_mid_run(const std::string& program, std::vector<std::string> launch, int victim,
                         int signal) {
  temp_dir dir;
  // A threshold of 0 keeps every class training for thousands of passes.
  const std::string sequence = write_corpus(dir, 6, 300, 200);
  const std::string models = dir.file("models.txt");
  const std::string previous = "the previous model file\n";
  write_file(models, previous);
  // The launcher ends the other ranks with SIGTERM and, after a grace
  // period, SIGKILL; rank 0 needs the SIGTERM to remove its temporary file,
  // so the grace period must outlast a busy machine's delays.
  launch.insert(launch.end(), {"--mca", "odls_base_sigkill_timeout", "3"});
  launch.push_back(kMpiBinary);
  launch.insert(launch.end(), {"-s", "5", "-n", "32", "-e", "0", sequence, models});
  const std::string marker = "TRELM_TEST_RUN=" + std::to_string(getpid()) + "-" +
                             std::to_string(victim) + "-" + std::to_string(signal);
  auto env = mpi_environment("1");
  env.emplace_back("TRELM_TEST_RUN", marker.substr(marker.find('=') + 1));
  background_run job(program, launch, env);

  pid_t rank_process = 0;
  for (int tick = 0; tick < 600 && rank_process == 0; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    rank_process = find_rank_process(marker, victim);
  }
  ASSERT_NE(rank_process, 0) << "rank " << victim << " never started";
  std::this_thread::sleep_for(std::chrono::seconds(2));  // well into training
  ASSERT_EQ(kill(rank_process, signal), 0);

  run_result ended;
  ASSERT_TRUE(job.wait_for_end(60, ended)) << "the job did not end within 60 s of the kill";
  EXPECT_NE(ended.status, 0);
  EXPECT_EQ(read_file(models), previous);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"corpus.seq", "models.txt"}));
}

TEST(MpiFaultsTest, AKilledRankEndsTheJobAndKeepsThePreviousModelFile) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const std::vector<std::string> launch = {"-q", "--oversubscribe", "--bind-to", "none", "-n", "3"};
  for (const int victim : {1, 2}) {
    SCOPED_TRACE(victim);
    kill_a_rank_mid_run(kMpiLauncher, launch, victim, SIGKILL);
  }
  SCOPED_TRACE("rank 0 terminated");
  kill_a_rank_mid_run(kMpiLauncher, launch, 0, SIGTERM);
}

TEST(MpiFaultsTest, ARankKilledOnAnotherHostEndsTheJobAndKeepsThePreviousModelFile) {
  test_hosts hosts;
  REQUIRE_TEST_HOSTS(hosts);
  kill_a_rank_mid_run(ip_command(), hosts.launch(3), 2, SIGKILL);
}

// A rank other than 0 that cannot start (its own TRELM_THREADS, or a
// training file missing on its host) ends the run before training with its
// status, which rank 0 reports; the previous model file stays.
TEST(MpiFaultsTest, ARankThatCannotStartEndsTheRunBeforeTraining) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  temp_dir dir;
  const std::string sequence = write_corpus(dir, 3, 10, 40);
  struct start_case {
    const char* name;
    const char* threads;  // rank 1's TRELM_THREADS
    bool missing_file;    // rank 1 is given a training file that does not exist
  };
  for (const start_case& c :
       {start_case{"threads", "abc", false}, start_case{"training file", "1", true}}) {
    SCOPED_TRACE(c.name);
    const std::string models = dir.file("models.txt");
    const std::string previous = "the previous model file\n";
    write_file(models, previous);
    const std::vector<std::string> options = {"-s", "4", "-n", "32"};
    std::vector<std::string> launch = {"-q", "--oversubscribe", "-n",      "1",
                                       "-x", "TRELM_THREADS=2", kMpiBinary};
    launch.insert(launch.end(), options.begin(), options.end());
    launch.insert(launch.end(), {sequence, models, ":", "-n", "1", "-x",
                                 std::string("TRELM_THREADS=") + c.threads, kMpiBinary});
    launch.insert(launch.end(), options.begin(), options.end());
    launch.insert(launch.end(), {c.missing_file ? dir.file("missing.seq") : sequence, models});
    const run_result run = run_program(kMpiLauncher, launch, "", mpi_environment("1"));
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    const std::string message = "rank 1 of the run stopped with status 1 before training\n";
    ASSERT_GE(run.err.size(), message.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message);
    EXPECT_EQ(read_file(models), previous);
  }
}

}  // namespace
