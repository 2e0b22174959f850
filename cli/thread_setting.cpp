/*
 * Chooses the thread count: the environment variable decides when it is set, otherwise the
 * process's CPU affinity mask does.
 */
#include "thread_setting.h"

#include <sched.h>

#include <cstdlib>
#include <string>

#include "fatal.h"
#include "report_streams.h"

namespace {

constexpr int kMaxThreads = 1024;

int processors_available() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the mask cannot be read, training falls back to one thread.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int count = CPU_COUNT(&set);
  return count > 0 ? count : 1;
}

// A decimal number of digits only, in 1 .. kMaxThreads; -1 otherwise.
int parse_thread_count(const char* text) {
  int value = 0;
  if (*text == '\0') return -1;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') return -1;
    value = value * 10 + (*p - '0');
    // Tested after each digit, so value is at most 1024 before the next step and 10249 after it,
    // and cannot overflow; "99999" is refused at 9999.
    if (value > kMaxThreads) return -1;
  }
  return value >= 1 ? value : -1;
}

}  // namespace

int training_thread_count() {
  const char* text = std::getenv("TRELM_THREADS");
  if (text == nullptr) return processors_available();
  const int count = parse_thread_count(text);
  if (count < 0) {
    report_err() << "TRELM_THREADS must be a whole number from 1 to " << kMaxThreads << ", not \""
                 << text << "\"\n";
    fatal_exit(1);
  }
  return count;
}
