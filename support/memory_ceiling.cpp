/*
 * Works out one upper bound on the bytes the process can have, as the least of several limits read
 * from /proc, the control-group files and the resource limits. A source that is missing or
 * unparsable becomes kNoBound, the largest 64-bit value, so std::min drops it without a special
 * case. The parsers take text, and separate helpers read the files and hand it to them. The result
 * is computed once, and memory_budget tests its running sum against it.
 */
#include "memory_ceiling.h"

#include <sys/resource.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>

#include "fatal.h"

namespace {

constexpr std::uint64_t kNoBound = UINT64_MAX;

// An unbounded operand keeps the sum unbounded instead of wrapping to a small limit.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  std::uint64_t sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kNoBound : sum;
}

// The whole of a small text file; empty when it cannot be read.
std::string file_text(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  // A file that did not open yields no characters, so the result is the empty string.
  text << in.rdbuf();
  return text.str();
}

// The number at the start of `text` after blanks; false when none.
bool leading_number(std::string_view text, std::uint64_t& value) {
  const std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  const char* first = text.data() + start;
  // Parsing stops at the first non-digit, so "2048 kB" gives 2048; "max" and numbers beyond 64
  // bits fail.
  const auto [end, error] = std::from_chars(first, text.data() + text.size(), value);
  return error == std::errc() && end != first;
}

std::uint64_t resource_limit(int resource) {
  rlimit limit{};
  if (getrlimit(resource, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kNoBound;
  return limit.rlim_cur;
}

// The least limit of the group at `path` under `root` and of its
// ancestors, each with the swap it may use.
std::uint64_t group_limit(const std::string& root, std::string path, bool version2,
                          std::uint64_t swap) {
  std::uint64_t least = kNoBound;
  // For "/a/b" this visits "/a/b", "/a" and then the empty path, which is the root itself.
  for (;;) {
    const std::string dir = root + path + "/";
    std::uint64_t level = kNoBound;
    if (version2) {
      const std::uint64_t memory = cgroup_limit(file_text(dir + "memory.max"));
      const std::string swap_text = file_text(dir + "memory.swap.max");
      // Without a swap file the group is taken to be allowed all of the machine's swap.
      const std::uint64_t group_swap = swap_text.empty() ? swap : cgroup_limit(swap_text);
      if (memory != kNoBound) level = saturating_sum(memory, std::min(group_swap, swap));
    } else {
      const std::uint64_t memory = cgroup_limit(file_text(dir + "memory.limit_in_bytes"));
      const std::uint64_t with_swap = cgroup_limit(file_text(dir + "memory.memsw.limit_in_bytes"));
      // The memsw limit already covers memory and swap together, so swap is added only to the
      // plain memory limit.
      level = with_swap != kNoBound ? with_swap : saturating_sum(memory, swap);
    }
    least = std::min(least, level);
    const std::size_t slash = path.find_last_of('/');
    if (path.empty() || slash == std::string::npos) break;
    path.erase(slash);
  }
  return least;
}

std::uint64_t cgroup_ceiling(std::uint64_t swap) {
  std::string path;
  bool version2 = false;
  if (!memory_cgroup_path(file_text("/proc/self/cgroup"), path, version2)) return kNoBound;
  // Otherwise the root would be visited twice, as "/" and as the empty path.
  if (path == "/") path.clear();
  if (!version2) return group_limit("/sys/fs/cgroup/memory", path, false, swap);
  // The unified hierarchy is at the root of /sys/fs/cgroup, or beside the
  // version 1 controllers in a hybrid layout.
  return std::min(group_limit("/sys/fs/cgroup", path, true, swap),
                  group_limit("/sys/fs/cgroup/unified", path, true, swap));
}

std::uint64_t read_ceiling() {
  const std::string meminfo = file_text("/proc/meminfo");
  const std::uint64_t swap = meminfo_bytes(meminfo, true);
  std::uint64_t least = meminfo_bytes(meminfo);
  // Unknown swap is passed as 0, because adding kNoBound would saturate and hide the group's
  // memory limit.
  least = std::min(least, cgroup_ceiling(swap == kNoBound ? 0 : swap));
  least = std::min(least, resource_limit(RLIMIT_AS));
  least = std::min(least, resource_limit(RLIMIT_DATA));
  return least;
}

}  // namespace

std::uint64_t memory_ceiling() {
  // Initialised once even with several threads calling; limits changed later are not noticed.
  static const std::uint64_t ceiling = read_ceiling();
  return ceiling;
}

void memory_budget::add(std::uint64_t count, std::uint64_t size, const char* name) {
  std::uint64_t bytes = 0;
  // total_ is updated before it is tested: under a ceiling of 100, adding 60 and then 50 leaves
  // 110 and fails.
  if (__builtin_mul_overflow(count, size, &bytes) ||
      __builtin_add_overflow(total_, bytes, &total_) || !fits_in_memory(total_)) {
    fatal_no_memory(name);
  }
}

std::uint64_t meminfo_bytes(std::string_view meminfo, bool swap_only) {
  std::uint64_t total = 0;
  bool found = false;
  for (const std::string_view key :
       {std::string_view("MemTotal:"), std::string_view("SwapTotal:")}) {
    if (swap_only && key == "MemTotal:") continue;
    std::size_t at = meminfo.find(key);
    // Only at the start of a line.
    while (at != std::string_view::npos && at != 0 && meminfo[at - 1] != '\n') {
      at = meminfo.find(key, at + 1);
    }
    std::uint64_t kilobytes = 0;
    // Either line missing means no bound, since a partial sum would refuse sizes that do fit.
    if (at == std::string_view::npos ||
        !leading_number(meminfo.substr(at + key.size()), kilobytes)) {
      return kNoBound;
    }
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(kilobytes, std::uint64_t{1024}, &bytes)) return kNoBound;
    total = saturating_sum(total, bytes);
    found = true;
  }
  return found ? total : kNoBound;
}

std::uint64_t cgroup_limit(std::string_view text) {
  std::uint64_t value = 0;
  if (!leading_number(text, value)) return kNoBound;
  return value;
}

bool memory_cgroup_path(std::string_view proc_cgroup, std::string& path, bool& version2) {
  bool unified_found = false;
  std::string unified;
  while (!proc_cgroup.empty()) {
    const std::size_t end = std::min(proc_cgroup.find('\n'), proc_cgroup.size());
    const std::string_view line = proc_cgroup.substr(0, end);
    // Clamped because the last line may lack its newline.
    proc_cgroup.remove_prefix(std::min(end + 1, proc_cgroup.size()));
    const std::size_t first = line.find(':');
    const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view controllers = line.substr(first + 1, second - first - 1);
    // Everything after the second colon, so the path may itself contain colons.
    const std::string_view group = line.substr(second + 1);
    if (controllers.empty() && line.substr(0, first) == "0") {
      // Only remembered, as a version 1 memory line further down takes precedence.
      unified = group;
      unified_found = true;
      continue;
    }
    // A version 1 line lists its controllers separated by commas.
    for (std::size_t at = 0; at <= controllers.size();) {
      // The last name ends at size(), which moves `at` past the end and stops the loop.
      const std::size_t comma = std::min(controllers.find(',', at), controllers.size());
      if (controllers.substr(at, comma - at) == "memory") {
        path = group;
        version2 = false;
        return true;
      }
      at = comma + 1;
    }
  }
  if (!unified_found) return false;
  path = unified;
  version2 = true;
  return true;
}
