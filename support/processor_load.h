// How many of the machine's processors other processes leave free: the
// processors' busy time (from the system's counters) less this process's
// own, over the last stretch of time. Processes at a lower priority (a
// niced build) do not count unless this one is niced too: they give their
// processors up to it. A pool wakes no more threads for a
// loop than there are free processors, so that on a busy machine no thread
// of a pass waits for a processor while the others wait for it.
#pragma once

#include <cstdint>

class processor_load {
 public:
  // For a machine of `processors` processors (at least 1).
  explicit processor_load(int processors);

  // The processors that other processes left free over the last stretch,
  // 1 .. processors; all of them when the counters cannot be read. On a
  // machine that others fill, that is about the share this process got. Takes a
  // new sample when the last is older than a few tens of milliseconds, so
  // it may be called often. Not for several threads at once.
  int free_processors();
  int processors() const { return processors_; }

  // The free processors given the busy time of every processor and of this
  // process, both in seconds, over `seconds` of wall time (at least 1).
  static int free_of(int processors, double machine_busy, double own_busy, double seconds);
  // The busy ticks of the first line of the system's statistics ("cpu user
  // nice system idle iowait irq softirq ..."): user, system, irq and
  // softirq, and nice with `count_nice`. False when the line is not there.
  static bool busy_ticks(const char* statistics, bool count_nice, unsigned long long& ticks);

 private:
  bool sample(double& machine_busy, double& own_busy, double& now) const;

  int processors_;
  int free_;
  bool readable_ = true;
  double last_machine_ = 0, last_own_ = 0, last_time_ = 0;
};
