// The memory the process can have: its sources read from their texts, and
// whole runs whose sizes cannot fit under a control group's limit, which
// fail at once with the memory message instead of being killed.
#include "memory_ceiling.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "mpi_runner.h"
#include "process_runner.h"

namespace fs = std::filesystem;

namespace {

// The parsers return this largest 64-bit value when a text sets no limit: "max", an empty text, or
// a meminfo text without MemTotal.
constexpr std::uint64_t kNone = UINT64_MAX;

// The sum is 24000 + 1000 = 25000 kB, times 1024 for bytes. MemFree and SwapCached must stay out
// of it, and the second argument set to true leaves the swap alone, 1000 kB.
TEST(MemoryCeiling, MeminfoGivesMemoryAndSwap) {
  const std::string text =
      "MemTotal:       24000 kB\nMemFree:        100 kB\nSwapCached: 7 kB\nSwapTotal:     1000 "
      "kB\n";
  EXPECT_EQ(meminfo_bytes(text), std::uint64_t{25000} * 1024);
  EXPECT_EQ(meminfo_bytes(text, true), std::uint64_t{1000} * 1024);
  EXPECT_EQ(meminfo_bytes("MemFree: 4 kB\n"), kNone);
  EXPECT_EQ(meminfo_bytes(""), kNone);
  // A key counts only at the start of a line.
  EXPECT_EQ(meminfo_bytes("XMemTotal: 5 kB\nMemTotal: 3 kB\nSwapTotal: 0 kB\n"), 3u * 1024);
}

TEST(MemoryCeiling, ControlGroupLimits) {
  EXPECT_EQ(cgroup_limit("268435456\n"), 268435456u);
  EXPECT_EQ(cgroup_limit("max\n"), kNone);
  EXPECT_EQ(cgroup_limit(""), kNone);
  // A huge number stays a number; only the word "max" and an empty text give kNone here.
  EXPECT_EQ(cgroup_limit("9223372036854771712\n"), 9223372036854771712u);
}

TEST(MemoryCeiling, ControlGroupPathOfTheMemoryController) {
  struct path_case {
    const char* text;
    bool found;
    const char* path;
    bool version2;
  };
  // A version 1 line lists its controllers between the colons, a version 2 line has 0 and an empty
  // list. The memory line wins over "0::/" after it, is found inside "blkio,memory", and does not
  // match a longer name such as "memoryless".
  const path_case cases[] = {
      {"0::/user.slice/session-1.scope\n", true, "/user.slice/session-1.scope", true},
      {"5:cpu,cpuacct:/a\n4:memory:/process_api/x\n0::/\n", true, "/process_api/x", false},
      {"4:blkio,memory:/b\n", true, "/b", false},
      {"4:memoryless:/c\n", false, "", false},
      {"", false, "", false},
  };
  for (const path_case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string path;
    bool version2 = false;
    EXPECT_EQ(memory_cgroup_path(c.text, path, version2), c.found);
    if (!c.found) continue;
    EXPECT_EQ(path, c.path);
    EXPECT_EQ(version2, c.version2);
  }
}

TEST(MemoryCeiling, IsNoMoreThanTheResourceLimits) {
  rlimit as{};
  rlimit data{};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &as), 0);
  ASSERT_EQ(getrlimit(RLIMIT_DATA, &data), 0);
  const std::uint64_t ceiling = memory_ceiling();
  if (as.rlim_cur != RLIM_INFINITY) {
    EXPECT_LE(ceiling, as.rlim_cur);
  }
  if (data.rlim_cur != RLIM_INFINITY) {
    EXPECT_LE(ceiling, data.rlim_cur);
  }
  EXPECT_GT(ceiling, std::uint64_t{64} << 20);
  EXPECT_TRUE(fits_in_memory(ceiling));
  // The limit is inclusive: a request of exactly the ceiling fits and one byte more does not.
  EXPECT_FALSE(fits_in_memory(ceiling + 1));
}

