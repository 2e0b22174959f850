// Three test hosts on one machine for MPI runs over a network, and the
// launcher's arguments that start ranks on them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mpi_runner.h"
#include "process_runner.h"
#include "sequence_sampler.h"
#include "training_corpora.h"

inline const std::string kTestDir = std::string(TRELM_SOURCE_DIR) + "/tests";

inline std::string ip_command() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

inline std::string write_corpus(const temp_dir& dir, int classes, int strings, int length) {
  const corpus_options corpus =
      corpora::small_corpus(classes, strings, 32, 2026, {20, length / 2, length, 5});
  const std::string path = dir.file("corpus.seq");
  write_file(path, format_sequence_file(sample_corpus(corpus)));
  return path;
}

// `err` without the launcher's own notice that a loaded machine can give
// when its remote shell has started before the launcher sets the shell's
// process group ("[host:pid] plm:rsh: Warning: setpgid(...) failed ...").
inline std::string without_launcher_notices(const std::string& err) {
  std::string kept;
  for (std::size_t at = 0; at < err.size();) {
    const std::size_t end = std::min(err.find('\n', at), err.size() - 1) + 1;
    const std::string line = err.substr(at, end - at);
    if (!(line.rfind("[", 0) == 0 &&
          line.find("] plm:rsh: Warning: setpgid(") != std::string::npos)) {
      kept += line;
    }
    at = end;
  }
  return kept;
}

// Three hosts for one test, removed after it.
class test_hosts {
 public:
  test_hosts() : tag_("tm" + std::to_string(getpid())) {
    const std::string ip = ip_command();
    if (ip.empty()) {
      reason_ = "no ip command";
      return;
    }
    const run_result made = run_program("/bin/sh", {kTestDir + "/mpi_test_hosts.sh", "up", tag_});
    if (made.status != 0) reason_ = "network namespaces cannot be made here: " + made.err;
  }
  test_hosts(const test_hosts&) = delete;
  test_hosts& operator=(const test_hosts&) = delete;
  ~test_hosts() { run_program("/bin/sh", {kTestDir + "/mpi_test_hosts.sh", "down", tag_}); }

  // Empty when the hosts are up, else why not.
  const std::string& unavailable() const { return reason_; }

  // The launcher, started on host 1, with `ranks` ranks one to a host.
  std::vector<std::string> launch(int ranks) const {
    std::vector<std::string> command = launcher();
    command.insert(command.end(), {"-n", std::to_string(ranks)});
    return command;
  }

  // The launcher with its options for the three hosts, before the
  // programs' own parts (-n ... program args [: ...]).
  std::vector<std::string> launcher() const {
    std::string hosts = host(1) + "," + host(2) + "," + host(3);
    return {"netns", "exec", host(1), kMpiLauncher, "-q", "--host", hosts, "--bind-to", "none",
            "--mca", "plm_rsh_agent", kTestDir + "/mpi_netns_agent.sh", "--mca", "btl", "tcp,self",
            "--mca", "oob_tcp_if_include", "10.213.0.0/24", "--mca", "btl_tcp_if_include",
            "10.213.0.0/24",
            // The daemons of the three hosts share one machine: they must not
            // share its topology through one fixed shared-memory mapping.
            "--mca", "rtc_hwloc_vmhole", "none"};
  }

 private:
  std::string host(int k) const { return tag_ + "-" + std::to_string(k); }

  std::string tag_;
  std::string reason_;
};

// Skips the test unless MPI and the test hosts are there.
#define REQUIRE_TEST_HOSTS(hosts)                           \
  do {                                                      \
    const std::string mpi_reason = mpi_unavailable();       \
    if (!mpi_reason.empty()) GTEST_SKIP() << mpi_reason;    \
    if (!(hosts).unavailable().empty()) {                   \
      GTEST_SKIP() << "skipped: " << (hosts).unavailable(); \
    }                                                       \
  } while (false)
