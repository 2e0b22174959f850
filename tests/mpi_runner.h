// Running trelm-mpi under the MPI launcher for the end-to-end tests.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "process_runner.h"

#if defined(TRELM_MPI_BINARY)
inline constexpr bool kHaveMpi = true;
inline const char* const kMpiBinary = TRELM_MPI_BINARY;
inline const char* const kMpiLauncher = TRELM_MPIEXEC;
#else
inline constexpr bool kHaveMpi = false;
inline const char* const kMpiBinary = "";
inline const char* const kMpiLauncher = "";
#endif

// The reason the MPI tests cannot run here, or empty: trelm-mpi not built,
// or a memory checker wrapping the programs (it would check the launcher).
inline std::string mpi_unavailable() {
  if (!kHaveMpi) return "trelm-mpi is not built (no MPI found)";
  if (!test_wrapper().empty()) return "the MPI launcher is not run under a test wrapper";
  return "";
}

// The environment of a launch: root may start jobs (CI runs as root), the
// launcher's leak reports of a sanitizer build stay out of the streams.
inline std::vector<std::pair<std::string, std::string>> mpi_environment(
    const std::string& threads) {
  return {{"TRELM_THREADS", threads},
          {"OMPI_ALLOW_RUN_AS_ROOT", "1"},
          {"OMPI_ALLOW_RUN_AS_ROOT_CONFIRM", "1"},
          {"ASAN_OPTIONS", "detect_leaks=0"}};
}

// `mpirun -q --oversubscribe -n ranks [launch_options] trelm-mpi args` with
// `threads` training threads on every rank. -q keeps the launcher's own
// notices of a non-zero exit out of the error stream.
inline run_result run_trelm_mpi_process(int ranks, const std::string& threads,
                                        const std::vector<std::string>& args,
                                        const std::vector<std::string>& launch_options = {}) {
  std::vector<std::string> command = {"-q", "--oversubscribe",    "--bind-to", "none",
                                      "-n", std::to_string(ranks)};
  command.insert(command.end(), launch_options.begin(), launch_options.end());
  command.push_back(kMpiBinary);
  command.insert(command.end(), args.begin(), args.end());
  return run_program(kMpiLauncher, command, "", mpi_environment(threads));
}

// A program started in the background with its streams going to files, for
// the tests that act on a run while it is under way.
class background_run {
 public:
  background_run(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& env) {
    std::vector<std::string> command = {program};
    command.insert(command.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out_path = capture_.file("stdout");
    const std::string err_path = capture_.file("stderr");
    child_ = fork();
    if (child_ == 0) {
      redirect_standard_streams(out_path, err_path);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  background_run(const background_run&) = delete;
  background_run& operator=(const background_run&) = delete;
  // A run still going when the test ends is killed.
  ~background_run() {
    if (child_ > 0 && !ended_) {
      kill(child_, SIGKILL);
      waitpid(child_, nullptr, 0);
    }
  }

  // The process started.
  pid_t pid() const { return child_; }

  // Waits up to `seconds` for the end (0: only looks); false when the run
  // is still going.
  bool wait_for_end(int seconds, run_result& result) {
    for (int tick = 0; tick <= seconds * 20; ++tick) {
      if (tick > 0) usleep(50 * 1000);
      int wait_status = 0;
      const pid_t done = waitpid(child_, &wait_status, WNOHANG);
      if (done == child_) {
        ended_ = true;
        result.status = WIFEXITED(wait_status)     ? WEXITSTATUS(wait_status)
                        : WIFSIGNALED(wait_status) ? 128 + WTERMSIG(wait_status)
                                                   : -1;
        result.out = read_file(capture_.file("stdout"));
        result.err = read_file(capture_.file("stderr"));
        return true;
      }
    }
    return false;
  }

 private:
  temp_dir capture_;
  pid_t child_ = -1;
  bool ended_ = false;
};

// Whether the process is stopped (by a signal), as /proc tells.
inline bool is_stopped(pid_t process) {
  const std::string stat = read_file("/proc/" + std::to_string(process) + "/stat");
  const std::size_t paren = stat.rfind(')');
  return paren != std::string::npos && paren + 2 < stat.size() &&
         (stat[paren + 2] == 'T' || stat[paren + 2] == 't');
}

// Waits up to `seconds` until `run` stops itself (the test hook
// TRELM_TEST_STOP_AT); false when it ended or went on instead.
inline bool wait_until_stopped(background_run& run, int seconds) {
  run_result ended;
  for (int tick = 0; tick < seconds * 1000; ++tick) {
    if (is_stopped(run.pid())) return true;
    if (run.wait_for_end(0, ended)) return false;
    usleep(1000);
  }
  return false;
}

// The process of a trelm-mpi rank whose environment holds `marker`
// (NAME=value, set for the launcher) and OMPI_COMM_WORLD_RANK=`rank`, or 0
// when there is none (yet).
inline pid_t find_rank_process(const std::string& marker, int rank) {
  const std::string rank_entry = "OMPI_COMM_WORLD_RANK=" + std::to_string(rank);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string command = read_file(entry.path() / "cmdline");
    command = command.substr(0, command.find('\0'));
    if (command != kMpiBinary) continue;
    std::string environment = read_file(entry.path() / "environ");
    bool has_marker = false, has_rank = false;
    for (std::size_t at = 0; at < environment.size();) {
      const std::size_t end = std::min(environment.find('\0', at), environment.size());
      const std::string variable = environment.substr(at, end - at);
      has_marker = has_marker || variable == marker;
      has_rank = has_rank || variable == rank_entry;
      at = end + 1;
    }
    if (has_marker && has_rank) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}
