// Busy waiting for conditions that usually come true within microseconds,
// where sleeping and being woken would cost more than the wait itself.
#pragma once

#if defined(__x86_64__)
#include <immintrin.h>
#else
#include <thread>
#endif

// Spins this many rounds (some tens of microseconds) before giving up: the
// gap between two rounds of a pass's team is often near that long, and a
// thread that sleeps there wakes late for the next round.
constexpr int kSpinRounds = 1 << 12;

// One round of a busy wait: tells the processor that this thread spins.
inline void spin_pause() {
#if defined(__x86_64__)
  _mm_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins until ready() holds or the rounds run out; returns ready().
template <class Ready>
bool spin_until(Ready ready) {
  for (int round = 0; round < kSpinRounds; ++round) {
    if (ready()) return true;
    spin_pause();
  }
  return ready();
}
