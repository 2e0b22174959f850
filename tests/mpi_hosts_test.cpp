// trelm-mpi across hosts: three test hosts made as network namespaces
// joined by a bridge, the ranks started on them by the launcher's remote
// shell and talking over TCP only, give the bytes of one trelm process.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "mpi_runner.h"
#include "mpi_test_hosts.h"
#include "process_runner.h"

namespace {

TEST(MpiHostsTest, ThreeHostsOverTcpGiveTheSingleProcessBytes) {
  test_hosts hosts;
  REQUIRE_TEST_HOSTS(hosts);
  const std::string ip = ip_command();

  // Each rank sees the address of its own host: one rank on each.
  std::vector<std::string> probe = hosts.launch(3);
  probe.insert(probe.end(), {ip, "-o", "-4", "addr", "show", "dev", "eth0"});
  const run_result placed = run_program(ip, probe, "", mpi_environment("1"));
  ASSERT_EQ(placed.status, 0) << placed.err;
  std::set<std::string> addresses;
  for (const char* address : {"10.213.0.1/", "10.213.0.2/", "10.213.0.3/"}) {
    if (placed.out.find(address) != std::string::npos) addresses.insert(address);
  }
  EXPECT_EQ(addresses.size(), 3u) << placed.out;

  temp_dir dir;
  const std::string sequence = write_corpus(dir, 7, 30, 80);
  const std::vector<std::string> options = {"-s", "5", "-n", "32", "-v", "-v"};
  std::vector<std::string> args = options;
  args.insert(args.end(), {sequence, dir.file("reference.txt")});
  const run_result reference = run_trelm_process(args, "", {{"TRELM_THREADS", "1"}});
  ASSERT_EQ(reference.status, 0) << reference.err;
  for (const char* threads : {"1", "2"}) {
    SCOPED_TRACE(threads);
    const std::string models = dir.file(std::string("models-") + threads + ".txt");
    std::vector<std::string> command = hosts.launch(3);
    command.push_back(kMpiBinary);
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), {sequence, models});
    const run_result run = run_program(ip, command, "", mpi_environment(threads));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, reference.out);
    EXPECT_EQ(without_launcher_notices(run.err), reference.err);
    EXPECT_EQ(read_file(models), read_file(dir.file("reference.txt")));
  }
}

}  // namespace
