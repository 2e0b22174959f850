// --resume after a kill at chosen points: the run stops itself there
// (TRELM_TEST_STOP_AT, the test hook) and is killed with SIGKILL, or ended
// with SIGTERM as a preempted job is; the same command then gives an
// uninterrupted run's model file and streams, the journal's count of
// classes aside, and removes the journal. trelm on one and three threads;
// trelm-mpi losing one rank or the whole job, on this host and across the
// test hosts.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "journal_text.h"
#include "mpi_runner.h"
#include "mpi_test_hosts.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

namespace {

namespace fs = std::filesystem;

using environment = std::vector<std::pair<std::string, std::string>>;

// Every class trains exactly 20 passes, so that a pass count names a place
// inside a known class on one thread.
constexpr int kClasses = 6;
constexpr int kPasses = 20;

// The number of whole entries in a journal's text.
std::size_t journal_entries(const std::string& text) {
  return journal_classes(text).size();
}

// Sends `signal` to a stopped process, and lets it go on to take it.
void send_to_stopped(pid_t process, int signal) {
  kill(process, signal);
  if (signal != SIGKILL) kill(process, SIGCONT);
}

// The model file's temporary files in `dir`, which a SIGKILL leaves.
std::vector<std::string> temporary_models(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(".models.txt.", 0) == 0) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The error stream of a run resumed from `taken` classes: an uninterrupted
// run's, with the line that says so after the totals.
std::string resumed_err(const std::string& reference, const std::string& journal,
                        std::size_t taken) {
  if (taken == 0) return reference;
  const std::string totals_end = "loaded!\n";
  const std::size_t at = reference.find(totals_end);
  if (at == std::string::npos) return "no totals line in the reference\n";
  return reference.substr(0, at + totals_end.size()) + "Resuming from journal " + journal + ": " +
         std::to_string(taken) + (taken == 1 ? " class" : " classes") + " trained before\n" +
         reference.substr(at + totals_end.size());
}

// The names in `dir` that belong to a journal (the journal and its
// temporary files).
std::vector<std::string> journal_names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".journal") != std::string::npos) names.push_back(name);
  }
  return names;
}

struct resume_points : ::testing::Test {
  void SetUp() override {
    sequence = dir.file("train.seq");
    write_file(sequence, format_sequence_file(sample_corpus(
                             corpora::small_corpus(kClasses, 40, 32, 2027, {20, 30, 60, 5}))));
    models = dir.file("models.txt");
    journal = models + ".journal";
    options = {"-s", "6", "-n", "32", "-e", "0", "--max-passes", std::to_string(kPasses)};
    args = options;
    args.insert(args.end(), {"--resume", sequence, models});
    std::vector<std::string> plain = options;
    plain.insert(plain.end(), {sequence, dir.file("reference.txt")});
    reference = run_trelm_process(plain, "", {{"TRELM_THREADS", "1"}});
    expected = read_file(dir.file("reference.txt"));
  }

  // Starts a fresh run over a previous model file, with no journal.
  void start_afresh() {
    std::error_code ignored;
    fs::remove(journal, ignored);
    write_file(models, previous);
  }

  // Runs the same command again and checks what the resumed run gives.
  void expect_resumed(const std::function<run_result()>& resume) {
    ASSERT_TRUE(fs::exists(journal)) << "no journal after the kill";
    const std::size_t taken = journal_entries(read_file(journal));
    const run_result resumed = resume();
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    EXPECT_EQ(read_file(models), expected);
    EXPECT_EQ(resumed.out, reference.out);
    EXPECT_EQ(resumed.err, resumed_err(reference.err, journal, taken));
    EXPECT_EQ(journal_names(dir.path()), std::vector<std::string>());
  }

