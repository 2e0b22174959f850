#include "processor_load.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

// Samples closer together than this say little: the system counts busy
// time in ticks of 10 ms on each processor.
constexpr double kStretchSeconds = 0.2;
// Busy time of other processes below this share of a processor does not
// take a processor away (a shell, a monitor, the system's own work).
constexpr double kSlack = 0.3;

double seconds_of(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

// The busy time of every processor together, in seconds; false when the
// system's statistics cannot be read.
bool machine_busy_seconds(double& busy) {
  const int fd = open("/proc/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[512];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 4) return false;
  text[got] = '\0';
  // Processes at a lower priority than this one give their processors up
  // to it; at the same priority or lower, this one shares with them.
  errno = 0;
  const int niceness = getpriority(PRIO_PROCESS, 0);
  const bool count_nice = errno == 0 && niceness > 0;
  unsigned long long ticks = 0;
  if (!processor_load::busy_ticks(text, count_nice, ticks)) return false;
  const long per_second = sysconf(_SC_CLK_TCK);
  if (per_second <= 0) return false;
  busy = static_cast<double>(ticks) / static_cast<double>(per_second);
  return true;
}

}  // namespace

processor_load::processor_load(int processors)
    : processors_(std::max(processors, 1)), free_(std::max(processors, 1)) {
  readable_ = sample(last_machine_, last_own_, last_time_);
}

bool processor_load::sample(double& machine_busy, double& own_busy, double& now) const {
  now = seconds_of(CLOCK_MONOTONIC);
  own_busy = seconds_of(CLOCK_PROCESS_CPUTIME_ID);
  return machine_busy_seconds(machine_busy);
}

bool processor_load::busy_ticks(const char* statistics, bool count_nice,
                                unsigned long long& ticks) {
  if (std::strncmp(statistics, "cpu ", 4) != 0) return false;
  const char* at = statistics + 4;
  unsigned long long fields[7] = {};
  for (unsigned long long& field : fields) {
    char* end = nullptr;
    field = std::strtoull(at, &end, 10);
    if (end == at) return false;
    at = end;
  }
  // user, nice, system, then idle and iowait, which are not busy, then irq
  // and softirq.
  ticks = fields[0] + (count_nice ? fields[1] : 0) + fields[2] + fields[5] + fields[6];
  return true;
}

int processor_load::free_of(int processors, double machine_busy, double own_busy, double seconds) {
  if (!(seconds > 0)) return processors;
  const double others = std::max(machine_busy - own_busy, 0.0) / seconds;
  const double taken = others > kSlack ? std::ceil(others - kSlack) : 0.0;
  const double left = static_cast<double>(processors) - taken;
  return static_cast<int>(std::clamp(left, 1.0, static_cast<double>(processors)));
}

int processor_load::free_processors() {
  if (!readable_) return processors_;
  const double since = seconds_of(CLOCK_MONOTONIC) - last_time_;
  if (since < kStretchSeconds) return free_;
  double machine = 0, own = 0, now = 0;
  if (!sample(machine, own, now)) {
    readable_ = false;
    return free_ = processors_;
  }
  free_ = free_of(processors_, machine - last_machine_, own - last_own_, now - last_time_);
  last_machine_ = machine;
  last_own_ = own;
  last_time_ = now;
  return free_;
}