// A memory control group of `bytes` (swap included) beside this process's
// own, removed with the object; made() is false where none can be made.
class memory_group {
 public:
  explicit memory_group(std::uint64_t bytes) {
    std::string path;
    bool version2 = false;
    std::ifstream in("/proc/self/cgroup");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!memory_cgroup_path(text, path, version2)) return;
    // The root group would otherwise give a double slash when the new name is appended.
    if (path == "/") path.clear();
    const std::string name = "/trelm-test-" + std::to_string(getpid());
    dir_ = (version2 ? "/sys/fs/cgroup" : "/sys/fs/cgroup/memory") + path + name;
    std::error_code failed;
    // The result is also false when the directory already exists, so one that this object did not
    // create is neither used nor removed. The empty dir_ tells the destructor that there is
    // nothing to do.
    if (!fs::create_directory(dir_, failed)) {
      dir_.clear();
      return;
    }
    const std::string limit = std::to_string(bytes);
    if (version2) {
      // Version 2 counts swap apart from memory, so swap gets 0. Only the memory limit decides
      // made_; the result of the swap write is ignored.
      made_ = set("memory.max", limit);
      set("memory.swap.max", "0");
    } else {
      // Version 1 limits memory plus swap in the second file, hence the same number twice. The
      // memory limit has to be lowered first, since the kernel refuses a combined limit below it.
      made_ = set("memory.limit_in_bytes", limit);
      set("memory.memsw.limit_in_bytes", limit);
    }
  }
  memory_group(const memory_group&) = delete;
  memory_group& operator=(const memory_group&) = delete;
  ~memory_group() {
    // A control group goes away with a plain rmdir although it shows control files, but only once
    // no process is left in it, so the children must have ended by then.
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  bool made() const { return made_; }
  // In a forked child: moves it into the group.
  void enter() const {
    std::ofstream procs(dir_ + "/cgroup.procs");
    procs << getpid() << std::flush;
    // _exit leaves the forked child without running the parent's exit handlers or flushing its
    // copied buffers. Status 125 cannot be mistaken for the 1 that the test expects.
    if (!procs) _exit(125);
  }

 private:
  // The flush sends the value to the kernel before the stream is tested, so a refused limit shows
  // up in the result.
  bool set(const std::string& file, const std::string& value) const {
    std::ofstream out(dir_ + "/" + file);
    out << value << std::flush;
    return static_cast<bool>(out);
  }
  std::string dir_;
  bool made_ = false;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sizes that the kernel would let the program allocate but never give it
// whole fail at once with the memory message, leave no temporary file and
// keep the previous model file.
TEST(MemoryCeiling, SizesBeyondTheControlGroupFailAtOnce) {
  if (!test_wrapper().empty()) GTEST_SKIP() << "the limit is meant for the bare program";
  const memory_group group(std::uint64_t{256} << 20);
  if (!group.made()) GTEST_SKIP() << "no memory control group can be made here";
  struct size_case {
    std::vector<std::string> options;
    std::string sequence;
    const char* array;
  };
  const std::string three = "3 1 0 1 2\n4 2 2 1 0 0\n3 3 1 1 1\n";
  // Each case names the array whose reservation must be the one that fails. 100000 x 100000 is
  // 10^10 elements, far over the 268435456 bytes of the group even at one byte each.
  const size_case cases[] = {
      {{"-s", "100000", "-n", "100000"}, three, "recur_out"},
      {{"-s", "2147483647", "-n", "64"}, three, "states"},
      {{"-s", "2", "-n", "2147483647"}, three, "recur_out"},
      {{"-s", "2000", "-n", "2000"}, std::string(500000, '\n') + three, "TotalBuf"},
      {{"-s", "5", "-n", "1000000"}, "6 1 0 1 2 3 4 5\n", "b_number_sum_next"},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.options[1] + " " + c.options[3] + " " + c.array);
    temp_dir dir;
    write_file(dir.path() / "seq", c.sequence);
    write_file(dir.path() / "model", "old model\n");
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"seq", "model"});
    const run_result run =
        run_program_limited(TRELM_BINARY, args, 0, dir.path().string(), {}, [&] { group.enter(); });
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string message = cat({"No enough memory for ", c.array, "\n"});
    // Guards the subtraction below, which would wrap around if the output were shorter than the
    // message. Only the end is compared, so other output may come before it.
    ASSERT_GE(run.err.size(), message.size());
    EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message);
    EXPECT_EQ(read_file(dir.path() / "model"), "old model\n");
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"model", "seq"}));
  }
}

// trelm-mpi's ranks hold their blocks to the same ceiling: the packed
// records of one rank's range (room for a header a line: 8,500,000 short
// lines) and the record array of a file that rank 0 reads alone (blank
// lines) fail at once with the memory message, the older model file kept.
TEST(MemoryCeiling, RanksRefuseSizesBeyondTheControlGroup) {
  const std::string reason = mpi_unavailable();
  if (!reason.empty()) GTEST_SKIP() << reason;
  const memory_group group(std::uint64_t{128} << 20);
  if (!group.made()) GTEST_SKIP() << "no memory control group can be made here";
  struct rank_case {
    int ranks;
    std::string sequence;
  };
  std::string short_lines;
  for (int r = 0; r < 8500000; ++r) short_lines += "0 1\n";
  const std::string three = "3 1 0 1 2\n4 2 2 1 0 0\n3 3 1 1 1\n";
  const rank_case cases[] = {
      {1, short_lines},
      {1, std::string(500000, '\n') + three},
      {2, std::string(500000, '\n') + three},
  };
  for (const rank_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ranks) + " ranks, " + std::to_string(c.sequence.size()) +
                 " bytes");
    temp_dir dir;
    write_file(dir.path() / "seq", c.sequence);
    write_file(dir.path() / "model", "old model\n");
    const std::vector<std::string> args = {"-q",        "--oversubscribe",
                                           "--bind-to", "none",
                                           "-n",        std::to_string(c.ranks),
                                           kMpiBinary,  "-s",
                                           "4",         "-n",
                                           "16",        "seq",
                                           "model"};
    const run_result run = run_program_limited(kMpiLauncher, args, 0, dir.path().string(),
                                               mpi_environment("1"), [&] { group.enter(); });
    EXPECT_EQ(run.status, 1) << run.err;
    const std::string message = "No enough memory for TotalBuf\n";
    ASSERT_GE(run.err.size(), message.size()) << run.err;
    EXPECT_EQ(run.err.substr(run.err.size() - message.size()), message);
    EXPECT_EQ(read_file(dir.path() / "model"), "old model\n");
  }
}

}  // namespace
