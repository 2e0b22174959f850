// The number of training threads, from the environment, and its limit.
#pragma once

#include <ostream>

// The most threads any program or call takes.
inline constexpr int kMostThreads = 1024;

// Writes the start of the refusal of a thread count, "<what> must be a
// whole number from 1 to 1024, not ", to `out`; the caller adds the value
// as it quotes it.
void write_thread_count_refusal(std::ostream& out, const char* what);

// TRELM_THREADS when set (a positive integer up to kMostThreads; anything else ends
// the program with a message and status 1), otherwise the number of
// processors the process may run on.
int training_thread_count();
