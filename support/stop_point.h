// A hook for the tests of interrupted runs, so that a run can be killed at
// a chosen point rather than at a moment guessed from the outside.
//
// A process whose environment holds TRELM_TEST_STOP_AT=<point>[:<n>] stops
// itself with SIGSTOP the n-th time (the first, without n) that it reaches
// stop_point("<point>"), for the test to kill it there; without that
// variable stop_point does nothing, and the program's output is the same
// either way.
#pragma once

// Marks the point `point` (a name without ':'); callable from any thread.
void stop_point(const char* point);
