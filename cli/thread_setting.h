// The number of training threads, from the environment.
#pragma once

// TRELM_THREADS when set (a positive integer up to 1024; anything else ends
// the program with a message and status 1), otherwise the number of
// processors the process may run on.
int training_thread_count();
