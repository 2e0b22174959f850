// The most memory the process can have, so that a size that cannot fit is
// refused before it is allocated instead of being found out by the kernel
// once the machine is exhausted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The least of: physical memory plus swap, the memory limit of the
// process's control group and of its ancestors (with the swap they allow),
// RLIMIT_AS and RLIMIT_DATA, in bytes. Read once, on first use; a source
// that cannot be read sets no bound.
std::uint64_t memory_ceiling();

// Whether an allocation of `bytes` can fit under memory_ceiling().
inline bool fits_in_memory(std::uint64_t bytes) {
  return bytes <= memory_ceiling();
}

// Sums the sizes of arrays allocated together (a model's tables, its work
// space) and fails with "No enough memory for <name>" at the first that
// takes the sum above memory_ceiling(), before anything is allocated.
// Products that overflow count as not fitting.
class memory_budget {
 public:
  void add(std::uint64_t count, std::uint64_t size, const char* name);

 private:
  std::uint64_t total_ = 0;
};

// The parts, for the tests. MemTotal plus SwapTotal in the text of
// /proc/meminfo, in bytes; with `swap_only`, SwapTotal alone. No bound
// (UINT64_MAX) when missing.
std::uint64_t meminfo_bytes(std::string_view meminfo, bool swap_only = false);
// The value of a control-group limit file ("max" or a number of bytes);
// UINT64_MAX when there is no limit or the text is not a number.
std::uint64_t cgroup_limit(std::string_view text);
// The control-group path of the memory controller in the text of
// /proc/self/cgroup, and whether it is of version 2 (the "0::" line,
// used when no version 1 memory line is present). False when none.
bool memory_cgroup_path(std::string_view proc_cgroup, std::string& path, bool& version2);