  // trelm with `threads` threads, stopped at `point` and killed there
  // with `signal`; the journal's entries at the kill.
  std::size_t kill_trelm_at(const std::string& point, const std::string& threads,
                            int signal = SIGKILL) {
    start_afresh();
    background_run run(TRELM_BINARY, args,
                       {{"TRELM_THREADS", threads}, {"TRELM_TEST_STOP_AT", point}});
    run_result ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (!is_stopped(run.pid())) {
      if (run.wait_for_end(0, ended) || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "the run never stopped at " << point << ": " << ended.err;
        return 0;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    send_to_stopped(run.pid(), signal);
    EXPECT_TRUE(run.wait_for_end(30, ended));
    EXPECT_EQ(ended.status, 128 + signal);
    return journal_entries(read_file(journal));
  }

  temp_dir dir;
  std::string sequence, models, journal;
  std::vector<std::string> options, args;
  run_result reference;
  std::string expected;
  const std::string previous = "the previous model file\n";
};

struct trelm_point {
  const char* point;
  std::size_t entries;  // the journal's entries at the kill on one thread
  bool replaced;        // whether the model file was already in place
  int signal = SIGKILL;
};

// From the journal's header alone to the model file renamed into place.
const trelm_point kTrelmPoints[] = {
    {"journal-open", 0, false},          // before the first class
    {"pass:1", 0, false},                // inside the first class
    {"journal-add:1", 1, false},         // between classes 1 and 2
    {"pass:50", 2, false},               // inside class 3
    {"journal-add:3", 3, false},         // between classes 3 and 4
    {"pass:101", 5, false},              // the last class's first pass
    {"journal-add:6", 6, false},         // every class journaled
    {"model-rename", kClasses, false},   // the records synced, not yet renamed
    {"journal-remove", kClasses, true},  // renamed, the journal not yet removed
    // Terminated: the temporary model file goes, the journal stays.
    {"journal-add:2", 2, false, SIGTERM},
    {"pass:70", 3, false, SIGTERM},
};

void expect_trelm_points(resume_points& test, const std::string& threads) {
  ASSERT_EQ(test.reference.status, 0) << test.reference.err;
  for (const trelm_point& p : kTrelmPoints) {
    SCOPED_TRACE(std::string(p.signal == SIGKILL ? "killed" : "terminated") + " at " + p.point +
                 " on " + threads + " threads");
    const std::vector<std::string> left_before = temporary_models(test.dir.path());
    const std::size_t entries = test.kill_trelm_at(p.point, threads, p.signal);
    if (p.signal != SIGKILL) {
      EXPECT_EQ(temporary_models(test.dir.path()), left_before);
    }
    // On several threads the classes in flight finish in any order; a
    // count of journal additions is exact all the same, while the run stays
    // stopped until SIGKILL. A catchable signal lets the other threads run
    // until its handler ends the program, so they may add a class or more.
    const bool at_addition = std::string(p.point).rfind("pass", 0) != 0;
    if (threads == "1" || (at_addition && p.signal == SIGKILL)) {
      EXPECT_EQ(entries, p.entries);
    } else if (at_addition) {
      EXPECT_GE(entries, p.entries);
    }
    EXPECT_EQ(read_file(test.models), p.replaced ? test.expected : test.previous);
    test.expect_resumed([&] {
      return run_trelm_process(test.args, "", {{"TRELM_THREADS", threads}});
    });
  }
}

TEST_F(resume_points, TrelmKilledAtEachPointOnOneThreadResumesToTheSameBytes) {
  expect_trelm_points(*this, "1");
}

TEST_F(resume_points, TrelmKilledAtEachPointOnThreeThreadsResumesToTheSameBytes) {
  expect_trelm_points(*this, "3");
}

// A run resumed twice, killed again inside the resumed part, still ends
// with the same bytes.
TEST_F(resume_points, ARunKilledAgainAfterResumingResumesToTheSameBytes) {
  ASSERT_EQ(kill_trelm_at("journal-add:2", "1"), 2u);
  // The resumed run counts its own additions and passes.
  background_run again(TRELM_BINARY, args,
                       {{"TRELM_THREADS", "1"}, {"TRELM_TEST_STOP_AT", "pass:30"}});
  run_result ended;
  while (!is_stopped(again.pid()) && !again.wait_for_end(0, ended)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  kill(again.pid(), SIGKILL);
  again.wait_for_end(30, ended);
  EXPECT_EQ(journal_entries(read_file(journal)), 3u);
  expect_resumed([&] { return run_trelm_process(args, "", {{"TRELM_THREADS", "1"}}); });
}

// The one journal in the test's directory, by its name.
std::string the_journal_name(const std::string& dir) {
  const std::vector<std::string> names = journal_names(dir);
  return names.size() == 1 ? names.front() : "";
}

// Model file names up to the longest file name: the journal and its
// temporary name stay valid file names (a long base is cut, and told apart
// by a checksum of the whole), and a killed run finds its journal again.
TEST_F(resume_points, ModelFileNamesAtTheLimitKeepValidJournalNames) {
  ASSERT_EQ(reference.status, 0) << reference.err;
  std::vector<std::string> cut_names;
  for (const std::size_t length : {240u, 241u, 247u, 248u, 255u}) {
    for (const char last : {'a', 'b'}) {
      SCOPED_TRACE(std::to_string(length) + " bytes, ending in " + last);
      const std::string base = std::string(length - 1, 'm') + last;
      models = dir.file(base);
      args.back() = models;
      journal = models + ".journal";
      kill_trelm_at("journal-add:2", "1");
      const std::string name = the_journal_name(dir.path());
      ASSERT_FALSE(name.empty());
      EXPECT_LE(name.size(), 255u);
      if (length + 8 <= 255) {
        EXPECT_EQ(name, base + ".journal");
      } else {
        EXPECT_EQ(name.substr(0, 230), base.substr(0, 230));
        EXPECT_EQ(name.substr(name.size() - 8), ".journal");
        cut_names.push_back(name);
      }
      journal = dir.file(name);
      EXPECT_EQ(journal_entries(read_file(journal)), 2u);
      expect_resumed([&] { return run_trelm_process(args, "", {{"TRELM_THREADS", "1"}}); });
      fs::remove(models);
    }
  }
  // Names cut alike keep journals of their own.
  std::sort(cut_names.begin(), cut_names.end());
  EXPECT_EQ(std::unique(cut_names.begin(), cut_names.end()), cut_names.end());
  EXPECT_EQ(cut_names.size(), 4u);
}

// trelm-mpi on three ranks, rank `victim` stopped at `point`; then that
// rank alone is killed (the launcher ends the job), or every rank at once.
struct mpi_point {
  const char* point;
  int victim;
  bool whole_job;
  int signal = SIGKILL;
};

const mpi_point kMpiPoints[] = {
    {"journal-open", 0, false},   // rank 0 before the first class
    {"pass:3", 1, false},         // rank 1 inside its first class
    {"journal-add:2", 0, false},  // rank 0 between classes
    {"pass:10", 2, true},         // every rank, rank 2 inside its first class
    {"journal-add:4", 0, true},   // every rank, rank 0 between classes
    {"model-rename", 0, false},   // rank 0 with the records synced
    {"journal-remove", 0, true},  // every rank, the model file in place
    // A preempted job: every rank terminated.
    {"journal-add:3", 0, true, SIGTERM},
};

class mpi_job {
 public:
  static inline int jobs_started = 0;

  // `launcher` and `launch` start the launcher; each rank is given its
  // own part of the command line, the victim's with the stop.
  mpi_job(const std::string& launcher, std::vector<std::string> launch,
          const std::vector<std::string>& args, const mpi_point& p, int ranks)
      : marker_("TRELM_TEST_RUN=resume-points-" + std::to_string(getpid()) + "-" +
                std::to_string(++jobs_started)) {
    for (int rank = 0; rank < ranks; ++rank) {
      if (rank > 0) launch.push_back(":");
      launch.insert(launch.end(), {"-n", "1"});
      if (rank == p.victim) {
        launch.insert(launch.end(), {"-x", std::string("TRELM_TEST_STOP_AT=") + p.point});
      }
      launch.push_back(kMpiBinary);
      launch.insert(launch.end(), args.begin(), args.end());
    }
    environment env = mpi_environment("1");
    env.emplace_back("TRELM_TEST_RUN", marker_.substr(marker_.find('=') + 1));
    run_.emplace(launcher, launch, env);
  }

  // Waits until rank `victim` stops, sends it (or every rank) the signal
  // and waits for the job's end; false when it never stopped.
  bool kill_at_stop(const mpi_point& p, int ranks) {
    run_result ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    pid_t victim = 0;
    while (victim == 0 || !is_stopped(victim)) {
      if (run_->wait_for_end(0, ended) || std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << "rank " << p.victim << " never stopped at " << p.point << ": "
                      << ended.err;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      if (victim == 0) victim = find_rank_process(marker_, p.victim);
    }
    std::vector<pid_t> killed = {victim};
    for (int rank = 0; p.whole_job && rank < ranks; ++rank) {
      if (rank != p.victim) killed.push_back(find_rank_process(marker_, rank));
    }
    for (const pid_t process : killed) {
      if (process != 0) send_to_stopped(process, p.signal);
    }
    const bool ended_in_time = run_->wait_for_end(60, ended);
    EXPECT_TRUE(ended_in_time) << "the job did not end within 60 s of the kill";
    EXPECT_NE(ended.status, 0);
    return ended_in_time;
  }

 private:
  std::string marker_;
  std::optional<background_run> run_;
};

// Kills at every point of kMpiPoints and resumes with `resume`.
void expect_mpi_points(resume_points& test, const std::string& launcher,
                       const std::vector<std::string>& launch,
                       const std::function<run_result()>& resume) {
  ASSERT_EQ(test.reference.status, 0) << test.reference.err;
  std::vector<std::string> stopping = launch;
  // The launcher ends the other ranks with SIGTERM and, after a grace
  // period, SIGKILL: a stopped rank takes the SIGKILL.
  stopping.insert(stopping.end(), {"--mca", "odls_base_sigkill_timeout", "3"});
  for (const mpi_point& p : kMpiPoints) {
    SCOPED_TRACE(std::string("rank ") + std::to_string(p.victim) + " stopped at " + p.point +
                 (p.whole_job ? ", every rank" : ", that rank") +
                 (p.signal == SIGKILL ? " killed" : " terminated"));
    test.start_afresh();
    mpi_job job(launcher, stopping, test.args, p, 3);
    if (!job.kill_at_stop(p, 3)) continue;
    test.expect_resumed(resume);
  }
}

TEST_F(resume_points, TrelmMpiLosingARankOrTheJobAtEachPointResumesToTheSameBytes) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  expect_mpi_points(*this, kMpiLauncher, {"-q", "--oversubscribe", "--bind-to", "none"},
                    [this] { return run_trelm_mpi_process(3, "1", args); });
}

TEST_F(resume_points, TrelmMpiOnTheTestHostsResumesToTheSameBytesAfterEachKill) {
  test_hosts hosts;
  REQUIRE_TEST_HOSTS(hosts);
  const std::string ip = ip_command();
  expect_mpi_points(*this, ip, hosts.launcher(), [&] {
    std::vector<std::string> command = hosts.launch(3);
    command.push_back(kMpiBinary);
    command.insert(command.end(), args.begin(), args.end());
    run_result resumed = run_program(ip, command, "", mpi_environment("1"));
    resumed.err = without_launcher_notices(resumed.err);
    return resumed;
  });
}

}  // namespace
