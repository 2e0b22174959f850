// The free processors follow the busy time of other processes, not this
// process's own, and stay within 1 .. processors.
#include "processor_load.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessorLoad, OtherProcessesBusyTimeTakesWholeProcessorsAway) {
  struct load_case {
    double machine_busy;  // seconds of every processor over one second
    double own_busy;
    int free;
  };
  const load_case cases[] = {
      {0.0, 0.0, 15},                   // idle
      {14.0, 14.0, 15},                 // only this process's threads
      {0.2, 0.0, 15},                   // a shell's worth of others
      {2.0, 0.0, 13},                   // two busy processes
      {15.9, 13.9, 13},                 // two busy processes beside this one's 13 threads
      {1.25, 0.0, 14},                  // a busy process and a little more
      {1.5, 0.0, 13},   {9.0, 0.0, 6},  // others on most processors: the rest
      {14.0, 1.0, 2},                   // a full machine: about the share this process got
      {40.0, 0.0, 1},                   // far more than the machine: one processor still
      {1.0, 3.0, 15},                   // this process counted more than the machine's ticks
  };
  for (const load_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "machine " << c.machine_busy << " own " << c.own_busy);
    EXPECT_EQ(processor_load::free_of(15, c.machine_busy, c.own_busy, 1.0), c.free);
  }
  // Over two seconds the same share of the machine.
  EXPECT_EQ(processor_load::free_of(15, 4.0, 0.0, 2.0), 13);
  EXPECT_EQ(processor_load::free_of(15, 4.0, 0.0, 0.0), 15);
  EXPECT_EQ(processor_load::free_of(1, 4.0, 0.0, 1.0), 1);
  EXPECT_EQ(processor_load::free_of(4, 2.0, 0.0, 1.0), 2);
}

TEST(ProcessorLoad, LowerPriorityTimeIsBusyOnlyForANicedProcess) {
  const char* statistics = "cpu  100 40 20 900 7 3 2 0 0 0\ncpu0 1 2 3\n";
  unsigned long long ticks = 0;
  ASSERT_TRUE(processor_load::busy_ticks(statistics, false, ticks));
  EXPECT_EQ(ticks, 100U + 20 + 3 + 2);
  ASSERT_TRUE(processor_load::busy_ticks(statistics, true, ticks));
  EXPECT_EQ(ticks, 100U + 40 + 20 + 3 + 2);
  for (const char* broken : {"", "cpu0 1 2 3", "cpu  100 40 20 900 7 3", "intr 1 2 3 4 5 6 7"}) {
    EXPECT_FALSE(processor_load::busy_ticks(broken, false, ticks)) << broken;
  }
}

TEST(ProcessorLoad, ASampledMachineGivesAFreeCountWithinItsProcessors) {
  processor_load load(4);
  for (int look = 0; look < 3; ++look) {
    const int free = load.free_processors();
    EXPECT_GE(free, 1);
    EXPECT_LE(free, 4);
  }
}

}  // namespace
